/*
 * Four threads build one encrypted package apiece in the same work folder at the same time, and
 * the main thread then reads the archives back with libzip. Each thread has its own input file,
 * archive name and slots in the shared vectors, so the work folder is what they have in common.
 * The entries are compared after the joins, against the bytes kept from before the threads
 * started.
 */
#include "output/zdoc/ZDoc.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

#include <zip.h>

#include "foundation/Exception.h"

namespace {

// Every entry of the archive, read back with the package password: name -> bytes. Also
// checks that each is Deflate and traditionally encrypted.
std::map<QString, QByteArray> ReadBack(const QString& archive) {
  std::map<QString, QByteArray> entries;
  int code = 0;
  zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!z) {
    ADD_FAILURE() << "cannot open " << archive.toStdString() << ": " << code;
    return entries;
  }
  // Set before the loop because zip_fopen_index decrypts with the default password; without it the
  // encrypted entries would not open.
  zip_set_default_password(z, ZDocPassword(false).toUtf8().constData());
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, zip_uint64_t(i), 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    EXPECT_EQ(st.encryption_method, ZIP_EM_TRAD_PKWARE) << st.name;
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
    if (!f) {
      ADD_FAILURE() << st.name << ": " << zip_strerror(z);
      continue;
    }
    QByteArray bytes(qsizetype(st.size), '\0');
    EXPECT_EQ(zip_fread(f, bytes.data(), st.size), zip_int64_t(st.size)) << st.name;
    EXPECT_EQ(zip_fclose(f), 0) << st.name;  // the CRC is checked here
    entries[QString::fromUtf8(st.name)] = bytes;
  }
  zip_discard(z);
  return entries;
}

TEST(ZDocThreads, PackagesBuiltSideBySide) {
  QTemporaryDir dir;
  const QString work = dir.path() + "/work/";
  // Over 1 MiB: each package deflates its file and the copy on worker threads of its own.
  std::vector<QByteArray> contents;
  std::vector<QString> files;
  for (int t = 0; t < 4; ++t) {
    QByteArray content = "%PDF-1.4 thread " + QByteArray::number(t) + "\n";
    // The numbers depend on t, so bytes that strayed from one thread to another show up: thread 0
    // starts with 0 7919 15838, thread 1 with 7919 15838 23757.
    for (int i = 0; content.size() < 1200000; ++i) content += QByteArray::number((i + t) * 7919 % 100003) + ' ';
    files.push_back(dir.path() + QStringLiteral("/in-%1.pdf").arg(t));
    QFile f(files.back());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    contents.push_back(content);
  }
  // Sized before the threads start: a thread writes only its own element, and nothing reallocates
  // while the others run.
  std::vector<QString> failures(4), ids(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the threads run; the rest is captured by
    // reference and outlives the joins below.
    threads.emplace_back([&, t] {
      try {
        TZDOC zdoc(work, QStringLiteral("t%1.zdoc").arg(t), true, false);
        zdoc.AddDocument(files[size_t(t)], QString(), true, ids[size_t(t)]);
        zdoc.AddCopyPdf(ids[size_t(t)], files[size_t(t)]);
        zdoc.SetVariable(ids[size_t(t)], {"thread", "", QString::number(t), ""});
        zdoc.SaveZdoc();
      } catch (const Exception& e) {
        // An exception that left the thread function would end the whole process, so its message
        // is kept for the main thread to check.
        failures[size_t(t)] = e.Message();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[size_t(t)], "");
    const QString id = ids[size_t(t)];
    const auto entries = ReadBack(work + QStringLiteral("t%1.zdoc").arg(t));
    EXPECT_EQ(entries.size(), 8u);
    const auto file = entries.find(id + QStringLiteral("/in-%1.pdf").arg(t));
    const auto copy = entries.find(id + "/#" + id + "/C" + id + ".pdf");
    ASSERT_TRUE(file != entries.end() && copy != entries.end());
    EXPECT_TRUE(file->second == contents[size_t(t)]);
    EXPECT_TRUE(copy->second == contents[size_t(t)]);
    const auto variables = entries.find(id + "/#" + id + "/XML/variable.xml");
    ASSERT_TRUE(variables != entries.end());
    EXPECT_TRUE(variables->second.contains("<Value>" + QByteArray::number(t) + "</Value>"));
  }
  // Every thread folder is gone.
  EXPECT_EQ(QDir(work).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

}  // namespace
