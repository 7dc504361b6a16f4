// Opens arbitrary bytes as a ZDoc package: the archive's entry names, the documents list,
// every document's XML parts extracted into the work folder and read. A package that opens
// is changed and saved for a quarter of the inputs, and must open again with the same
// documents. Every failure must be a clear error, never a crash or a path outside the work
// folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include "foundation/Exception.h"
#include "output/zdoc/ZDoc.h"

namespace {

QString root;  // the fuzzer's own scratch folder

[[noreturn]] void Fail(const char* what, const QString& detail = {}) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.toUtf8().constData());
  std::abort();
}

// Nothing of the package may land outside the scratch folder.
void CheckNothingOutside() {
  const QString parent = QFileInfo(root).path();
  for (const QString& name : QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    if (name != QStringLiteral("work")) Fail("a file appeared beside the work folder", name);
}

QStringList ReadParts(TZDOC& zdoc) {
  QStringList seen;
  const TListOfDoc& list = zdoc.ListOfDoc();
  for (int i = 0; i < list.Count(); ++i) {
    TDocItem* item = list.GetItem(i);
    if (!item->XmlFolder.startsWith(zdoc.WorkFolder())) Fail("an XML folder outside the work folder", item->XmlFolder);
    int index = -1;
    if (!zdoc.DocumentIsPresent(item->DocId, index) || index != i) Fail("a listed document is not found", item->DocId);
    TDocument& parts = *item->Document;
    TXMLModule* modules[] = {parts.fDocProperty.get(), parts.fDocIndex.get(), parts.fDocTrace.get(),
                             parts.fDocVar.get(), parts.fDocCom.get()};
    for (TXMLModule* module : modules) {
      if (!module) continue;
      try {
        seen << QString::fromUtf8(module->SaveToBuffer());
      } catch (const Exception& e) {
        seen << QStringLiteral("!") + e.Message();
      }
    }
    try {
      seen << parts.fDocProperty->GetParamValue(QStringLiteral("Name"));
    } catch (const Exception& e) {
      seen << QStringLiteral("!") + e.Message();
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/qp-zdocfuzz-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  // A folder of its own, so that anything written beside the work folder shows.
  root = QString::fromLocal8Bit(folder) + QStringLiteral("/work");
  if (!QDir().mkpath(root)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString name = QStringLiteral("in.zdoc");
  const QString file = root + u'/' + name;
  {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    out.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  const bool encrypt = size & 1;
  QStringList ids;
  bool saved = false;
  try {
    TZDOC zdoc(root, name, encrypt, false);
    (void)ReadParts(zdoc);
    ids = zdoc.DocIds();
    if ((size & 6) == 0 && !zdoc.PasswordFailed() && !ids.isEmpty()) {
      zdoc.SetDocumentInfo(ids.first(), QStringLiteral("Name"), QStringLiteral("fuzzed"));
      zdoc.SaveZdoc();
      saved = true;
    }
  } catch (const Exception&) {
    saved = false;
  }
  if (saved) {
    try {
      TZDOC again(root, name, encrypt, false);
      if (again.DocIds() != ids) Fail("a saved package lists other documents", again.DocIds().join(u','));
      int index = -1;
      if (!again.DocumentIsPresent(ids.first(), index) ||
          again.ListOfDoc().GetItem(index)->Document->fDocProperty->GetParamValue(QStringLiteral("Name")) !=
              QStringLiteral("fuzzed"))
        Fail("a saved value did not come back", ids.first());
    } catch (const Exception& e) {
      Fail("a saved package does not open again", e.Message());
    }
  }
  CheckNothingOutside();
  QDir(root).removeRecursively();
  QDir().mkpath(root);
  return 0;
}
