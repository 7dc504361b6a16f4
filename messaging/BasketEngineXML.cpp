/*
 * Collects a command with its parameters and renders them as an XML document. Names and Values
 * grow and are cleared together, which keeps their indexes paired. Rendering leaves the collected
 * data unchanged, so SaveToXML can be called again, also after more parameters were added.
 */
#include "messaging/BasketEngineXML.h"

#include "foundation/Exception.h"
#include "foundation/HVKStrings.h"
#include "foundation/XMLModule.h"

TBasketEngineCommand::TBasketEngineCommand(bool request) : Request(request) {}

TBasketEngineCommand::~TBasketEngineCommand() = default;

void TBasketEngineCommand::SetCommand(const QString& command) { Command = command; }

// A repeated name is dropped silently; replacing a value takes ClearParams and adding the
// parameters anew. ClearParams keeps the command.
void TBasketEngineCommand::AddParam(const QString& name, const QString& value) {
  for (const QString& known : Names)
    if (SameText(known, name)) return;
  Names.append(name);
  Values.append(value);
}

void TBasketEngineCommand::ClearParams() {
  Names.clear();
  Values.clear();
}

// Both checks raise before the first node is added, so a rejected call leaves the caller's
// document as it was.
void TBasketEngineCommand::WriteToXMLDocument(QDomDocument& document) {
  if (!document.documentElement().isNull())
    throw Exception(QStringLiteral("The document already has a root element"));
  // Every name is checked before the document changes: QDom takes any text as a name.
  for (const QString& name : Names) RequireName(name);
  QDomElement root = document.createElement(QStringLiteral("BasketEngine"));
  document.appendChild(root);
  QDomElement parent = root;
  if (Request) parent = root.appendChild(document.createElement(QStringLiteral("Request"))).toElement();
  QDomElement command = document.createElement(QStringLiteral("Command"));
  // A text node, so the writer escapes markup characters in the command.
  command.appendChild(document.createTextNode(Command));
  parent.appendChild(command);
  // Without parameters the ParamList element is left out, not written empty.
  if (Names.isEmpty()) return;
  QDomElement list = parent.appendChild(document.createElement(QStringLiteral("ParamList"))).toElement();
  for (qsizetype i = 0; i < Names.size(); ++i) {
    QDomElement param = document.createElement(Names[i]);
    // The writer puts the value out in UTF-8 and splits the section at "]]>".
    param.appendChild(document.createCDATASection(Values[i]));
    list.appendChild(param);
  }
}

QByteArray TBasketEngineCommand::SaveToXML() {
  QDomDocument document;
  // Appended first so that it precedes the root. It is no element, so the check for an existing
  // root still passes.
  document.appendChild(document.createProcessingInstruction(
      QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
  WriteToXMLDocument(document);
  return Serialize(document, true);
}
