#pragma once
// A user of the configuration server, held as six part documents (Information,
// Authentication, Authorization, Signature, Delegate, Groups), each read and written by
// element name from its own root. Loading a part replaces its whole document.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "messaging/XMLModelPart.h"

class TXMLUserInformation : public TXMLModelPart {
public:
  TXMLUserInformation();
  void SetLogin(const QString& value);
  void SetLastName(const QString& value);
  void SetFirstName(const QString& value);
  void SetEmail(const QString& value);
  void SetDateExpiration(const QString& value);
  void SetDescription(const QString& value);
  void SetPicture(const QString& value);
  // The element's text, "" when absent.
  QString GetEmail();
  QString GetFirstName();
  QString GetLastName();
  // Login, LastName, FirstName, Email, DateExpiration, Description, Picture, all empty.
  void SetDefaultValue();
};

class TXMLUserAuthentication : public TXMLModelPart {
public:
  TXMLUserAuthentication();
  // Stores the stored-string cipher of the password (the "$" form, random prefix).
  void SetPasswordSingle(const QString& value);
  void SetUseAutoConnection(bool value);
  void SetAutoConnectionUser(const QString& value);
  // The empty password enciphered, "false", "DOMAIN\User".
  void SetDefaultValue();
};

// Booleans written as plain text.
class TXMLUserAuthorization : public TXMLModelPart {
public:
  TXMLUserAuthorization();
  void SetAllowSearch(bool value);
  void SetAllowConfigUser(bool value);
  void SetAllowScanTouchScreen(bool value);
  void SetAllowAddModelDoc(bool value);
  void SetDefaultValue();
};

class TXMLUserSignature : public TXMLModelPart {
public:
  TXMLUserSignature();
  void SetPicture(const QString& value);
  void SetCertificate(const QString& value);
  void SetDefaultValue();
};

class TXMLUserDelegate : public TXMLModelPart {
public:
  TXMLUserDelegate();
  // Plain text.
  void SetUseDelegate(bool value);
  void SetUserLogin(const QString& value);
  // "yyyy-mm-dd hh:nn:ss".
  void SetDateBegin(const QDateTime& value);
  void SetDateEnd(const QDateTime& value);
  // UseDelegate false, UserLogin empty, both dates now (one clock reading each).
  void SetDefaultValue();
};

class TXMLUserGroups : public TXMLModelPart {
public:
  TXMLUserGroups();
  // Stores the list's comma text.
  void SetGroupList(const QStringList& value);
  // Clears the owned list and stores it.
  void SetDefaultValue();

  QStringList GroupList;
};

class TXMLUser {
public:
  TXMLUser();
  ~TXMLUser();
  TXMLUser(const TXMLUser&) = delete;
  TXMLUser& operator=(const TXMLUser&) = delete;

  // Every part's defaults, in the order of the fields.
  void SetDefaultValue();
  // Fills the parts from a document holding a User element directly under its root (the
  // wrapped form of the GetUserInfo answer); a part whose element is absent is kept.
  void LoadFromBuffer(const QByteArray& text);

  TXMLUserInformation Information;
  TXMLUserAuthentication Authentication;
  TXMLUserAuthorization Authorization;
  TXMLUserSignature Signature;
  TXMLUserDelegate Delegate;
  TXMLUserGroups Groups;
};
