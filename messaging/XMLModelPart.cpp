/*
 * Gives configuration parts typed access to their child elements, which are stored as text and
 * converted at each read or write. Numbers and booleans are read through ReadText and written
 * through WriteText, so the handling of absent elements sits in one place. Reading moves the
 * part's cursor, so code that depends on the cursor must set it again afterwards. LoadModelParts
 * divides a larger document among parts, each of which then works on its own copy.
 */
#include "messaging/XMLModelPart.h"

#include <QLocale>

#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "foundation/HVKConversion.h"
#include "messaging/XMLConfigServerCommon.h"

QString ModelPrefix(const char* className, const char* operation) {
  return QStringLiteral("[%1.%2]..").arg(QLatin1String(className), QLatin1String(operation));
}

bool ParseDecimalInteger(const QString& text, int* value) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
  // Catches empty text and a lone sign, which the digit loop would let through for want of
  // anything to check.
  if (i == t.size()) return false;
  for (qsizetype j = i; j < t.size(); ++j)
    if (t[j] < u'0' || t[j] > u'9') return false;
  bool ok = false;
  // Only the range is still open here: "+42" gives 42, while "2147483648" passes the digit check
  // but overflows. The caller's value is written on success only.
  const int parsed = t.toInt(&ok);
  if (ok) *value = parsed;
  return ok;
}

TXMLModelPart::TXMLModelPart(const char* className, const QString& rootName)
    : TXMLModule(rootName), ClassName(className), RootName_(rootName) {}

QString TXMLModelPart::Prefix(const char* operation) const {
  return ModelPrefix(ClassName, operation);
}

QByteArray TXMLModelPart::RootXML() {
  GotoRootNode();
  return GetCurrentNodeXML();
}

QString TXMLModelPart::ReadText(const QString& element, const QString& absent) {
  // Tests for presence separately, so an element that exists but is empty gives its empty text and
  // not the absent value.
  if (!GotoNode(element, true)) return absent;
  return GetNodeText(element, true, false);
}

bool TXMLModelPart::ReadBool(const QString& element) {
  return HVKStrToBool(ReadText(element, QString()));
}

int TXMLModelPart::ReadInt(const QString& element, int absent) {
  int value = absent;
  // An absent element arrives as empty text, which fails to parse, so missing, empty and malformed
  // values all end as absent.
  return ParseDecimalInteger(ReadText(element, QString()), &value) ? value : absent;
}

double TXMLModelPart::ReadReal(const QString& element, double absent) {
  // "," or "." as decimal separator, whatever the locale that wrote it.
  const QString text = ReadText(element, QString());
  try {
    return HVKStrToFloat(text);
  } catch (const Exception&) {
    return absent;
  }
}

const QStringList& TXMLModelPart::ReadList(const QString& element, const QStringList& absent) {
  // The returned reference is to List_, which the next ReadList or WriteList overwrites; a caller
  // who needs the values longer must copy them.
  List_ = GotoNode(element, true) ? ParseCommaText(GetNodeText(element, true, false)) : absent;
  return List_;
}

void TXMLModelPart::WriteText(const QString& element, const QString& value, bool asCDATA) {
  // The element name serves as both path and leaf because a part's values sit directly under its
  // root.
  SetOrAddNodeText(element, element, true, asCDATA, value);
}

void TXMLModelPart::WriteBool(const QString& element, bool value, bool asCDATA) {
  WriteText(element, HVKBoolToStr(value), asCDATA);
}

void TXMLModelPart::WriteInt(const QString& element, int value) {
  WriteText(element, QString::number(value));
}

void TXMLModelPart::WriteReal(const QString& element, double value) {
  // Shortest form with "." ("90", "92.5"), so that any locale reads it back.
  WriteText(element, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

void TXMLModelPart::WriteList(const QString& element, const QStringList& values) {
  List_ = values;
  WriteText(element, CommaText(values));
}

void LoadModelParts(TXMLModule& document, const QString& base,
                    std::initializer_list<TXMLModelPart*> parts) {
  for (TXMLModelPart* part : parts) {
    // Base "CustomEditor" and root "Combo" give "CustomEditor/Combo"; an empty base gives "Combo",
    // without a leading slash.
    const QString path = base.isEmpty() ? part->RootName() : base + u'/' + part->RootName();
    if (document.GotoNode(path, true))
      part->LoadFromBuffer(GetStringWithHeader(document.GetCurrentNodeXML()));
  }
}
