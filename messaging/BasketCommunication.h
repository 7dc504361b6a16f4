#pragma once
// The three basket clients: the configuration server (user, basket, editors, group
// variables, scan profiles), the document server (ZDoc archives) and the collect server
// (ZDoc archives put as files).
#include <QByteArray>
#include <QString>

#include "messaging/BasketMiddleWareClient.h"
#include "messaging/XMLConfigServerCommon.h"
#include "messaging/XMLMessageConfigServer.h"
#include "messaging/XMLUser.h"

// Channel 0, "127.0.0.1":52011 until initialized. Each request is built and its answer
// read by TXMLMessageConfigServer; the last answer's status, message and error code stay in
// LastStatus, LastMessage and LastErrorCode. Only GetProfileConfig judges the status: the
// others give an empty result after a refusal.
class TBasketConfigCommunication : public TBasketMiddleWareClient {
public:
  explicit TBasketConfigCommunication(const QString& applicationName = QString());

  // The User element wrapped in ConfigServer.
  QByteArray GetUserInfo(const QString& login);
  QByteArray GetCustomEditorList();
  // The group variables of the user name given to Initialize, of every kind.
  QByteArray GetGroupVariable();
  // The profile set; a status other than "OK" in any case raises the answer's message.
  QByteArray GetProfileConfig(const QString& profileName);
  // Asks with basket type 9; basketType and config are set only when the answer is "OK".
  void GetStdBasketInfo(const QString& basketName, TBasketType& basketType, QByteArray& config);
  // True when a TCP connection to host and port can be made within 5 seconds; a host that
  // is not a dotted IPv4 address is resolved to its first IPv4 address first.
  bool IsServerReachable(const QString& host, quint16 port) const;

  // Copies the status, message and error code of the last answer read.
  void LoadFromBufferForProperties();

  QString ApplicationName;
  // Created with the client and filled with the defaults.
  TXMLUser User;
  TXMLMessageConfigServer XMLMessage;
  QString LastStatus;
  QString LastMessage;
  int32_t LastErrorCode = 0;

private:
  QByteArray Exchange(const QByteArray& request);
};

// Channel 5, "127.0.0.1":55212 until initialized.
class TBasketGEDCommunication : public TBasketMiddleWareClient {
public:
  TBasketGEDCommunication();
  // Sends the archive with AddDocumentZdoc (mode "Fast" or "Batch"); true when the server
  // answered "OK" in any case, else raises "TBasketGEDCommunication.SendZdoc(<path>) : ...".
  bool SendZdoc(const QString& archive, bool fast);
};

// Channel 1, "Collect Server"; no host or port until initialized.
class TBasketWFCommunication : public TBasketMiddleWareClient {
public:
  TBasketWFCommunication();
  // Puts the archive in targetPath on the collect server, overwriting; the answer must be
  // exactly "OK". With deleteAfter the archive is deleted after that "OK".
  void SendZdocToCollectServer(const QString& archive, const QString& targetPath, bool deleteAfter);
};
