#pragma once
// Records of the ZDoc XML parts and the package passwords.
//
// The passwords are kept here and nowhere else: tests and any stand-in server that opens
// packages read them from this header. Neither text is ever changed once packages are out:
// the document and collect servers open packages with them.
#include <QLatin1String>
#include <QString>

#include "foundation/Headers.h"

#include <QDomNode>

class TXMLModule;

// One variable of "variable.xml".
struct TVarProperty {
  QString Name;
  QString Type;
  QString Value;
  QString Need;
};

// One comment of "comment.xml".
struct TCommProperty {
  QString Date;
  QString User;
  QString Value;
};

// One entry of "documents.xml".
struct TZDocProperty {
  QString Docid;
};

// Password of packages made in partner mode.
inline constexpr QLatin1String ZDocPartnerPassword("w$9k!eLm");
// The fixed 12-character half of the password of other packages; the program-wide
// ProductName is put in front of it at run time.
inline constexpr QLatin1String ZDocPasswordKey("Hq4&Zt8#Lm2x");

// The password of an encrypted package.
inline QString ZDocPassword(bool partner) {
  return partner ? QString(ZDocPartnerPassword) : QString(ProductName) + ZDocPasswordKey;
}

// File names of the parts.
inline constexpr QLatin1String ZDocDocumentsXml("documents.xml");
inline constexpr QLatin1String ZDocPropertyXml("document.xml");
inline constexpr QLatin1String ZDocIndexXml("index.xml");
inline constexpr QLatin1String ZDocTraceXml("trace.xml");
inline constexpr QLatin1String ZDocVariableXml("variable.xml");
inline constexpr QLatin1String ZDocCommentXml("comment.xml");

// Shared by the part constructors: loads part from fileName when that file exists, and
// gives a loaded document that had no XML declaration one, so that every part is saved
// with it.
void LoadZDocPart(TXMLModule& part, const QString& fileName);

// The index-th child element (from 0) of parent named name (ASCII case ignored), counting only
// children of that name; a null node when there are fewer.
QDomNode ZDocNthChild(const QDomNode& parent, const QString& name, int index);
// The number of child elements of parent named name (ASCII case ignored).
int ZDocChildCount(const QDomNode& parent, const QString& name);
