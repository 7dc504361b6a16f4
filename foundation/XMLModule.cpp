/*
 * Keeps one XML tree and a cursor into it, and does its moves, reads and edits through that
 * cursor. Loading goes through Parse, which checks size and nesting before it replaces Document
 * and CurrentNode together. Searches move the cursor; additions build a cleaned node first, and
 * AppendChild then hangs it under the cursor, which stays where it was. Output hands the tree to
 * Serialize, whose loop leaves the markup of each node to WriteStart and WriteEnd. Additions raise
 * without a cursor, while searches for a child just return false.
 */
#include "foundation/XMLModule.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/HVKStrings.h"

namespace {

QString Prefix(const char* operation) {
  return QStringLiteral("TXMLModule.%1 : ").arg(QLatin1String(operation));
}

const QString kNotSingleText = QStringLiteral("Element does not contain a single text node");

QString XmlSafe(const QString& text) { return HVKRemoveInvalidXMLChars(text); }

// Text and CDATA nodes: the pieces an element's text is made of.
bool IsTextLike(const QDomNode& node) {
  return node.nodeType() == QDomNode::TextNode || node.nodeType() == QDomNode::CDATASectionNode;
}

// Takes a whole code point, not a UTF-16 unit: the last range lies above 0xFFFF, so IsXmlName has
// to join surrogate pairs before asking.
bool IsNameStart(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsXmlName(const QString& name) {
  const qsizetype n = name.size();
  bool first = true;
  for (qsizetype i = 0; i < n; ++i) {
    char32_t c = name[i].unicode();
    // Two halves make one character: 0xD800 followed by 0xDC00 is tested as 0x10000. A half
    // without its partner fails the name.
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 >= n || !name[i + 1].isLowSurrogate()) return false;
      c = QChar::surrogateToUcs4(name[i].unicode(), name[i + 1].unicode());
      ++i;
    } else if (QChar::isLowSurrogate(c)) {
      return false;
    }
    if (!(first ? IsNameStart(c) : IsNameChar(c))) return false;
    first = false;
  }
  // An empty name passes the loop untouched and is refused here.
  return n > 0;
}

// The name as our own parser reads it back: its rules for colons and for characters
// outside ASCII are narrower than those of XML 1.0.
bool ParsesAsName(const QString& name) {
  // The name goes into the markup unescaped, so the parser may stop reading it early. For "a
  // b='1'" it reports an element "a", and the comparison with the full name below refuses it.
  QXmlStreamReader reader(QStringLiteral("<%1/>").arg(name));
  // With namespace processing on, a prefixed name such as "p:x" would fail because its prefix is
  // not declared in this tiny document.
  reader.setNamespaceProcessing(false);
  // Steps over the start-of-document token. A parse error also ends the loop, since atEnd() is
  // then true.
  while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
  }
  return !reader.hasError() && reader.tokenType() == QXmlStreamReader::StartElement &&
         reader.qualifiedName() == name;
}

void RequireCommentText(const QString& value) {
  // A trailing "-" would run into the closing "-->" that WriteStart adds, giving "--->".
  if (value.contains(QLatin1String("--")) || value.endsWith(u'-'))
    throw Exception(QStringLiteral("A comment cannot hold \"--\" or end with \"-\""));
}

// ---- Writer: UTF-8, no indentation, empty elements as <X/>, no recursion. ----

void EscapeInto(QString& out, const QString& raw, bool attribute) {
  for (QChar ch : XmlSafe(raw)) {
    switch (ch.unicode()) {
      case u'&': out += QLatin1String("&amp;"); break;
      case u'<': out += QLatin1String("&lt;"); break;
      case u'>': out += QLatin1String("&gt;"); break;
      // Escaped in text as well as in attributes, because a parser turns a literal carriage return
      // into a line feed when it reads the text back.
      case u'\r': out += QLatin1String("&#13;"); break;
      case u'"':
        if (attribute) out += QLatin1String("&quot;");
        else out += ch;
        break;
      // Parsers normalise a literal tab or line feed in an attribute value to a space, so both
      // need a character reference there. In element text they survive as they are.
      case u'\t':
        if (attribute) out += QLatin1String("&#9;");
        else out += ch;
        break;
      case u'\n':
        if (attribute) out += QLatin1String("&#10;");
        else out += ch;
        break;
      default: out += ch;
    }
  }
}

// A CDATA section cannot hold "]]>": split it there so that the value stays CDATA.
void CDataInto(QString& out, const QString& raw) {
  // Cleaning comes before the split: dropping a forbidden character from between "]]" and ">" can
  // itself form a "]]>". As an example of the split, "a]]>b" is written as
  // "<![CDATA[a]]]]><![CDATA[>b]]>", two sections that TextOf joins again.
  QString value = XmlSafe(raw);
  value.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
  out += QLatin1String("<![CDATA[");
  out += value;
  out += QLatin1String("]]>");
}

// Tells whether a child puts out any markup, which decides between "<X/>" and a start and end tag.
// A text node that is empty after cleaning counts as nothing, but an empty CDATA section counts,
// as its delimiters are written.
bool WritesSomething(const QDomNode& node) {
  switch (node.nodeType()) {
    case QDomNode::TextNode: return !XmlSafe(node.nodeValue()).isEmpty();
    case QDomNode::ElementNode:
    case QDomNode::CDATASectionNode:
    case QDomNode::CommentNode:
    case QDomNode::ProcessingInstructionNode: return true;
    // The reference has no markup of its own here; what counts is the content below it.
    case QDomNode::EntityReferenceNode:
      for (QDomNode c = node.firstChild(); !c.isNull(); c = c.nextSibling())
        if (WritesSomething(c)) return true;
      return false;
    default: return false;
  }
}

bool HasWrittenChildren(const QDomNode& node) {
  for (QDomNode c = node.firstChild(); !c.isNull(); c = c.nextSibling())
    if (WritesSomething(c)) return true;
  return false;
}

QString DeclarationFrom(const QDomProcessingInstruction& pi) {
  // Keep standalone as loaded; the rest is rewritten (the bytes are always UTF-8).
  static const QRegularExpression standalone(
      QStringLiteral("standalone\\s*=\\s*(['\"])(yes|no)\\1"));
  // The \1 requires the closing quote to match the opening one, and group 2 holds the bare yes or
  // no. So standalone='yes' comes out as standalone="yes".
  const auto match = standalone.match(pi.data());
  QString decl = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"");
  if (match.hasMatch()) decl += QStringLiteral(" standalone=\"%1\"").arg(match.captured(2));
  decl += QLatin1String("?>");
  return decl;
}

// Writes the start of node (or all of it for a leaf); true when its children follow.
bool WriteStart(QString& out, const QDomNode& node, bool withDeclaration) {
  // A true result sends Serialize to the first child, so it is given only when HasWrittenChildren
  // has found one.
  switch (node.nodeType()) {
    case QDomNode::DocumentNode: return HasWrittenChildren(node);
    case QDomNode::ElementNode: {
      const QDomElement e = node.toElement();
      out += u'<';
      out += e.tagName();
      const QDomNamedNodeMap attributes = e.attributes();
      // The DOM attribute map promises no order. Sorting by name makes the same tree give the same
      // bytes each time; the comparison is by character code, so "B" comes before "a".
      std::vector<QDomAttr> sorted;
      for (int i = 0; i < attributes.count(); ++i) sorted.push_back(attributes.item(i).toAttr());
      std::sort(sorted.begin(), sorted.end(),
                [](const QDomAttr& a, const QDomAttr& b) { return a.name() < b.name(); });
      for (const QDomAttr& a : sorted) {
        out += u' ';
        out += a.name();
        out += QLatin1String("=\"");
        EscapeInto(out, a.value(), true);
        out += u'"';
      }
      if (!HasWrittenChildren(node)) {
        out += QLatin1String("/>");
        return false;
      }
      out += u'>';
      return true;
    }
    case QDomNode::TextNode: EscapeInto(out, node.nodeValue(), false); return false;
    case QDomNode::CDATASectionNode: CDataInto(out, node.nodeValue()); return false;
    case QDomNode::CommentNode:
      out += QLatin1String("<!--");
      out += XmlSafe(node.nodeValue());
      out += QLatin1String("-->");
      return false;
    case QDomNode::ProcessingInstructionNode: {
      const QDomProcessingInstruction pi = node.toProcessingInstruction();
      // The DOM keeps the XML declaration as a processing instruction named "xml". It is written
      // only as a direct child of the document, and left out when a sub-tree is asked for without
      // declaration.
      if (pi.target().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0) {
        if (withDeclaration && pi.parentNode().isDocument()) out += DeclarationFrom(pi);
        return false;
      }
      out += QLatin1String("<?");
      out += pi.target();
      if (!pi.data().isEmpty()) {
        out += u' ';
        out += XmlSafe(pi.data());
      }
      out += QLatin1String("?>");
      return false;
    }
    case QDomNode::EntityReferenceNode: return HasWrittenChildren(node);
    default: return false;  // document type and the like: not written
  }
}

// Serialize calls this for each parent it climbs back to. The document and entity references
// opened no tag, so they get none here.
void WriteEnd(QString& out, const QDomNode& node) {
  if (node.isElement()) {
    out += QLatin1String("</");
    out += node.toElement().tagName();
    out += u'>';
  }
}

}  // namespace

void RequireName(const QString& name) {
  // IsXmlName has to come first: it keeps characters such as "<" and ">" out of the markup that
  // ParsesAsName builds from the name.
  if (!IsXmlName(name) || !ParsesAsName(name)) throw Exception(QStringLiteral("\"%1\" is not a valid XML name").arg(name));
}

// Walks the tree with a loop instead of recursion, so depth costs no stack. For <a><b/>t</a> it
// opens a, writes b, moves on to t, finds no further sibling, climbs to a, closes it and stops
// because a is top.
QByteArray Serialize(const QDomNode& top, bool withDeclaration) {
  QString out;
  if (top.isNull()) return {};
  QDomNode n = top;
  for (;;) {
    if (WriteStart(out, n, withDeclaration)) {
      n = n.firstChild();
      continue;
    }
    for (;;) {
      // Tested before the sibling step, so that writing a sub-tree does not run on into the
      // siblings of top.
      if (n == top) return out.toUtf8();
      QDomNode next = n.nextSibling();
      if (!next.isNull()) {
        n = next;
        break;
      }
      n = n.parentNode();
      WriteEnd(out, n);
    }
  }
}

namespace {

// Nesting check before the tree is built; other faults are left to the DOM parser.
void CheckDepth(const QByteArray& text) {
  QXmlStreamReader reader(text);
  int depth = 0;
  // atEnd() also becomes true on a parse error, so malformed text leaves the loop without an
  // exception and setContent in Parse reports it.
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      // The root element is level 1: 256 nested elements pass and the 257th raises.
      if (++depth > TXMLModule::MaxDepth)
        throw Exception(QStringLiteral("The XML text is nested deeper than %1 levels (line %2, column %3)")
                            .arg(TXMLModule::MaxDepth)
                            .arg(reader.lineNumber())
                            .arg(reader.columnNumber()));
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
}

}  // namespace

TXMLModule::TXMLModule() = default;

TXMLModule::TXMLModule(const QString& rootName) {
  WithPrefix(Prefix("Create"), [&] {
    RequireName(rootName);
    // This node is what makes Serialize write a declaration, and it has to be appended before the
    // root element to stand in front of it.
    Document.appendChild(Document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    CurrentNode = Document.appendChild(Document.createElement(rootName));
  });
}

TXMLModule::~TXMLModule() = default;

void TXMLModule::Parse(const QByteArray& text) {
  if (text.size() > MaxInputBytes)
    throw Exception(QStringLiteral("The XML text is larger than %1 MiB").arg(MaxInputBytes >> 20));
  CheckDepth(text);
  // Parsing goes into a local document, so a failure leaves the present document and cursor as
  // they were.
  QDomDocument parsed;
  QString message;
  int line = 0, column = 0;
  // The false turns namespace processing off: an element p:x keeps "p:x" as its node name, and
  // searches have to use that full name.
  if (!parsed.setContent(text, false, &message, &line, &column))
    throw Exception(QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column));
  Document = parsed;
  // The cursor has to move along with the document, or it would still point into the tree just
  // replaced.
  CurrentNode = Document.documentElement();
}

void TXMLModule::LoadFromFile(const QString& fileName) {
  WithPrefix(Prefix("LoadFromFile"), [&] {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
      throw Exception(QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, file.errorString()));
    if (file.size() > MaxInputBytes)
      throw Exception(QStringLiteral("The XML text is larger than %1 MiB").arg(MaxInputBytes >> 20));
    // Asking for the cap at once would allocate 64 MiB for every small file: the size it
    // has first, then what a growing file or a pipe still holds, up to one byte past the cap.
    QByteArray bytes = file.read(std::min<qint64>(file.size(), MaxInputBytes) + 1);
    // A file that reports size 0 yields at most one byte from the first read; this one fetches the
    // rest. Together they stop at one byte past the cap, enough for Parse to see that the text is
    // too large.
    if (bytes.size() <= MaxInputBytes && !file.atEnd() && file.error() == QFileDevice::NoError)
      bytes += file.read(MaxInputBytes + 1 - bytes.size());
    // Checked before parsing, so that a read that broke off is reported as such and not as
    // malformed XML.
    if (file.error() != QFileDevice::NoError)
      throw Exception(QStringLiteral("Cannot read file \"%1\": %2").arg(fileName, file.errorString()));
    Parse(bytes);
  });
}

void TXMLModule::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(Prefix("LoadFromBuffer"), [&] { Parse(text); });
}

void TXMLModule::SaveToFile(const QString& fileName) const {
  WithPrefix(Prefix("SaveToFile"), [&] {
    const QByteArray bytes = Serialize(Document, true);
    QSaveFile file(fileName);
    // commit() is reached only when all bytes were written. If any step fails, QSaveFile drops its
    // temporary file and an existing file keeps its content.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
      throw Exception(QStringLiteral("Cannot write file \"%1\": %2").arg(fileName, file.errorString()));
  });
}

QByteArray TXMLModule::SaveToBuffer() const {
  return WithPrefix(Prefix("SaveToBuffer"), [&] { return Serialize(Document, true); });
}

QByteArray TXMLModule::GetCurrentNodeXML() const {
  // Serialize gives empty bytes for a null node, so without this check a missing cursor would look
  // like empty output.
  RequireCursor();
  return Serialize(CurrentNode, false);
}

QByteArray TXMLModule::GetCurrentNodeXMLWithHeader() const {
  return QByteArray(XMLHeader) + GetCurrentNodeXML();
}

void TXMLModule::RequireCursor() const {
  if (CurrentNode.isNull()) throw Exception(QStringLiteral("No current node"));
}

void TXMLModule::GotoRootNode() {
  // Without a root element this leaves the cursor null, even if it stood on the document node
  // before.
  WithPrefix(Prefix("GotoRootNode"), [&] { CurrentNode = Document.documentElement(); });
}

void TXMLModule::GotoParentNode() {
  WithPrefix(Prefix("GotoParentNode"), [&] {
    RequireCursor();
    // The document node has no parent: the cursor stays on it.
    const QDomNode parent = CurrentNode.parentNode();
    if (!parent.isNull()) CurrentNode = parent;
  });
}

// Looks at direct children of every kind, so an empty name can land on a comment or a text node.
// Without a match the cursor does not move.
bool TXMLModule::GetFirstChildNode(const QString& name) {
  return WithPrefix(Prefix("GetFirstChildNode"), [&] {
    if (CurrentNode.isNull()) return false;
    for (QDomNode c = CurrentNode.firstChild(); !c.isNull(); c = c.nextSibling()) {
      if (name.isEmpty() || SameText(c.nodeName(), name)) {
        CurrentNode = c;
        return true;
      }
    }
    return false;
  });
}

bool TXMLModule::GetLastChildNode(const QString& name) {
  return WithPrefix(Prefix("GetLastChildNode"), [&] {
    if (CurrentNode.isNull()) return false;
    for (QDomNode c = CurrentNode.lastChild(); !c.isNull(); c = c.previousSibling()) {
      if (name.isEmpty() || SameText(c.nodeName(), name)) {
        CurrentNode = c;
        return true;
      }
    }
    return false;
  });
}

// Unlike the first and last child searches, this one moves the cursor even when it fails: from A
// in A, B, C, a search for X returns false with the cursor on C.
bool TXMLModule::GetNextChildNode(const QString& name) {
  return WithPrefix(Prefix("GetNextChildNode"), [&] {
    if (CurrentNode.isNull()) return false;
    for (;;) {
      const QDomNode next = CurrentNode.nextSibling();
      if (next.isNull()) return false;  // the cursor stays on the last sibling reached
      CurrentNode = next;
      if (name.isEmpty() || SameText(next.nodeName(), name)) return true;
    }
  });
}

// Goes down one level for each part of the path and leaves the cursor on the deepest level
// reached. With only A/B present, "A/B/C" returns false with the cursor on B, which
// SetOrAddNodeText builds on. An empty part matches the first child of any kind, and a trailing
// slash is ignored.
bool TXMLModule::GotoNode(const QString& path, bool fromRoot) {
  return WithPrefix(Prefix("GotoNode"), [&] {
    if (fromRoot) GotoRootNode();
    QString rest = path;
    for (;;) {
      const qsizetype slash = rest.indexOf(u'/');
      const QString level = slash < 0 ? rest : rest.left(slash);
      rest = slash < 0 ? QString() : rest.mid(slash + 1);
      // Takes the first match at each level and does not go back: if the first A has no B, a
      // second A that has one is not tried.
      if (!GetFirstChildNode(level)) return false;
      if (rest.isEmpty()) return true;
    }
  });
}

QString TXMLModule::TextOf(const QDomNode& node) const {
  if (!node.isElement()) return node.nodeValue();
  QString text;
  for (QDomNode c = node.firstChild(); !c.isNull(); c = c.nextSibling()) {
    if (!IsTextLike(c)) throw Exception(kNotSingleText);
    text += c.nodeValue();
  }
  return text;
}

// The node is passed by value, but a QDomNode is a handle to shared data, so the change reaches
// the tree.
void TXMLModule::SetTextOf(QDomNode node, const QString& raw) {
  const QString value = XmlSafe(raw);
  if (!node.isElement()) {
    switch (node.nodeType()) {
      case QDomNode::TextNode:
      case QDomNode::CDATASectionNode: break;
      // Checks the cleaned value, since removing a character can bring two hyphens together.
      case QDomNode::CommentNode: RequireCommentText(value); break;
      case QDomNode::ProcessingInstructionNode:
        if (value.contains(QLatin1String("?>")))
          throw Exception(QStringLiteral("A processing instruction cannot hold \"?>\""));
        break;
      default: throw Exception(QStringLiteral("This node holds no text"));
    }
    node.setNodeValue(value);
    return;
  }
  QDomNode first = node.firstChild();
  if (first.isNull()) {
    node.appendChild(Document.createTextNode(value));
    return;
  }
  // All children are checked before any is removed, so an element with mixed content raises and
  // stays unchanged.
  for (QDomNode c = first; !c.isNull(); c = c.nextSibling())
    if (!IsTextLike(c)) throw Exception(kNotSingleText);
  // One node of the first child's kind replaces the run, so CDATA stays CDATA.
  while (!first.nextSibling().isNull()) node.removeChild(first.nextSibling());
  // A CDATA "a" followed by a text "b" ends as one CDATA node with the new value.
  first.setNodeValue(value);
}

// A missing path gives an empty string, the same as an empty element, and the cursor stays where
// the search stopped. backToParent applies only after a hit and goes up one level: "A/B" ends on
// A, not on the starting node.
QString TXMLModule::GetNodeText(const QString& path, bool fromRoot, bool backToParent) {
  return WithPrefix(Prefix("GetNodeText"), [&] {
    QString text;
    if (GotoNode(path, fromRoot)) {
      text = TextOf(CurrentNode);
      if (backToParent) GotoParentNode();
    }
    return text;
  });
}

void TXMLModule::SetNodeText(const QString& path, const QString& value, bool fromRoot) {
  WithPrefix(Prefix("SetNodeText"), [&] {
    // A missing path changes no text and raises nothing, though the search may have moved the
    // cursor.
    if (GotoNode(path, fromRoot)) SetTextOf(CurrentNode, value);
  });
}

void TXMLModule::SetOrAddNodeText(const QString& path, const QString& name, bool fromRoot,
                                  bool asCDATA, const QString& value) {
  WithPrefix(Prefix("SetOrAddNodeText"), [&] {
    // When the search fails, the new element goes under the node where it stopped. For path "A/B"
    // and name "B" with only A present, B is added to A; if A is missing too, B lands directly
    // under the starting node. The cursor ends on the node found, or on the parent of the one
    // added.
    if (GotoNode(path, fromRoot))
      SetTextOf(CurrentNode, value);
    else if (asCDATA)
      AddCDATANode(name, value);
    else
      AddTextNode(name, value);
  });
}

QDomElement TXMLModule::NewElement(const QString& name) {
  RequireName(name);
  return Document.createElement(name);
}

// Every addition of a child node under the cursor passes through here. The document node takes one
// root element and no text, but comments may stand beside the root.
void TXMLModule::AppendChild(const QDomNode& child) {
  RequireCursor();
  const bool onDocument = CurrentNode.isDocument();
  if (onDocument) {
    if (child.isElement() && !Document.documentElement().isNull())
      throw Exception(QStringLiteral("The document already has a root element"));
    if (IsTextLike(child))
      throw Exception(QStringLiteral("Text cannot stand outside the root element"));
  } else if (!CurrentNode.isElement()) {
    throw Exception(QStringLiteral("Node \"%1\" cannot hold children").arg(CurrentNode.nodeName()));
  }
  // The DOM signals a refused insertion with a null node instead of an exception.
  if (CurrentNode.appendChild(child).isNull())
    throw Exception(QStringLiteral("The node could not be added"));
}

void TXMLModule::AddTextNode(const QString& name, const QString& value) {
  WithPrefix(Prefix("AddTextNode"), [&] {
    RequireCursor();
    QDomElement e = NewElement(name);
    e.appendChild(Document.createTextNode(XmlSafe(value)));
    // Attached last, when the element is complete, so a bad name or a refused position leaves the
    // tree unchanged.
    AppendChild(e);
  });
}

void TXMLModule::AddCDATANode(const QString& name, const QString& value) {
  WithPrefix(Prefix("AddCDATANode"), [&] {
    RequireCursor();
    QDomElement e = NewElement(name);
    // Even an empty value is written, as <X><![CDATA[]]></X>, where AddTextNode would give <X/>.
    e.appendChild(Document.createCDATASection(XmlSafe(value)));
    AppendChild(e);
  });
}

void TXMLModule::AddNode(int nodeType, const QString& name, const QString& value) {
  WithPrefix(Prefix("AddNode"), [&] {
    RequireCursor();
    switch (nodeType) {
      case ELEMENT_NODE: AppendChild(NewElement(name)); break;
      case ATTRIBUTE_NODE:
        if (!CurrentNode.isElement())
          throw Exception(QStringLiteral("Only an element can hold attributes"));
        RequireName(name);
        // toElement() returns a handle to the same node, so the attribute lands in the tree; one
        // that already has this name gets the new value.
        CurrentNode.toElement().setAttribute(name, XmlSafe(value));
        break;
      case TEXT_NODE: AppendChild(Document.createTextNode(XmlSafe(value))); break;
      case CDATA_SECTION_NODE: AppendChild(Document.createCDATASection(XmlSafe(value))); break;
      case COMMENT_NODE: {
        const QString text = XmlSafe(value);
        RequireCommentText(text);
        AppendChild(Document.createComment(text));
        break;
      }
      default: throw Exception(QStringLiteral("Node type %1 cannot be added").arg(nodeType));
    }
  });
}
