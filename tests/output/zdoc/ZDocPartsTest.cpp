/*
 * Builds the XML parts of a package one at a time and checks them in memory and as saved files,
 * using xmllint, a Python parser and exact byte comparison. A part is constructed on a path: where
 * no file exists it starts with its root alone, an existing file is loaded, and a malformed one
 * makes the constructor throw. The tests change a part through its own methods, then Saved writes
 * it and checks its form before the contents are compared. Each test works in a temporary folder
 * of its own, so the order of the tests does not matter.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "foundation/Exception.h"
#include "output/zdoc/ZDocComment.h"
#include "output/zdoc/ZDocIndex.h"
#include "output/zdoc/ZDocProperty.h"
#include "output/zdoc/ZDocTrace.h"
#include "output/zdoc/ZDocVariable.h"
#include "output/zdoc/ZDocument.h"
#include "tests/XmlPeers.h"

namespace {

const QByteArray kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The exit code is not looked at: when xmllint fails, its output does not match and the caller's
// comparison fails. Trimming removes the line break that xmllint adds after a result.
QString Xpath(const QString& file, const QString& expression) {
  QByteArray out;
  TestSupport::Run("xmllint", {"--xpath", expression, file}, &out);
  return QString::fromUtf8(out).trimmed();
}

// Saves the part and checks it as every package part must be: well-formed, declaration
// first with no line break after it.
QString Saved(const QTemporaryDir& dir, const TXMLModule& part, const QString& name) {
  const QString path = dir.filePath(name);
  part.SaveToFile(path);
  const QByteArray bytes = TestSupport::ReadAll(path);
  EXPECT_TRUE(bytes.startsWith(kDeclaration + "<")) << bytes.constData();
  QByteArray complaints;
  EXPECT_EQ(XmlPeers::Lint(path, &complaints), 0) << complaints.constData();
  return path;
}

TEST(ZDocParts, VariablesAddOrUpdateByName) {
  QTemporaryDir dir;
  TDocVariable variables(dir.filePath("absent.xml"));
  // The first three calls name one variable, since names are trimmed and compared without regard
  // to case. Type, value and need are replaced by each later call, but the stored name keeps its
  // first spelling, as the output "Name=sys_Barcode|Type=T2|Value=third|Need=True" shows.
  variables.AddVariable({"sys_Barcode", "", "first", ""}, false);
  variables.AddVariable({" sys_Barcode ", "T", "second", "N"}, false);
  variables.AddVariable({"SYS_barcode", "T2", "third", "True"}, false);
  variables.AddVariable({"sys_septype", "", "kept", ""}, true);
  variables.AddVariable({"sys_SEPTYPE", "x", "  ", "y"}, true);  // blank: nothing changes
  // XML 1.0 allows neither U+0001 nor U+FFFE, even escaped, so both are dropped and the file stays
  // well-formed. The tab is allowed and stays: the value becomes "ab", a tab and "c".
  variables.AddVariable({"clean", "", QString("a") + QChar(1) + "b\tc" + QChar(0xFFFE), ""}, false);

  const QString path = Saved(dir, variables, "variable.xml");
  EXPECT_EQ(Xpath(path, "count(//Variable)"), "3");
  EXPECT_EQ(XmlPeers::Python(path,
                             "for v in root.find('VariableList'):\n"
                             "  print('|'.join((c.tag + '=' + (c.text or '')) for c in v))\n"),
            "Name=sys_Barcode|Type=T2|Value=third|Need=True\n"
            "Name=sys_septype|Type=|Value=kept|Need=\n"
            "Name=clean|Type=|Value=ab\tc|Need=\n");

  // Filled beforehand so that a field the search fails to write would show. A hit returns the
  // zero-based position and puts the name as it was asked for, not as stored, into Name. A miss
  // returns -1 and empties all four fields.
  TVarProperty found{"stale", "stale", "stale", "stale"};
  EXPECT_EQ(variables.VariableExist("Sys_Septype", found), 1);
  EXPECT_EQ(found.Name, "Sys_Septype");
  EXPECT_EQ(found.Value, "kept");
  EXPECT_EQ(variables.VariableExist("nope", found), -1);
  EXPECT_EQ(found.Name + found.Type + found.Value + found.Need, "");
  EXPECT_EQ(variables.GetCurrentNode().nodeName(), "VariableList");

  // Loaded again from the file, the same variables are found.
  TDocVariable loaded(path);
  EXPECT_EQ(loaded.VariableExist("CLEAN", found), 2);
  EXPECT_EQ(found.Value, "ab\tc");
}

TEST(ZDocParts, CommentsAppendInOrder) {
  QTemporaryDir dir;
  TDocComment comments(dir.filePath("none.xml"));
  // Unlike variables, comments are not merged: two with the same user and text, one second apart,
  // both stay. The byte comparison also fixes the element order and the absence of white space
  // between elements.
  comments.AddComm({"2026-03-04 05:06:07", "jdoe", "first"});
  comments.AddComm({"2026-03-04 05:06:08", "jdoe", "first"});
  const QString path = Saved(dir, comments, "comment.xml");
  EXPECT_EQ(TestSupport::ReadAll(path),
            kDeclaration +
                "<Comments><CommentList>"
                "<Comment><Date>2026-03-04 05:06:07</Date><User>jdoe</User><Value>first</Value></Comment>"
                "<Comment><Date>2026-03-04 05:06:08</Date><User>jdoe</User><Value>first</Value></Comment>"
                "</CommentList></Comments>");
}

TEST(ZDocParts, DocumentListCountsDocumentElements) {
  QTemporaryDir dir;
  const QString a = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
  TZDocument list(dir.filePath("none.xml"));
  // Before the first AddDocument the answer is -1 and not 0, so a caller that tests only for zero
  // would miss the empty case.
  EXPECT_EQ(list.GetDocumentCount(), -1);
  list.AddDocument(a);
  list.AddDocument(a.toLower());  // the same document
  EXPECT_EQ(list.GetDocumentCount(), 1);
  EXPECT_EQ(list.GetCurrentNode().nodeName(), "ZDoc");

  // A comment inside the list is no document.
  ASSERT_TRUE(list.GotoNode("DocumentList", true));
  list.AddNode(TXMLModule::COMMENT_NODE, QString(), " made elsewhere ");
  EXPECT_EQ(list.GetDocumentCount(), 1);
  list.AddDocument("{B}");
  EXPECT_EQ(list.GetDocumentCount(), 2);
  EXPECT_EQ(list.GetDocument(0), a);
  EXPECT_EQ(list.GetDocument(1), "{B}");
  EXPECT_EQ(list.GetDocument(2), "");
  TZDocProperty found;
  // The search trims and ignores case, so " {b} " finds "{B}" at position 1. As with variables,
  // the result holds the text that was asked for, blanks included.
  EXPECT_EQ(list.DocumentExist(" {b} ", found), 1);
  EXPECT_EQ(found.Docid, " {b} ");
  EXPECT_EQ(list.DocumentExist("{C}", found), -1);
  EXPECT_EQ(found.Docid, "");

  const QString path = Saved(dir, list, "documents.xml");
  EXPECT_EQ(Xpath(path, "count(/ZDoc/DocumentList/Document/Docid)"), "2");
  // A Type element, where a list has one, takes the Docid; none is ever made.
  list.SetDocument(0, "x");
  // The file was saved before SetDocument ran, so equal bytes prove that the call changed nothing
  // in a list without Type elements.
  EXPECT_EQ(TestSupport::ReadAll(path), list.SaveToBuffer());
}

TEST(ZDocParts, PropertiesSetOrAdd) {
  QTemporaryDir dir;
  TDocProperty property(dir.filePath("none.xml"));
  property.SetParamValue("Name", "scan");
  property.SetParamValue("Extension", ".pdf");
  property.SetParamValue("name", "other");  // ASCII case ignored: set, not added
  EXPECT_EQ(property.GetParamValue("NAME"), "other");
  EXPECT_EQ(property.GetParamValue("Owner"), "");
  const QString path = Saved(dir, property, "document.xml");
  EXPECT_EQ(TestSupport::ReadAll(path), kDeclaration + "<Document><Name>other</Name><Extension>.pdf</Extension></Document>");
  try {
    // A blank is not allowed in an XML element name, and the parameter name becomes an element.
    // The call has to throw, with the method named first in the message.
    property.SetParamValue("a b", "x");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().startsWith("TDocProperty.SetParamValue : ")) << e.Message().toStdString();
  }
}

TEST(ZDocParts, ConstructorsLoadFilesAndNameTheirFailures) {
  QTemporaryDir dir;
  const QString bare = XmlPeers::Put(dir, "bare.xml", "<Indexes><Index>7</Index></Indexes>");
  // The element "open" is never closed, so the parser has to refuse the file whichever part class
  // loads it.
  const QString broken = XmlPeers::Put(dir, "broken.xml", "<Traces><open></Traces>");

  // A file without declaration is saved with one.
  TDocIndex index(bare);
  const QString saved = Saved(dir, index, "index.xml");
  EXPECT_EQ(TestSupport::ReadAll(saved), kDeclaration + "<Indexes><Index>7</Index></Indexes>");
  // New parts hold their root only.
  EXPECT_EQ(TDocTrace(dir.filePath("none.xml")).SaveToBuffer(), kDeclaration + "<Traces/>");

  const std::pair<const char*, std::function<void()>> failures[] = {
      {"TDocProperty.Create : ", [&] { TDocProperty p(broken); }},
      {"TDocIndex.Create : ", [&] { TDocIndex p(broken); }},
      {"TDocTrace.Create : ", [&] { TDocTrace p(broken); }},
      {"TDocVariable.Create : ", [&] { TDocVariable p(broken); }},
      {"TDocComment.Create : ", [&] { TDocComment p(broken); }},
      {"TZDocument.Create : ", [&] { TZDocument p(broken); }},
  };
  for (const auto& [prefix, make] : failures) {
    try {
      make();
      ADD_FAILURE() << prefix;
    } catch (const Exception& e) {
      // Each level puts its own name in front of the message it passes on, so the constructor
      // comes first and the loader second. Matching both shows that the failure came from reading
      // the file.
      EXPECT_TRUE(e.Message().startsWith(QLatin1String(prefix) + "TXMLModule.LoadFromFile : ")) << e.Message().toStdString();
    }
  }
}

}  // namespace
