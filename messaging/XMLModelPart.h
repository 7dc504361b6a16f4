#pragma once
// One part of a configuration model: an XML document whose root is the part's element, with
// its values as child elements of that root, read and written by their leaf name walked
// from the root (names compared without regard to ASCII case).
//
// Reading gives the element's text, or the caller's value for an absent element. Writing
// sets an existing element's text or appends a new element holding the value, as a CDATA
// section unless told otherwise. Failures read "[Class.Operation]..message".
//
// A part whose elements the program never reads is a plain TXMLModelPart, or a thin named
// subclass of it: it is loaded, held and saved again, never interpreted.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <initializer_list>

#include "foundation/XMLModule.h"

class TXMLModelPart : public TXMLModule {
public:
  TXMLModelPart(const char* className, const QString& rootName);

  // The name of the part's element.
  const QString& RootName() const { return RootName_; }
  // The part's root element and its sub-tree (the cursor goes to the root).
  QByteArray RootXML();
  // The part's value list (the last list read or written).
  const QStringList& List() const { return List_; }

protected:
  // "[Class.operation].."
  QString Prefix(const char* operation) const;
  QString ReadText(const QString& element, const QString& absent = QString());
  // True for "1", "yes", "oui", "true" after trimming, in any case; false when absent.
  bool ReadBool(const QString& element);
  // An optional sign and decimal digits after trimming; `absent` otherwise.
  int ReadInt(const QString& element, int absent);
  double ReadReal(const QString& element, double absent);
  // The element's comma text as a list (kept in List_), `absent` when the element is absent.
  const QStringList& ReadList(const QString& element, const QStringList& absent);
  void WriteText(const QString& element, const QString& value, bool asCDATA = true);
  // "true" or "false".
  void WriteBool(const QString& element, bool value, bool asCDATA = true);
  void WriteInt(const QString& element, int value);
  void WriteReal(const QString& element, double value);
  // The list's comma text.
  void WriteList(const QString& element, const QStringList& values);

  QStringList List_;

private:
  const char* ClassName;
  QString RootName_;
};

// An optional sign and decimal digits, blanks around allowed.
bool ParseDecimalInteger(const QString& text, int* value);

// "[Class.Operation].."
QString ModelPrefix(const char* className, const char* operation);

// Loads each part from the element at base/<part's root> (just <part's root> when base is
// empty), walked from the document's root, in the order given: the element's XML behind
// the declaration line replaces the part's document. A part whose element is absent keeps
// its content.
void LoadModelParts(TXMLModule& document, const QString& base,
                    std::initializer_list<TXMLModelPart*> parts);
