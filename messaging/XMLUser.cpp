/*
 * Turns a user's fields into text elements of six part documents and fills those parts from one
 * received document. Each setter converts its value to text and writes it under a fixed element
 * name, with the part's prefix for that operation on errors. Defaults go through the same setters,
 * so a default is stored in the same form as a value set by a caller. The user object holds no
 * fields of its own beside the parts: it passes defaults and loading on to them.
 */
#include "messaging/XMLUser.h"

#include "foundation/Clock.h"
#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "foundation/FormatDateTime.h"
#include "foundation/HVKCrypt.h"

namespace {
// In this pattern mm is the month and nn the minutes, so 5 March 2024, 14:07:09 becomes
// "2024-03-05 14:07:09". The text carries neither milliseconds nor a time zone.
QString DateText(const QDateTime& value) {
  return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), value);
}
}  // namespace

// Getters return the body's value and setters ignore it, so one macro serves both. Prefix is
// looked up in the class whose method uses the macro, which limits it to methods of the parts.
// Commas in the body do no harm as long as they stand inside the parentheses of its call.
#define QP_PART_OP(op, body) WithPrefix(Prefix(op), [&] { return body; })

// ---- Information ----

TXMLUserInformation::TXMLUserInformation()
    : TXMLModelPart("TXMLUserInformation", QStringLiteral("Information")) {}

void TXMLUserInformation::SetLogin(const QString& v) { QP_PART_OP("SetLogin", WriteText("Login", v)); }
void TXMLUserInformation::SetLastName(const QString& v) {
  QP_PART_OP("SetLastName", WriteText("LastName", v));
}
void TXMLUserInformation::SetFirstName(const QString& v) {
  QP_PART_OP("SetFirstName", WriteText("FirstName", v));
}
void TXMLUserInformation::SetEmail(const QString& v) { QP_PART_OP("SetEmail", WriteText("Email", v)); }
void TXMLUserInformation::SetDateExpiration(const QString& v) {
  QP_PART_OP("SetDateExpiration", WriteText("DateExpiration", v));
}
void TXMLUserInformation::SetDescription(const QString& v) {
  QP_PART_OP("SetDescription", WriteText("Description", v));
}
void TXMLUserInformation::SetPicture(const QString& v) {
  QP_PART_OP("SetPicture", WriteText("Picture", v));
}
QString TXMLUserInformation::GetEmail() { return QP_PART_OP("GetEmail", ReadText("Email")); }
QString TXMLUserInformation::GetFirstName() {
  return QP_PART_OP("GetFirstName", ReadText("FirstName"));
}
QString TXMLUserInformation::GetLastName() { return QP_PART_OP("GetLastName", ReadText("LastName")); }

void TXMLUserInformation::SetDefaultValue() {
  WithPrefix(Prefix("SetDefaultValue"), [&] {
    SetLogin(QString());
    SetLastName(QString());
    SetFirstName(QString());
    SetEmail(QString());
    SetDateExpiration(QString());
    SetDescription(QString());
    SetPicture(QString());
  });
}

// ---- Authentication ----

TXMLUserAuthentication::TXMLUserAuthentication()
    : TXMLModelPart("TXMLUserAuthentication", QStringLiteral("Authentication")) {}

// Enciphers before writing, so the plain password does not reach the document. Because of the
// random prefix the same password can give a different text each time: comparing stored texts does
// not show whether it changed.
void TXMLUserAuthentication::SetPasswordSingle(const QString& v) {
  QP_PART_OP("SetPasswordSingle", WriteText("Password", HVKEncryptString(v, true)));
}
// Leaves WriteBool's last argument at its default, unlike the Authorization and Delegate switches,
// which pass false to get plain text.
void TXMLUserAuthentication::SetUseAutoConnection(bool v) {
  QP_PART_OP("SetUseAutoConnection", WriteBool("UseAutoConnection", v));
}
void TXMLUserAuthentication::SetAutoConnectionUser(const QString& v) {
  QP_PART_OP("SetAutoConnectionUser", WriteText("AutoConnectionUser", v));
}
void TXMLUserAuthentication::SetDefaultValue() {
  WithPrefix(Prefix("SetDefaultValue"), [&] {
    SetPasswordSingle(QString());
    SetUseAutoConnection(false);
    SetAutoConnectionUser(QStringLiteral("DOMAIN\\User"));
  });
}

// ---- Authorization ----

TXMLUserAuthorization::TXMLUserAuthorization()
    : TXMLModelPart("TXMLUserAuthorization", QStringLiteral("Authorization")) {}

void TXMLUserAuthorization::SetAllowSearch(bool v) {
  QP_PART_OP("SetAllowSearch", WriteBool("AllowSearch", v, false));
}
void TXMLUserAuthorization::SetAllowConfigUser(bool v) {
  QP_PART_OP("SetAllowConfigUser", WriteBool("AllowConfigUser", v, false));
}
void TXMLUserAuthorization::SetAllowScanTouchScreen(bool v) {
  QP_PART_OP("SetAllowScanTouchScreen", WriteBool("AllowScanTouchScreen", v, false));
}
void TXMLUserAuthorization::SetAllowAddModelDoc(bool v) {
  QP_PART_OP("SetAllowAddModelDoc", WriteBool("AllowAddModelDoc", v, false));
}
// A permission added to this class needs its line here too, or the defaults would leave its
// element as it was.
void TXMLUserAuthorization::SetDefaultValue() {
  WithPrefix(Prefix("SetDefaultValue"), [&] {
    SetAllowSearch(false);
    SetAllowConfigUser(false);
    SetAllowScanTouchScreen(false);
    SetAllowAddModelDoc(false);
  });
}

// ---- Signature ----

TXMLUserSignature::TXMLUserSignature()
    : TXMLModelPart("TXMLUserSignature", QStringLiteral("Signature")) {}

void TXMLUserSignature::SetPicture(const QString& v) {
  QP_PART_OP("SetPicture", WriteText("Picture", v));
}
void TXMLUserSignature::SetCertificate(const QString& v) {
  QP_PART_OP("SetCertificate", WriteText("Certificate", v));
}
void TXMLUserSignature::SetDefaultValue() {
  WithPrefix(Prefix("SetDefaultValue"), [&] {
    SetPicture(QString());
    SetCertificate(QString());
  });
}

// ---- Delegate ----

TXMLUserDelegate::TXMLUserDelegate()
    : TXMLModelPart("TXMLUserDelegate", QStringLiteral("Delegate")) {}

void TXMLUserDelegate::SetUseDelegate(bool v) {
  QP_PART_OP("SetUseDelegate", WriteBool("UseDelegate", v, false));
}
void TXMLUserDelegate::SetUserLogin(const QString& v) {
  QP_PART_OP("SetUserLogin", WriteText("UserLogin", v));
}
void TXMLUserDelegate::SetDateBegin(const QDateTime& v) {
  QP_PART_OP("SetDateBegin", WriteText("DateBegin", DateText(v)));
}
void TXMLUserDelegate::SetDateEnd(const QDateTime& v) {
  QP_PART_OP("SetDateEnd", WriteText("DateEnd", DateText(v)));
}
// The dates come from two clock readings, so they may differ when a second ends between them:
// 10:00:00.999 and 10:00:01.000 are stored as 10:00:00 and 10:00:01.
void TXMLUserDelegate::SetDefaultValue() {
  WithPrefix(Prefix("SetDefaultValue"), [&] {
    SetUseDelegate(false);
    SetUserLogin(QString());
    SetDateBegin(Clock::Now());
    SetDateEnd(Clock::Now());
  });
}

// ---- Groups ----

TXMLUserGroups::TXMLUserGroups() : TXMLModelPart("TXMLUserGroups", QStringLiteral("Groups")) {}

// Writes the element only. The GroupList field is left alone, so a caller who needs both to agree
// sets both.
void TXMLUserGroups::SetGroupList(const QStringList& v) {
  QP_PART_OP("SetGroupList", WriteText("GroupList", CommaText(v)));
}
// Emptying the field first and then storing it keeps field and element in step; storing an empty
// list alone would leave the old groups in the field.
void TXMLUserGroups::SetDefaultValue() {
  WithPrefix(Prefix("SetDefaultValue"), [&] {
    GroupList.clear();
    SetGroupList(GroupList);
  });
}

#undef QP_PART_OP

// ---- the user ----

TXMLUser::TXMLUser() = default;
TXMLUser::~TXMLUser() = default;

void TXMLUser::SetDefaultValue() {
  WithPrefix(ModelPrefix("TXMLUser", "SetDefaultValue"), [&] {
    Information.SetDefaultValue();
    Authentication.SetDefaultValue();
    Authorization.SetDefaultValue();
    Signature.SetDefaultValue();
    Delegate.SetDefaultValue();
    Groups.SetDefaultValue();
  });
}

// On an object that is used again, call SetDefaultValue first if parts missing from the document
// must not keep the previous user's data.
void TXMLUser::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ModelPrefix("TXMLUser", "LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    LoadModelParts(document, QStringLiteral("User"),
                   {&Information, &Authentication, &Authorization, &Signature, &Delegate, &Groups});
  });
}
