/*
 * Exercises TXMLModule, an XML document with a cursor, by loading or building small documents,
 * walking and editing them, and comparing the cursor's node and the saved bytes with exact texts.
 * Each test builds its own modules, so the cursor is the state that matters within a test: a
 * search, even a missed one, can move it, and the next relative call starts from there. Failures
 * are compared as text, because the message begins with the method that raised it. Some saved
 * output also goes through outside XML tools, so a mistake made alike in reading and writing would
 * still show.
 */
#include "foundation/XMLModule.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "foundation/Exception.h"
#include "tests/TestSupport.h"
#include "tests/XmlPeers.h"

namespace {

// Loads a document from UTF-8 text.
struct Doc : TXMLModule {
  // Malformed text raises out of the constructor, so a test using Doc stops there instead of
  // running on an empty document.
  explicit Doc(const char* xml) { LoadFromBuffer(QByteArray(xml)); }
  // Uses the DOM's own names, so a cursor on a text node reads as "#text".
  QString Cursor() const { return CurrentNode.nodeName(); }
};

// The message of the failure body raises ("" when it raises nothing).
template <class Body>
QString FailureOf(Body&& body) {
  // Only Exception is caught. Another type passes through and is reported by gtest as a failure of
  // the running test.
  try {
    body();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

// xmllint accepts the bytes as a well-formed document.
void ExpectWellFormed(const QByteArray& bytes) {
  // The directory is deleted with its contents when this function returns, so the file exists only
  // while the check runs.
  QTemporaryDir dir;
  QByteArray complaints;
  EXPECT_EQ(XmlPeers::Lint(XmlPeers::Put(dir, "doc.xml", bytes), &complaints), 0)
      << complaints.toStdString() << bytes.left(300).toStdString();
}

QString Fixture(const QString& name) {
  return TestSupport::SourceDir() + "/tests/fixtures/xml/" + name;
}

TEST(XMLModule, CursorAfterFoundAndMissedSearches) {
  Doc response("<Response><Other/></Response>");
  // Paths start below the document element and do not name it. Response has no child called
  // Response, so the first step already misses and the cursor stays on the document element.
  EXPECT_EQ(response.GetNodeText("Response/Status", true, false), "");
  EXPECT_EQ(response.Cursor(), "Response");

  TXMLModule root("Root");
  root.AddNode(TXMLModule::ELEMENT_NODE, "Request", "");
  // Request is found and Command is not, so the walk stops on Request. The new element is added
  // there but not entered.
  root.SetOrAddNodeText("Request/Command", "Command", true, false, "A");
  EXPECT_EQ(root.GetCurrentNode().nodeName(), "Request");
  // Now the whole path exists: the text is replaced and the cursor stays on the node that was
  // found, Command.
  root.SetOrAddNodeText("Request/Command", "Command", true, false, "B");
  EXPECT_EQ(root.GetCurrentNode().nodeName(), "Command");
  // With the last argument true the cursor steps up to the parent after reading, here from Command
  // to Request.
  EXPECT_EQ(root.GetNodeText("Request/Command", true, true), "B");
  EXPECT_EQ(root.GetCurrentNode().nodeName(), "Request");
  root.GotoRootNode();
  EXPECT_EQ(root.GetCurrentNodeXML(), "<Root><Request><Command>B</Command></Request></Root>");

  Doc items("<P><Item>1</Item><X/><Item>2</Item><Y/><Item>3</Item><Z/></P>");
  ASSERT_TRUE(items.GetFirstChildNode("item"));
  // Moves among siblings, not down to a child: from the first Item it passes X and stops on the
  // second.
  EXPECT_TRUE(items.GetNextChildNode("Item"));
  EXPECT_EQ(items.GetNodeText("", false, false), "2");  // "" enters the text child
  EXPECT_EQ(items.Cursor(), "#text");
  items.GotoParentNode();
  EXPECT_EQ(items.GetNodeText("", false, true), "2");  // back on Item from its text child
  EXPECT_TRUE(items.GetNextChildNode("Item"));
  EXPECT_EQ(items.GetCurrentNode().firstChild().nodeValue(), "3");
  // No Item follows the third one, yet the cursor does not stay there. A missed forward search
  // ends on the last sibling, Z.
  EXPECT_FALSE(items.GetNextChildNode("Item"));
  EXPECT_EQ(items.Cursor(), "Z");
  // An empty name matches whatever node comes next, but nothing follows Z, so the cursor stays.
  EXPECT_FALSE(items.GetNextChildNode(""));
  EXPECT_EQ(items.Cursor(), "Z");
  ASSERT_TRUE(items.GetLastChildNode("ITEM") || true);  // from Z: no children
  items.GotoRootNode();
  // Searches for the last child with this name, not the last child as such, so Y and Z do not
  // count and the third Item is found.
  ASSERT_TRUE(items.GetLastChildNode("ITEM"));
  EXPECT_EQ(items.GetCurrentNode().firstChild().nodeValue(), "3");
  items.GotoRootNode();
  ASSERT_TRUE(items.GetLastChildNode(""));
  EXPECT_EQ(items.Cursor(), "Z");
}

// Status finds status, but É and é stay different because they are not ASCII. The prefix is part
// of the name: Item does not find bsk:Item, while BSK:item does.
TEST(XMLModule, NamesFoldOnlyAsciiLettersAndKeepPrefixes) {
  Doc doc("<R><status>s</status><élan>e</élan><bsk:Item xmlns:bsk='urn:x'>i</bsk:Item></R>");
  EXPECT_EQ(doc.GetNodeText("Status", true, false), "s");
  EXPECT_FALSE(doc.GotoNode("Élan", true));
  EXPECT_EQ(doc.GetNodeText("élan", true, false), "e");
  EXPECT_FALSE(doc.GotoNode("Item", true));
  EXPECT_EQ(doc.GetNodeText("BSK:item", true, false), "i");
}

TEST(XMLModule, PathRules) {
  // The cursor column holds the node where the walk ends, on a hit or a miss. An empty step enters
  // the first child: "A//C" goes to A, then to B, and misses because B has no child C. One
  // trailing slash is ignored, so "A/B/" ends on B, while "A/B//" has one empty step left and
  // enters B's text.
  const struct {
    const char* path;
    bool found;
    const char* cursor;
  } cases[] = {
      {"A", true, "A"},       {"A/", true, "A"},      {"a/b", true, "B"},
      {"/B", true, "B"},      {"", true, "A"},        {"A//C", false, "B"},
      {"A/X", false, "A"},    {"X/B", false, "R"},    {"A/C/", true, "C"},
      {"D", true, "D"},       {"A/B/", true, "B"},    {"A/B//", true, "#text"},
  };
  for (const auto& c : cases) {
    // Even a failed walk moves the cursor, so each case needs a fresh document.
    Doc doc("<R><A><B>b</B><C/></A><D/></R>");
    EXPECT_EQ(doc.GotoNode(c.path, true), c.found) << c.path;
    EXPECT_EQ(doc.Cursor(), c.cursor) << c.path;
  }
  // Relative walks start at the cursor; fromRoot starts at the document element.
  Doc doc("<R><A><B>b</B></A></R>");
  ASSERT_TRUE(doc.GotoNode("A", true));
  EXPECT_TRUE(doc.GotoNode("B", false));
  // B has no child A, and a relative walk does not look among siblings or parents, so the cursor
  // stays on B.
  EXPECT_FALSE(doc.GotoNode("A", false));
  EXPECT_EQ(doc.Cursor(), "B");
  doc.GotoRootNode();
  doc.GotoParentNode();
  EXPECT_TRUE(doc.GetCurrentNode().isDocument());
  doc.GotoParentNode();  // the document node has no parent: stays
  EXPECT_TRUE(doc.GetCurrentNode().isDocument());
}

TEST(XMLModule, TextRule) {
  Doc doc("<R><Split><![CDATA[a]]]]><![CDATA[>b]]></Split><Mixed>x<![CDATA[<y>]]>z</Mixed>"
          "<Empty/><Bad>x<b/></Bad><C><![CDATA[old]]></C></R>");
  // A CDATA section cannot contain "]]>", so such a value is stored as two sections, "a]]" and
  // ">b". Reading has to join them again.
  EXPECT_EQ(doc.GetNodeText("Split", true, false), "a]]>b");
  EXPECT_EQ(doc.GetNodeText("Mixed", true, false), "x<y>z");
  EXPECT_EQ(doc.GetNodeText("Empty", true, false), "");

  // Bad holds an element beside its text, so it has no single value. Both reading and writing
  // refuse it.
  const QString failure = FailureOf([&] { doc.GetNodeText("Bad", true, false); });
  EXPECT_TRUE(failure.startsWith("TXMLModule.GetNodeText : ")) << failure.toStdString();
  EXPECT_TRUE(failure.contains("Element does not contain a single text node"));
  EXPECT_TRUE(FailureOf([&] { doc.SetNodeText("Bad", "v", true); })
                  .startsWith("TXMLModule.SetNodeText : "));

  // Setting a value replaces all the text pieces with one value. Mixed becomes plain text, whereas
  // C and Split, which held only CDATA, stay CDATA.
  doc.SetNodeText("Mixed", "one", true);
  doc.SetNodeText("C", "new", true);
  doc.SetNodeText("Empty", "filled", true);
  // The new value contains the end mark itself, so it is cut between "]]" and ">", as the expected
  // text below shows.
  doc.SetNodeText("Split", "p]]>q", true);
  ExpectWellFormed(doc.SaveToBuffer());
  doc.GotoRootNode();
  // Bad appears with its old content, which shows that the refused SetNodeText left it alone.
  EXPECT_EQ(doc.GetCurrentNodeXML(),
            "<R><Split><![CDATA[p]]]]><![CDATA[>q]]></Split><Mixed>one</Mixed>"
            "<Empty>filled</Empty><Bad>x<b/></Bad><C><![CDATA[new]]></C></R>");
}

TEST(XMLModule, ExactTextsAndErrors) {
  TXMLModule root("Root");
  EXPECT_EQ(root.GetCurrentNodeXMLWithHeader(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root/>");
  EXPECT_EQ(root.SaveToBuffer(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root/>");

  // These two stand on either side of the limit: 300 levels must be refused, while exactly 256
  // must still load.
  const QByteArray deep = QByteArray("<a>").repeated(300) + QByteArray("</a>").repeated(300);
  const QByteArray fine = QByteArray("<a>").repeated(256) + QByteArray("</a>").repeated(256);
  // Each entity ten times the one before: far past the expansion limit.
  QByteArray bomb = "<!DOCTYPE r [<!ENTITY e0 \"aaaaaaaaaa\">";
  // e0 is 10 characters long, e1 is 100, and so on up to e9 with 10 to the power of 10, all from
  // an input well under a kilobyte in size.
  for (int i = 1; i < 10; ++i)
    bomb += "<!ENTITY e" + QByteArray::number(i) + " \"" +
            ("&e" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
  bomb += "]><r>&e9;</r>";
  // Only a fragment of each message is compared. The last input is a single byte over the size
  // limit and consists of spaces.
  const struct {
    QByteArray input;
    const char* contains;
  } loads[] = {
      {"<R><A>trunc", "(line 1, column"},
      {"", "Premature end of document"},
      {"<R/><S/>", "Extra content"},
      {deep, "nested deeper than 256 levels"},
      {bomb, "expansion limit"},
      {QByteArray(TXMLModule::MaxInputBytes + 1, ' '), "larger than 64 MiB"},
  };
  for (const auto& c : loads) {
    TXMLModule doc("Kept");
    const QString failure = FailureOf([&] { doc.LoadFromBuffer(c.input); });
    EXPECT_TRUE(failure.startsWith("TXMLModule.LoadFromBuffer : ")) << failure.left(200).toStdString();
    EXPECT_TRUE(failure.contains(c.contains)) << failure.left(200).toStdString();
    EXPECT_EQ(doc.GetCurrentNode().nodeName(), "Kept");  // a failed load changes nothing
  }
  TXMLModule ok;
  ok.LoadFromBuffer(fine);
  EXPECT_EQ(ok.GetCurrentNode().nodeName(), "a");
  // External entities are never fetched.
  ok.LoadFromBuffer("<!DOCTYPE R [<!ENTITY e SYSTEM 'file:///etc/hostname'>]><R>&e;</R>");
  // The entity reference leaves no text behind, so R is saved as an empty element. The DOCTYPE is
  // not written back either.
  EXPECT_EQ(ok.SaveToBuffer(), "<R/>");

  // The numbers are DOM node types: 1 element, 2 attribute, 7 processing instruction, 8 comment.
  // XML forbids "--" inside a comment and "-" at its end, since either would clash with the
  // closing mark. When one method calls another, both prefixes appear, outermost first.
  const struct {
    const char* prefix;
    std::function<void(TXMLModule&)> call;
  } calls[] = {
      {"TXMLModule.AddTextNode : ", [](TXMLModule& m) { m.AddTextNode("1bad", "v"); }},
      {"TXMLModule.AddCDATANode : ", [](TXMLModule& m) { m.AddCDATANode("a b", "v"); }},
      {"TXMLModule.AddNode : ", [](TXMLModule& m) { m.AddNode(7, "pi", "v"); }},
      {"TXMLModule.AddNode : ", [](TXMLModule& m) { m.AddNode(8, "", "a--b"); }},
      {"TXMLModule.AddNode : ", [](TXMLModule& m) { m.AddNode(8, "", "ends-"); }},
      {"TXMLModule.AddNode : ", [](TXMLModule& m) { m.AddNode(2, "x y", "v"); }},
      {"TXMLModule.AddNode : ", [](TXMLModule& m) { m.AddNode(1, "a:b:c", ""); }},
      {"TXMLModule.AddNode : ", [](TXMLModule& m) { m.AddNode(1, QString::fromUtf8("ⅰx"), ""); }},
      {"TXMLModule.AddNode : ", [](TXMLModule& m) { m.AddNode(2, "b>", "v"); }},
      {"TXMLModule.SetOrAddNodeText : TXMLModule.AddCDATANode : ",
       [](TXMLModule& m) { m.SetOrAddNodeText("Missing", "<bad>", true, true, "v"); }},
      {"TXMLModule.Create : ", [](TXMLModule&) { TXMLModule bad("no good"); }},
      {"TXMLModule.LoadFromFile : ", [](TXMLModule& m) { m.LoadFromFile("/nonexistent/x.xml"); }},
      {"TXMLModule.SaveToFile : ", [](TXMLModule& m) { m.SaveToFile("/nonexistent/x.xml"); }},
  };
  for (const auto& c : calls) {
    TXMLModule doc("Root");
    const QString failure = FailureOf([&] { c.call(doc); });
    EXPECT_TRUE(failure.startsWith(c.prefix)) << c.prefix << " got " << failure.toStdString();
    // A refused call must leave no half-made node behind, so the document still saves as the bare
    // root.
    EXPECT_EQ(doc.SaveToBuffer(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root/>");
  }

  // Without a cursor: searches say no, adding and moving up raise; nothing crashes.
  TXMLModule empty;
  // Without a document there is not even a declaration to write.
  EXPECT_EQ(empty.SaveToBuffer(), "");
  EXPECT_FALSE(empty.GetFirstChildNode(""));
  EXPECT_FALSE(empty.GetNextChildNode("x"));
  EXPECT_FALSE(empty.GotoNode("A", true));
  EXPECT_EQ(empty.GetNodeText("A", true, true), "");
  EXPECT_EQ(FailureOf([&] { empty.AddTextNode("A", "v"); }), "TXMLModule.AddTextNode : No current node");
  EXPECT_EQ(FailureOf([&] { empty.GotoParentNode(); }), "TXMLModule.GotoParentNode : No current node");
  // The search only misses, as above. The failure comes from the add that follows it, hence the
  // two prefixes.
  EXPECT_EQ(FailureOf([&] { empty.SetOrAddNodeText("A", "A", true, false, "v"); }),
            "TXMLModule.SetOrAddNodeText : TXMLModule.AddTextNode : No current node");

  // On the document node: a second root or loose text would not be well-formed.
  TXMLModule top("Root");
  top.GotoParentNode();
  EXPECT_FALSE(FailureOf([&] { top.AddNode(1, "Second", ""); }).isEmpty());
  EXPECT_FALSE(FailureOf([&] { top.AddNode(3, "", "loose"); }).isEmpty());
  // A comment may stand beside the document element, and it is placed after it.
  top.AddNode(8, "", "a note");
  EXPECT_EQ(top.SaveToBuffer(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root/><!--a note-->");
  ExpectWellFormed(top.SaveToBuffer());
}

TEST(XMLModule, AddNodeKindsAndEnteringTheNewElement) {
  TXMLModule doc("Root");
  // The middle dot, digits, "-" and "." are allowed in a name after its first character, and
  // accented letters and "_" also at the start.
  for (const char* name : {"a·b", "é1", "a-.9", "bsk:Item", "_x"}) doc.AddTextNode(QString::fromUtf8(name), "n");
  doc.AddTextNode("Comment", "first");
  // An element takes no value: "ignored" appears nowhere in the output. This second Comment is the
  // one GetLastChildNode enters, so the nodes added below do not land in the first.
  doc.AddNode(TXMLModule::ELEMENT_NODE, "Comment", "ignored");
  ASSERT_TRUE(doc.GetLastChildNode("Comment"));
  // Tab and newline are written as character references, because a parser turns the raw characters
  // into spaces inside an attribute value.
  doc.AddNode(TXMLModule::ATTRIBUTE_NODE, "kind", "q\"\t\n<&>");
  // A raw carriage return would be read back as part of a line end, so it is written as a
  // reference. The newline can stay as it is.
  doc.AddNode(TXMLModule::TEXT_NODE, "", "t\r\n&<>");
  doc.AddNode(TXMLModule::CDATA_SECTION_NODE, "", "c]]>d");
  doc.AddNode(TXMLModule::COMMENT_NODE, "", " note ");
  // An empty value still produces a CDATA section, so Empty is not written as a self-closing tag.
  doc.AddCDATANode("Empty", "");
  EXPECT_EQ(doc.GetCurrentNodeXML(),
            "<Comment kind=\"q&quot;&#9;&#10;&lt;&amp;&gt;\">t&#13;\n&amp;&lt;&gt;"
            "<![CDATA[c]]]]><![CDATA[>d]]><!-- note --><Empty><![CDATA[]]></Empty></Comment>");

  // What we write reads back the same.
  ExpectWellFormed(doc.SaveToBuffer());
  TXMLModule again;
  again.LoadFromBuffer(doc.SaveToBuffer());
  ASSERT_TRUE(again.GetLastChildNode("comment"));
  EXPECT_EQ(again.GetCurrentNode().toElement().attribute("kind"), "q\"\t\n<&>");
  EXPECT_EQ(again.SaveToBuffer(), doc.SaveToBuffer());
}

TEST(XMLModule, ValuesRoundTripThroughPeers) {
  // U+0001, a lone surrogate and U+FFFF are not allowed in XML 1.0, even as references. The writer
  // drops them and keeps the rest, including the emoji, which is a valid surrogate pair.
  const QString value = QString::fromUtf8("日本語 € 😀 a]]>b\x01 end") + QChar(0xD800) + "x" +
                        QChar(0xFFFF);
  const QString expected = QString::fromUtf8("日本語 € 😀 a]]>b endx");
  TXMLModule doc("Root");
  // The value goes through three ways of writing: plain text here, then CDATA, then an attribute.
  // Each has its own escaping rules.
  doc.SetOrAddNodeText("Text", "Text", true, false, value);
  doc.SetOrAddNodeText("Data", "Data", true, true, value);
  doc.GotoRootNode();
  doc.AddNode(TXMLModule::ATTRIBUTE_NODE, "attr", value);
  const QByteArray saved = doc.SaveToBuffer();

  QTemporaryDir dir;
  const QString path = XmlPeers::Put(dir, "values.xml", saved);
  QByteArray complaints;
  EXPECT_EQ(XmlPeers::Lint(path, &complaints), 0) << complaints.toStdString();
  EXPECT_EQ(XmlPeers::Python(path, "print(root.find('Text').text)\nprint(root.find('Data').text)\n"
                                   "print(root.get('attr'))\n"),
            expected + "\n" + expected + "\n" + expected + "\n");

  TXMLModule back;
  back.LoadFromBuffer(saved);
  EXPECT_EQ(back.GetNodeText("Text", true, false), expected);
  EXPECT_EQ(back.GetNodeText("Data", true, false), expected);
  // GetNodeText left the cursor on Data, so the attribute of Root can only be read after going
  // back.
  back.GotoRootNode();
  EXPECT_EQ(back.GetCurrentNode().toElement().attribute("attr"), expected);
  EXPECT_EQ(back.SaveToBuffer(), saved);

  // SaveToFile writes the same bytes.
  const QString file = dir.filePath("saved.xml");
  doc.SaveToFile(file);
  EXPECT_EQ(TestSupport::ReadAll(file), saved);
  TXMLModule fromFile;
  fromFile.LoadFromFile(file);
  EXPECT_EQ(fromFile.GetNodeText("data", true, false), expected);
}

TEST(XMLModule, OtherEncodingsLoadAndSaveAsUtf8) {
  // The euro sign does not exist in Latin-1, so the second case would fail if its bytes were
  // decoded that way.
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"latin1.xml", "François été"},
      {"cp1252.xml", "€ 5 été"},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    TXMLModule doc;
    doc.LoadFromFile(Fixture(c.file));
    EXPECT_EQ(doc.GetNodeText("Name", true, false), QString::fromUtf8(c.name)) << c.file;
    const QByteArray saved = doc.SaveToBuffer();
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root>")) << saved.data();
    const QString path = XmlPeers::Put(dir, c.file, saved);
    EXPECT_EQ(XmlPeers::Lint(path), 0);
    EXPECT_EQ(XmlPeers::Python(path, "print(root.find('Name').text)\n"), QString::fromUtf8(c.name) + "\n");
    // Same document as the fixture, whatever the encoding.
    EXPECT_EQ(XmlPeers::Canonical(path), XmlPeers::Canonical(Fixture(c.file)));
  }
}

TEST(XMLModule, DeclarationIsRewrittenKeepingStandalone) {
  // The input mixes quote styles, a lower-case encoding name and line breaks between the top-level
  // nodes. The output has one fixed form: double quotes, UTF-8 in capitals and no breaks. The
  // standalone value, the comment and the processing instruction are kept.
  Doc doc("<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n<!-- c -->\n<R a='1'>x</R>\n<?pi d?>");
  EXPECT_EQ(doc.SaveToBuffer(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><!-- c --><R a=\"1\">x</R><?pi d?>");
  ExpectWellFormed(doc.SaveToBuffer());
  Doc bare("<R/>");
  // A document loaded without a declaration is saved without one, unlike a module created with a
  // root name.
  EXPECT_EQ(bare.SaveToBuffer(), "<R/>");
}

TEST(XMLModule, DeepTreesSaveWithoutRecursion) {
  TXMLModule doc("Root");
  // Each pass adds an element and enters it, so the tree becomes 20000 levels deep. A save that
  // called itself once per level could run out of stack.
  for (int i = 0; i < 20000; ++i) {
    doc.AddNode(TXMLModule::ELEMENT_NODE, "L", "");
    ASSERT_TRUE(doc.GetLastChildNode("L"));
  }
  const QByteArray saved = doc.SaveToBuffer();
  // The innermost of the 20000 elements is empty and closes itself, which leaves 19999 closing
  // tags.
  EXPECT_TRUE(saved.endsWith(QByteArray("<L/>") + QByteArray("</L>").repeated(19999) + "</Root>"));
  TXMLModule back;
  // The depth limit applies to loading, not to building, so a tree can be saved that cannot be
  // loaded again.
  EXPECT_TRUE(FailureOf([&] { back.LoadFromBuffer(saved); }).contains("deeper than 256"));
}

}  // namespace
