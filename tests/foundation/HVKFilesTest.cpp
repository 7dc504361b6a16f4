/*
 * Runs the file helpers and the folder search against real files in scratch folders, comparing
 * what is left on disk, the values returned and the exact failure texts. Links, read-only modes,
 * open descriptors and a second file system are set up with plain system calls. Since root passes
 * file permission checks, some bodies run on a thread stripped of the matching capabilities, and
 * one in a child process under another account. Tests that cannot be arranged without root or a
 * second file system skip at that point.
 */
#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKFindFile.h"
#include "tests/FailureOf.h"
#include "tests/foundation/FileFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>

using TestSupport::ReadAll;

TEST(HVKFindFile, MasksExcludesAndCaseTwins) {
  ScratchFolder tmp;
  for (const char* name : {"Scan_0001.tif", "scan_0001.TIF", "draft_scan.tiff", "b.tiff", "notes.txt",
                           ".hidden.tif", "sub/deep.tif"})
    tmp.File(name);

  THVKFindFile find;
  find.Path = tmp();
  // One string holds several masks parted by ";", with quotes around a mask allowed. Matching
  // ignores case, so "*.tif" also finds scan_0001.TIF.
  find.Mask = "\"*.tif\";*.tiff";
  find.ExcludeMask = "*draft*";
  // b.tiff is expected before Scan_0001.tif, so names are compared without case first; only the
  // twins fall back to character codes, which put "S" before "s".
  find.Execute();
  // Names differing only in case are both real files here: both kept, ASCII order.
  EXPECT_EQ(find.Files, QStringList({tmp(".hidden.tif"), tmp("b.tiff"), tmp("Scan_0001.tif"),
                                     tmp("scan_0001.TIF")}));

  find.Attributes = FileAttr::ReadOnly | FileAttr::Archive;  // no hidden entries
  find.Recursive = true;
  // The same object is run again, so Files must be filled anew and not added to.
  find.Execute();
  EXPECT_EQ(find.Files, QStringList({tmp("b.tiff"), tmp("Scan_0001.tif"), tmp("scan_0001.TIF"),
                                     tmp("sub/deep.tif")}));
}

TEST(HVKFindFile, DirectoriesOnlyAndLinksNotEntered) {
  ScratchFolder tmp, outside;
  tmp.File("a/b/c/file.txt");
  tmp.File("a/top.txt");
  outside.File("secret/inner/x.txt");
  ASSERT_EQ(::symlink(QFile::encodeName(outside("secret")).constData(),
                      QFile::encodeName(tmp("a/link")).constData()), 0);

  THVKFindFile find;
  find.Path = tmp();
  find.Mask = "*";
  find.Recursive = true;
  find.Attributes = FileAttr::Directory;
  QStringList entered;
  // Called with each folder's path, ending in "/", before its entries are taken. Setting skip
  // drops the entries of that folder but does not stop the descent into its subfolders.
  find.OnEnterDirectory = [&](THVKFindFile*, const QString& folder, bool& skip) {
    entered << folder;
    skip = folder.endsWith("/b/");
  };
  find.Execute();
  // b's own entries are skipped, but b is still searched below.
  EXPECT_EQ(find.Files, QStringList({tmp("a"), tmp("a/b")}));
  // The four are the start folder, a, a/b and a/b/c. A fifth would mean that the search had gone
  // through the link.
  EXPECT_EQ(entered.size(), 4) << entered.join(" ").toStdString();

  // With files, the link is one entry of its own; nothing behind it is listed.
  find.Attributes = FileAttr::Default;
  find.OnEnterDirectory = nullptr;
  find.Execute();
  EXPECT_EQ(find.Files, QStringList({tmp("a/b/c/file.txt"), tmp("a/link"), tmp("a/top.txt")}));
}

TEST(HVKFiles, FileFacts) {
  ScratchFolder tmp;
  const QString file = tmp.File("f.bin", "hello");
  EXPECT_TRUE(HVKFileExists(file));
  EXPECT_FALSE(HVKFileExists(tmp()));
  // A name of blanks counts as no name and answers false without raising.
  EXPECT_FALSE(HVKFileExists("  "));
  EXPECT_EQ(HVKGetFileSize(file), 5);
  EXPECT_EQ(HVKGetFileSize(tmp("missing")), -1);
  EXPECT_EQ(HVKGetFileSize(tmp()), -1);

  // Sizes beyond 32 bits come back whole (a sparse file takes no room).
  const QString big = tmp.File("big.bin", "");
  // 5 GiB is 5368709120 bytes; cut to 32 bits it would read as 1073741824.
  ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), 5LL << 30), 0);
  EXPECT_EQ(HVKGetFileSize(big), 5LL << 30);

  const QDateTime moment(QDate(2021, 3, 4), QTime(5, 6, 7));
  ScratchFolder::SetModified(file, moment);
  EXPECT_EQ(HVKGetFileDate(file), moment);
  EXPECT_TRUE(HVKGetFileDate(tmp("missing")).isNull());
  const QDateTime created = HVKGetCreationDate(tmp() + "/");
  ASSERT_TRUE(created.isValid());
  EXPECT_LE(qAbs(created.secsTo(QDateTime::currentDateTime())), 120);
  EXPECT_TRUE(HVKGetCreationDate(tmp("missing")).isNull());

  // Only the last extension goes, and the dot in the folder name b.c is not taken for one, as the
  // name without an extension shows.
  EXPECT_EQ(HVKExtractFileName("/a/b.c/name.tar.gz", false), "name.tar");
  EXPECT_EQ(HVKExtractFileName("/a/b.c/name.tar.gz", true), "name.tar.gz");
  EXPECT_EQ(HVKExtractFileName("/a/b.c/name", false), "name");

  // This link leads to the running test program, so these values come from the version data built
  // into it and have to change along with that data.
  EXPECT_EQ(HVKGetFileVersion("/proc/self/exe"), "5.5.0.1");
  EXPECT_EQ(HVKGetVersionInfo("/proc/self/exe", 7), "Quillpage");
  EXPECT_EQ(HVKGetVersionInfo("/proc/self/exe", 2), "5.5.0.1");
  EXPECT_EQ(HVKGetFileVersion(file), "");
  EXPECT_EQ(HVKGetVersionInfo(file, 7), "");
}

TEST(HVKFiles, LockedWhileAnotherDescriptorHoldsIt) {
  ScratchFolder tmp;
  const QString file = tmp.File("held.txt");
  EXPECT_FALSE(HVKFileIsLocked(file));
  EXPECT_FALSE(HVKFileIsLocked(tmp("missing.txt")));
  {
    // Linux grants a write lease only while no other descriptor has the file open, so even a
    // read-only one in the same process makes it count as locked. Leaving the block closes it.
    QFile other(file);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_TRUE(HVKFileIsLocked(file));
  }
  EXPECT_FALSE(HVKFileIsLocked(file));
}

// Where no write lease can be asked (a file of another account, as a scanner's service
// drops pages into a shared collect folder), a file counts as free only once its size and
// modification time have stayed as a look at least a second earlier saw them: a file still
// being written stays locked.
TEST(HVKFiles, WithoutALeaseOnlyASettledFileIsFree) {
  ScratchFolder tmp;
  const QString done = tmp.File("done.tif", QByteArray(4096, 'd'));
  const QString growing = tmp.File("growing.tif", QByteArray(100, 'g'));
  for (const QString& file : {done, growing})
    if (::chown(QFile::encodeName(file).constData(), 65534, 65534) != 0)
      GTEST_SKIP() << "giving a file to another account needs root";
  // Appends 100 bytes, so the size differs from the last look even if the modification time were
  // too coarse to show it. The ASSERT leaves only this lambda, not the test.
  auto grow = [&] {
    QFile f(growing);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(100, 'g'));
  };
  WithoutLeaseRight([&] {
    // The first look knows nothing yet.
    EXPECT_TRUE(HVKFileIsLocked(done));
    EXPECT_TRUE(HVKFileIsLocked(growing));
    // The file grows before each look, from 100 to 200 to 300 bytes, so no two looks agree, while
    // done.tif matches its first look from the first pass on.
    for (int pass = 0; pass < 2; ++pass) {
      grow();
      EXPECT_FALSE(HVKFileIsLocked(done)) << pass;
      EXPECT_TRUE(HVKFileIsLocked(growing)) << pass;
    }
    // Written whole: free at the next look.
    EXPECT_FALSE(HVKFileIsLocked(growing));
    EXPECT_FALSE(HVKFileIsLocked(tmp("missing.tif")));
  });
  // The program's own files still answer by the lease alone, at the first look.
  const QString own = tmp.File("own.tif");
  // The thread still runs under the account that owns this file, which is enough for a lease
  // without the capability.
  WithoutLeaseRight([&] { EXPECT_FALSE(HVKFileIsLocked(own)); });
}

namespace {

// Runs body in a child process of the given account (no root rights at all, as the
// program runs at a workstation). body may call step() to have this process, still root,
// do something between two of its looks; it answers a text that comes back here.
QString AnswerOfAccount(uid_t uid, const std::function<QString(const std::function<void()>& step)>& body,
                        const std::function<void()>& step) {
  // up carries bytes from the child to the parent, down from the parent to the child.
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(up[0]);
    ::close(down[1]);
    // "=" tells the parent that the rest of the stream is the answer; any byte before it is a
    // request for a step.
    QByteArray answer = "=";
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. Setting real, effective and saved ids together leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      answer += "cannot drop rights";
    } else {
      answer += body([&] {
                  char c = 's';
                  // The child blocks in read until the parent has finished the step, so its next
                  // look surely sees the change. If the parent is gone it ends at once.
                  if (::write(up[1], &c, 1) != 1 || ::read(down[0], &c, 1) != 1) ::_exit(2);
                }).toUtf8();
    }
    // _exit runs no destructors or exit handlers; a normal return would let the child delete the
    // scratch folder that the parent still uses.
    const ssize_t written = ::write(up[1], answer.constData(), size_t(answer.size()));
    ::_exit(written == answer.size() ? 0 : 1);
  }
  ::close(up[1]);
  ::close(down[0]);
  // The parent has closed its own copy of the pipe's write end by now; otherwise read would never
  // report the end after the child has finished.
  QByteArray answer;
  char c = 0;
  while (::read(up[0], &c, 1) == 1) {
    if (c == '=') {
      char buffer[256];
      ssize_t n;
      while ((n = ::read(up[0], buffer, sizeof buffer)) > 0) answer.append(buffer, n);
      break;
    }
    step();
    // Sends the byte back as the sign that the step is done.
    if (::write(down[1], &c, 1) != 1) break;
  }
  ::close(up[0]);
  ::close(down[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A crash or a broken pipe in the child becomes a text of its own, which then fails the caller's
  // comparison.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return QString::fromUtf8(answer);
}

}  // namespace

// A scanner's service under another account leaves its pages readable only (0644): a
// program of a third account cannot open them for writing, so it cannot ask a lease. The
// settle rule decides: a finished file is free at its second look, a growing one stays
// locked until it stops growing.
TEST(HVKFiles, AnotherAccountsFileSettles) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  // QTemporaryDir makes a folder that only its owner may enter, so it is opened up before the
  // child, under another account, looks for files inside.
  ScratchFolder tmp;
  ::chmod(QFile::encodeName(tmp()).constData(), 0755);
  const QString done = tmp.File("done.tif", QByteArray(4096, 'd'));
  const QString growing = tmp.File("growing.tif", QByteArray(100, 'g'));
  for (const QString& file : {done, growing}) {
    // The owner, 65533, differs from the child's account, 65534, so the child falls under the last
    // digit of the mode and may only read.
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65533, 65533), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  }
  const QString answer = AnswerOfAccount(
      65534,
      [&](const std::function<void()>& grow) {
        // One letter a look: L locked, F free.
        QString looks;
        auto look = [&](const QString& file) { looks += HVKFileIsLocked(file) ? 'L' : 'F'; };
        look(done);
        look(growing);
        for (int pass = 0; pass < 2; ++pass) {
          // Runs in the parent through the pipes, because the child has no right to write to the
          // file.
          grow();
          looks += ' ';
          look(done);
          look(growing);
        }
        looks += ' ';
        look(growing);
        // Not held open by anyone: the open check of a careful delete lets it go.
        looks += HVKFileIsHeldOpen(done) ? " held" : " not held";
        return looks;
      },
      [&] {
        QFile f(growing);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(100, 'g'));
      });
  // Both files are locked at the first look. In each pass the finished one is free and the growing
  // one locked, and the last look, with no growth before it, finds that one free as well.
  EXPECT_EQ(answer.toStdString(), "LL FL FL F not held");
}

TEST(HVKFiles, ReadWriteAndLines) {
  ScratchFolder tmp;
  const QString file = tmp("t.txt");
  // The last argument says whether the file is started anew: two calls with false add up to
  // "abcd", and the later call with true replaces it all. A missing file is created either way.
  HVKWriteText(file, QByteArray("ab"), false);
  HVKWriteText(file, QByteArray("cd"), false);
  EXPECT_EQ(HVKLoadTextFile(file), "abcd");
  HVKWriteText(file, QString("é"), true);
  EXPECT_EQ(HVKLoadTextFile(file), "\xc3\xa9");
  EXPECT_EQ(FailureOf([&] { HVKLoadTextFile(tmp("none")); }),
            QString("The file \"%1\" does not exist").arg(tmp("none")));
  EXPECT_EQ(HVKLoadTextFile(tmp.File("empty", "")), "");

  HVKWriteLine(file, "one", true);
  HVKWriteLine(file, "two", false);
  EXPECT_EQ(ReadAll(file), "one\r\ntwo\r\n");
  // Every field is quoted, even an empty one, and a quote inside is doubled, so the separator
  // within "c;d" does not split it.
  HVKWriteCsvLine(file, {"a\"b", "c;d", ""}, ';');
  EXPECT_EQ(ReadAll(file), "one\r\ntwo\r\n\"a\"\"b\";\"c;d\";\"\"\r\n");

  const QString bad = tmp("no/such/folder/x.txt");
  EXPECT_EQ(FailureOf([&] { HVKWriteLine(bad, "x", false); }),
            QString("[HVKWriteLine][FileName=%1] No such file or directory").arg(bad));
  // Uses the same unreachable path as the call above, but a log line that cannot be written must
  // not stop the caller; an Exception here would fail the test.
  HVKWriteLogLine(bad, "dropped");  // swallowed
}

TEST(HVKFiles, AttributesAndDelete) {
  ScratchFolder tmp;
  const QString file = tmp.File("ro.txt");
  ::chmod(QFile::encodeName(file).constData(), 0664);
  // "+r" takes the write right from everyone, 0664 to 0444, and "+h" leaves the mode as it is. The
  // later "-R" gives it back to the owner only, so the result is 0644 and not the first mode.
  HVKSetFileAttributes("+r+h", file);
  EXPECT_EQ(ScratchFolder::Mode(file), 0444u);
  HVKSetFileAttributes("-R", file);
  EXPECT_EQ(ScratchFolder::Mode(file), 0644u);
  EXPECT_EQ(FailureOf([] { HVKSetFileAttributes("+R", " "); }), "Filename is not defined");
  EXPECT_EQ(FailureOf([&] { HVKSetFileAttributes("+R", tmp("gone")); }),
            QString("Unable to change attributs of file \"%1: error code=2").arg(tmp("gone")));

  // A read-only file must still be deleted.
  HVKSetFileAttributes("+R", file);
  HVKDeleteFile(file);
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_EQ(FailureOf([&] { HVKDeleteFile(file); }), QString("Filename \"%1\" not found").arg(file));
  EXPECT_EQ(FailureOf([] { HVKDeleteFile(""); }), "Filename is not defined");
}

TEST(HVKFiles, CopyKeepsTimeAndNeverOverwritesUnasked) {
  ScratchFolder tmp;
  const QString source = tmp.File("src.txt", "new");
  const QDateTime moment(QDate(2019, 7, 1), QTime(8, 0, 0));
  // An old date makes a kept time distinct from the time of the copy itself.
  ScratchFolder::SetModified(source, moment);

  const QString target = tmp("made/on/demand/dst.txt");
  HVKCopyFile(false, source, target);
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(HVKGetFileDate(target), moment);

  tmp.File("made/on/demand/dst.txt", "old");
  // Without leave to overwrite, an existing target is kept and the call returns quietly; callers
  // learn of it only by looking.
  HVKCopyFile(false, source, target);
  EXPECT_EQ(ReadAll(target), "old");
  HVKSetFileAttributes("+R", target);
  HVKCopyFile(true, source, target);
  EXPECT_EQ(ReadAll(target), "new");
  // Onto itself (by another name): the file stays.
  ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(tmp("alias.txt")).constData());
  // Source and target are one file here. Emptying the target before reading the source would lose
  // the content.
  HVKCopyFile(true, tmp("alias.txt"), target);
  EXPECT_EQ(ReadAll(target), "new");
  ::unlink(QFile::encodeName(tmp("alias.txt")).constData());
  // No temporary copy left behind.
  EXPECT_EQ(QDir(tmp("made/on/demand")).entryList(QDir::Files | QDir::Hidden).size(), 1);

  struct Case {
    QString source, target, message;
  };
  // The name alone has 4096 characters, so with the folder before it the path is over the limit.
  const QString longName = tmp(QString(4096, 'n'));
  const Case cases[] = {
      {" ", target, "Source file is not defined"},
      {source, "", "Target file is not defined"},
      {tmp("none"), target, QString("Source file \"%1\" does not exist").arg(tmp("none"))},
      {source, tmp("src.txt/x"), QString("Target directory \"%1\" does not exist").arg(tmp("src.txt"))},
      {source, longName, "TargetFile length is limited to 4096"},
  };
  // Overwriting is allowed in every row, so the refusals come from the names themselves. src.txt
  // is a file, so no folder can be made in its place.
  for (const Case& c : cases)
    EXPECT_EQ(FailureOf([&] { HVKCopyFile(true, c.source, c.target); }), c.message);
}

TEST(HVKFiles, RemoveTreeWithReadOnlyFilesAndFolders) {
  ScratchFolder tmp, outside;
  const QString root = tmp("tree");
  tmp.File("tree/a/ro.txt");
  tmp.File("tree/a/b/.hidden");
  tmp.File("tree/.dot/x");
  const QString kept = outside.File("keep/me.txt");
  ::symlink(QFile::encodeName(outside("keep")).constData(), QFile::encodeName(tmp("tree/a/link")).constData());
  ::chmod(QFile::encodeName(tmp("tree/a/ro.txt")).constData(), 0444);
  ::chmod(QFile::encodeName(tmp("tree/a/b")).constData(), 0555);
  ::chmod(QFile::encodeName(tmp("tree/a")).constData(), 0555);
  ::chmod(QFile::encodeName(outside("keep")).constData(), 0555);

  // Removing an entry needs write permission on its folder, so the 0555 folders must be made
  // writable first. Root would pass without that, which is why the rights are dropped.
  WithoutFileRights([&] { HVKRemoveTree(root, true); });
  EXPECT_FALSE(QFileInfo::exists(root));
  EXPECT_TRUE(QFileInfo::exists(kept));
  // A mode change that followed the link would show here, even though no file outside was deleted.
  EXPECT_EQ(ScratchFolder::Mode(outside("keep")), 0555u);

  // Asked to remove a link to a folder: the link goes, the folder stays whole.
  ::symlink(QFile::encodeName(outside("keep")).constData(), QFile::encodeName(tmp("link")).constData());
  // A path ending in "/" makes the system follow the link, so the slash has to be dropped for the
  // link itself to be removed.
  HVKRemoveTree(tmp("link") + "/", true);
  EXPECT_FALSE(QFileInfo(tmp("link")).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(kept));
  ::chmod(QFile::encodeName(outside("keep")).constData(), 0755);
}

TEST(HVKFiles, RemoveTreeRefusesRootsAndReportsWhatStays) {
  ScratchFolder tmp;
  // An empty and a relative name are ignored without a failure.
  HVKRemoveTree("", true);
  HVKRemoveTree("abc", true);

  // A tree whose own folder cannot go: its content goes, the folder stays.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  const QString parent = tmp.Folder("locked");
  const QString root = tmp.File("locked/tree/sub/f.txt");
  const QString tree = tmp("locked/tree");
  ::chown(QFile::encodeName(parent).constData(), 65534, 65534);
  ::chmod(QFile::encodeName(parent).constData(), 0555);
  // The tree's own folder is writable, so sub can go, but removing the tree needs write permission
  // on its parent, which belongs to another account. With false this passes in silence; with true
  // the next call raises.
  WithoutFileRights([&] { HVKRemoveTree(tree, false); });
  EXPECT_TRUE(QFileInfo::exists(tree));
  EXPECT_FALSE(QFileInfo::exists(tmp("locked/tree/sub")));
  // The failure has to be caught inside the body, since an exception that leaves a thread ends the
  // whole process.
  WithoutFileRights([&] {
    EXPECT_EQ(FailureOf([&] { HVKRemoveTree(tree, true); }),
              QString("[HVKRemoveTree] [RemoveDirLast] Unable to delete directory \"%1\", "
                      "Permission denied (Error code 13)")
                  .arg(tree));
  });
  ::chmod(QFile::encodeName(parent).constData(), 0755);
}

TEST(HVKFiles, RelativeToFullPath) {
  struct Case {
    const char* relative;
    const char* base;
    const char* expected;
  };
  // Steps above the root stop at the root, a path starting with a separator ignores the base, and
  // an empty one gives the base without its last slash. Drive and server paths have no counterpart
  // here and come back unchanged, backslashes included.
  const Case cases[] = {
      {"..\\Common\\Skins\\Default.skin", "/opt/quillpage/bin", "/opt/quillpage/Common/Skins/Default.skin"},
      {"../../../../etc//x", "/opt/q/bin/", "/etc/x"},
      {"\\root\\file", "/opt/q/bin", "/root/file"},
      {"./a/./b", "/base", "/base/a/b"},
      {"", "/base/", "/base"},
      {"C:\\Windows\\x", "/base", "C:\\Windows\\x"},
      {"\\\\server\\share\\f", "/base", "\\\\server\\share\\f"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HVKRelativeToFullPath(c.relative, c.base), c.expected) << c.relative;
}

TEST(HVKFiles, PlainFileNameReplacesSeparatorsAndControls) {
  // "/", "\", ":" and the control characters 0 to 0x1F and 0x7F each become one "_", so the length
  // stays the same. 0x80 is kept, and ".." and the empty name also come back unchanged, so callers
  // must expect them.
  const std::pair<QString, QString> cases[] = {
      {"Dossier é.pdf", "Dossier é.pdf"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b:c", "a_b_c"},
      {QString("x") + QChar(0) + "y\tz" + QChar(0x7F), "x_y_z_"},
      {QString("tab\x1f") + QChar(0x80), QString("tab_") + QChar(0x80)},
      {"..", ".."},
      {"", ""},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(PlainFileName(text), plain) << text.toStdString();
}

TEST(HVKFiles, UniqueNamesCount) {
  ScratchFolder tmp;
  // A free name is returned as it is; counting starts at 2 when the name is taken by a file.
  EXPECT_EQ(HVKUniqueFileName(tmp("doc.pdf")), tmp("doc.pdf"));
  tmp.File("doc.pdf");
  tmp.File("doc (2).pdf");
  tmp.Folder("doc (3).pdf");  // a folder does not count
  EXPECT_EQ(GetUniqueFileName(tmp("doc.pdf")), tmp("doc (3).pdf"));
  tmp.File("v1.0/readme");
  // The dot belongs to the folder v1.0, so the number goes at the end of the name and not before
  // ".0".
  EXPECT_EQ(HVKUniqueFileName(tmp("v1.0/readme")), tmp("v1.0/readme (2)"));

  // Here folders are what counts, the reverse of file names. The result ends in a slash exactly
  // when the argument did.
  EXPECT_EQ(HVKNextDirecotry(tmp("out/")), tmp("out/"));
  tmp.Folder("out");
  tmp.Folder("out_0002");
  tmp.File("out_0003");  // a file does not count
  EXPECT_EQ(HVKNextDirecotry(tmp("out/")), tmp("out_0003/"));
  EXPECT_EQ(HVKNextDirecotry(tmp("out")), tmp("out_0003"));
}

TEST(HVKFiles, RenameAndMoveNeverOverwrite) {
  ScratchFolder tmp;
  const QString a = tmp.File("a", "A"), b = tmp.File("b", "B");
  EXPECT_NE(FailureOf([&] { RenameNoReplace(a, b); }), "(no failure)");
  EXPECT_EQ(ReadAll(b), "B");
  // Works only if the refused rename above left a in place.
  RenameNoReplace(a, tmp("c"));
  EXPECT_EQ(ReadAll(tmp("c")), "A");

  // Across file systems: copied, then the source deleted.
  struct stat here{}, there{};
  ::stat(QFile::encodeName(tmp()).constData(), &here);
  // Different device numbers mean different file systems, between which a plain rename is refused,
  // so MoveFile has to copy.
  if (::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system";
  QTemporaryDir shm("/dev/shm/qp-XXXXXX");
  const QString source = shm.path() + "/moved.txt";
  TestSupport::WriteAll(source, "M");
  const QDateTime moment(QDate(2020, 1, 2), QTime(3, 4, 5));
  ScratchFolder::SetModified(source, moment);
  // The copying path must refuse a taken target too, and must not delete the source after the
  // refusal.
  EXPECT_NE(FailureOf([&] { MoveFile(source, b); }), "(no failure)");
  EXPECT_TRUE(QFileInfo::exists(source));
  MoveFile(source, tmp("moved.txt"));
  EXPECT_FALSE(QFileInfo::exists(source));
  EXPECT_EQ(ReadAll(tmp("moved.txt")), "M");
  EXPECT_EQ(HVKGetFileDate(tmp("moved.txt")), moment);
}

TEST(HVKFiles, AFailedMoveLeavesErrnoTheSourceWholeAndNothingBehind) {
  ScratchFolder tmp;
  const QString a = tmp.File("a", "A");
  tmp.File("taken", "T");
  // Cleared first, so a code left by an earlier call cannot pass for this one. MoveFile's code
  // must also outlast the raising and catching of its failure.
  errno = 0;
  EXPECT_NE(FailureOf([&] { MoveFile(a, tmp("taken")); }), "(no failure)");
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  // "taken" is a file, so nothing can lie below it and the system answers ENOTDIR.
  EXPECT_NE(FailureOf([&] { MoveFile(a, tmp("taken") + "/below"); }), "(no failure)");
  EXPECT_EQ(errno, ENOTDIR);

  // Across file systems, a disk that fills up part-way: the source stays whole and the
  // target folder holds nothing of it.
  struct stat here{}, there{};
  ::stat(QFile::encodeName(tmp()).constData(), &here);
  if (::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system";
  QTemporaryDir shm("/dev/shm/qp-XXXXXX");
  const QByteArray bytes(300000, 'x');
  const QString source = shm.path() + "/big.bin";
  TestSupport::WriteAll(source, bytes);
  tmp.Folder("target");
  // The hook receives the number of bytes written so far and returns an errno value, or 0 to go
  // on. Failing only above 0 makes sure that a partial copy exists when the error strikes.
  SetCopyFaultForTests([](qint64 written) { return written > 0 ? ENOSPC : 0; });
  errno = 0;
  const QString failure = FailureOf([&] { MoveFile(source, tmp("target/big.bin")); });
  // Saved at once, before the calls below can change errno.
  const int code = errno;
  // The hook stays set for the whole process, so it is removed before any check, or later copies
  // would fail too.
  SetCopyFaultForTests(nullptr);
  EXPECT_NE(failure, "(no failure)");
  EXPECT_EQ(code, ENOSPC);
  EXPECT_EQ(ReadAll(source), bytes);
  // Hidden entries are listed as well, so a temporary copy under a dotted name would be found.
  EXPECT_TRUE(QDir(tmp("target")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}
