#pragma once
// The command document for the server-side basket engine, carried in a ZDoc package as
// "basket.xml":
//   <?xml version="1.0" encoding="UTF-8"?><BasketEngine><Request><Command>Insert</Command>
//   <ParamList><Docid><![CDATA[...]]></Docid>...</ParamList></Request></BasketEngine>
// (without Request when the request flag is off). Written on a plain QDomDocument by the
// XML module's writer; failures of the document (a parameter name that is no XML name)
// reach the caller unchanged.
#include <QByteArray>
#include <QDomDocument>
#include <QString>
#include <QStringList>

class TBasketEngineCommand {
public:
  explicit TBasketEngineCommand(bool request);
  ~TBasketEngineCommand();
  TBasketEngineCommand(const TBasketEngineCommand&) = delete;
  TBasketEngineCommand& operator=(const TBasketEngineCommand&) = delete;

  void SetCommand(const QString& command);
  // Appends unless a parameter of that name (ASCII case ignored) is there: the first value
  // given for a name stays.
  void AddParam(const QString& name, const QString& value);
  void ClearParams();

  // Appends BasketEngine and its content to a document without document element.
  void WriteToXMLDocument(QDomDocument& document);
  // The declaration line directly followed by BasketEngine, as UTF-8 bytes; never empty.
  // Callers write the bytes as they are.
  QByteArray SaveToXML();

private:
  QString Command;
  QStringList Names;   // in insertion order; Values[i] belongs to Names[i]
  QStringList Values;
  bool Request;
};
