#pragma once
// One XML document with a cursor, the current node, through which every read and write
// goes. Every XML model of the program derives from it and relies on where each
// operation leaves the cursor, also after a failed search.
//
// Names and paths and node values are QString; XML handed over as a whole is UTF-8 bytes.
// Element names are compared with ASCII letters folded and every other character exact.
#include <QByteArray>
#include <QDomDocument>
#include <QDomNode>
#include <QString>

// The writer under every document: UTF-8, no indentation, empty elements as <X/>, CDATA
// split at "]]>", characters XML 1.0 forbids left out. The declaration is written (as
// XMLHeader, keeping standalone) only when withDeclaration is set and the document holds
// an "xml" processing instruction.
QByteArray Serialize(const QDomNode& node, bool withDeclaration);
// Raises "\"<name>\" is not a valid XML name" unless name is an element or attribute name
// that the writer may put out and our parser reads back (the DOM itself accepts any text).
void RequireName(const QString& name);

class TXMLModule {
public:
  // Node kinds of AddNode, numbered as the DOM numbers them.
  static constexpr int ELEMENT_NODE = 1;
  static constexpr int ATTRIBUTE_NODE = 2;
  static constexpr int TEXT_NODE = 3;
  static constexpr int CDATA_SECTION_NODE = 4;
  static constexpr int COMMENT_NODE = 8;

  // Caps on untrusted input.
  static constexpr qsizetype MaxInputBytes = 64 * 1024 * 1024;
  static constexpr int MaxDepth = 256;

  // The declaration written in front of GetCurrentNodeXMLWithHeader.
  static constexpr const char* XMLHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

  // An empty document without cursor.
  TXMLModule();
  // A document with declaration and a root element of that name; the cursor is on it.
  explicit TXMLModule(const QString& rootName);
  virtual ~TXMLModule();

  TXMLModule(const TXMLModule&) = delete;
  TXMLModule& operator=(const TXMLModule&) = delete;

  // Storage. Loading replaces the document and puts the cursor on the document element.
  void LoadFromFile(const QString& fileName);
  void LoadFromBuffer(const QByteArray& text);
  // Writes exactly the bytes of SaveToBuffer, through a temporary name and a rename.
  void SaveToFile(const QString& fileName) const;
  // The whole document as UTF-8 (empty for an empty document).
  QByteArray SaveToBuffer() const;
  // The markup of the current node and its sub-tree, without declaration.
  QByteArray GetCurrentNodeXML() const;
  // XMLHeader directly followed by GetCurrentNodeXML.
  QByteArray GetCurrentNodeXMLWithHeader() const;

  // Cursor moves.
  void GotoRootNode();
  void GotoParentNode();
  bool GetFirstChildNode(const QString& name);
  bool GetLastChildNode(const QString& name);
  bool GetNextChildNode(const QString& name);
  bool GotoNode(const QString& path, bool fromRoot);

  // Values.
  QString GetNodeText(const QString& path, bool fromRoot, bool backToParent);
  void SetNodeText(const QString& path, const QString& value, bool fromRoot);
  void SetOrAddNodeText(const QString& path, const QString& name, bool fromRoot, bool asCDATA,
                        const QString& value);
  void AddTextNode(const QString& name, const QString& value);
  void AddCDATANode(const QString& name, const QString& value);
  void AddNode(int nodeType, const QString& name, const QString& value);

  // Direct access for derived models and tests.
  const QDomDocument& GetDocument() const { return Document; }
  const QDomNode& GetCurrentNode() const { return CurrentNode; }

protected:
  QDomDocument Document;
  QDomNode CurrentNode;

  // The text of a node by the text rule: for an element, its text and CDATA children
  // together (empty without children); raises when it holds anything else.
  QString TextOf(const QDomNode& node) const;

private:
  void Parse(const QByteArray& text);
  void RequireCursor() const;
  void SetTextOf(QDomNode node, const QString& value);
  QDomElement NewElement(const QString& name);
  void AppendChild(const QDomNode& child);
};
