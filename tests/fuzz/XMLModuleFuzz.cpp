// Loads arbitrary bytes as XML; when they load, walks the tree with the cursor, reads every
// text, and checks that what we save loads again and saves to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/Exception.h"
#include "foundation/XMLModule.h"

namespace {
struct Walker : TXMLModule {
  void ReadText() {
    try {
      (void)TextOf(CurrentNode);
    } catch (const Exception&) {
      // mixed content: a clear error is the expected answer
    }
  }
  bool AtRoot() const { return CurrentNode == Document.documentElement(); }
};

[[noreturn]] void Fail(const char* what, const QByteArray& a, const QByteArray& b = {}) {
  std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.constData(), b.constData());
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Walker doc;
  try {
    doc.LoadFromBuffer(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  } catch (const Exception&) {
    return 0;
  }

  // Depth-first walk with the cursor operations only.
  doc.GotoRootNode();
  for (;;) {
    doc.ReadText();
    (void)doc.GetCurrentNodeXML();
    if (doc.GetFirstChildNode(QString())) continue;
    while (!doc.AtRoot() && !doc.GetNextChildNode(QString())) doc.GotoParentNode();
    if (doc.AtRoot()) break;
  }
  // Named searches and paths, case folded.
  const QString first = doc.GetDocument().documentElement().firstChild().nodeName();
  try {
    (void)doc.GetNodeText(first.toUpper() + "/", true, true);
    (void)doc.GotoNode(first + "/" + first, true);
  } catch (const Exception&) {
  }

  const QByteArray saved = doc.SaveToBuffer();
  TXMLModule again;
  try {
    again.LoadFromBuffer(saved);
  } catch (const Exception& e) {
    Fail(e.what(), saved);
  }
  const QByteArray resaved = again.SaveToBuffer();
  if (resaved != saved) Fail("saving again changed the bytes", saved, resaved);
  return 0;
}
