/*
 * Builds request documents and reads the answers to them. A request gets its Request element on
 * construction, and SetField then writes values below it; an answer must be loaded before GetField
 * can find anything by its path from the root. Derived messages pass their own class name and
 * operation to these helpers, so a failure names the setter or getter that was called.
 */
#include "messaging/XMLMessage.h"

#include "foundation/Exception.h"

QString MessagePrefix(const char* className, const char* operation) {
  return QStringLiteral("[%1.%2]..").arg(QLatin1String(className), QLatin1String(operation));
}

TXMLRequestMessage::TXMLRequestMessage(const QString& rootName) : TXMLModule(rootName) {
  WithPrefix(MessagePrefix("TXMLRequestMessage", "Create"), [&] {
    AddNode(ELEMENT_NODE, XMLMessagePath::Request, QString());
    GotoRootNode();
  });
}

void TXMLRequestMessage::SetField(const char* className, const char* operation,
                                  const QString& path, const QString& leaf, const QString& value,
                                  bool asCDATA) {
  // The path finds an existing element and the leaf names the one to add, so both must end in the
  // same name, as Request/Command and Command do.
  WithPrefix(MessagePrefix(className, operation),
             [&] { SetOrAddNodeText(path, leaf, true, asCDATA, value); });
}

void TXMLRequestMessage::SetCommand(const QString& text) {
  SetField("TXMLRequestMessage", "SetCommand", XMLMessagePath::Command,
           XMLMessagePath::CommandLeaf, text);
}

void TXMLRequestMessage::SetFileName(const QString& text) {
  SetField("TXMLRequestMessage", "SetFileName", XMLMessagePath::FileName,
           XMLMessagePath::FileNameLeaf, text);
}

TXMLResponseMessage::TXMLResponseMessage(const QString& rootName) : TXMLModule(rootName) {}

QString TXMLResponseMessage::GetField(const char* className, const char* operation,
                                      const QString& path) {
  return WithPrefix(MessagePrefix(className, operation),
                    [&] { return GetNodeText(path, true, false); });
}

QString TXMLResponseMessage::GetStatus() {
  return GetField("TXMLResponseMessage", "GetStatus", XMLMessagePath::Status);
}

QString TXMLResponseMessage::GetMessage() {
  return GetField("TXMLResponseMessage", "GetMessage", XMLMessagePath::Message);
}

int32_t TXMLResponseMessage::GetErrorCode() {
  return WithPrefix(MessagePrefix("TXMLResponseMessage", "GetErrorCode"), [&] {
    const QString text = GetNodeText(XMLMessagePath::ErrorCode, true, false);
    bool ok = false;
    // Base 10 is fixed, so "17" gives 17 but "0x11" gives 0, as does "3000000000", which does not
    // fit an int. A caller cannot tell a missing code from a real 0.
    const int value = text.toInt(&ok, 10);
    return ok ? int32_t(value) : int32_t(0);
  });
}

void TXMLResponseMessage::AddRequestInResponse(const QByteArray& text) {
  WithPrefix(MessagePrefix("TXMLResponseMessage", "AddRequestInResponse"), [&] {
    // Loading comes first because it replaces the document and would discard a Response added
    // earlier.
    LoadFromBuffer(text);
    GotoRootNode();
    AddNode(ELEMENT_NODE, XMLMessagePath::Response, QString());
    // The lookup starts again from the root, which is what makes an answer's own Response win over
    // the empty one appended behind it.
    GotoNode(XMLMessagePath::Response, true);
  });
}
