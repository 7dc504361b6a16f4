#pragma once
// Mail with file attachments through an SMTP server, with STARTTLS and AUTH LOGIN.
//
// One libcurl handle per object, kept between messages: the connection stays open for the
// next message and the login runs once per connection. With TLS the server's certificate
// is always verified (the system's store plus SetTrustedCertificates) and a STARTTLS that
// is not answered 220 stops before any login. Without TLS no login is made at all: the
// user name and password never cross a plain connection. Not shared between threads.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

// Failures are raised as "[THVKSendMail.<operation>] <message>".
class THVKSendMail {
public:
  THVKSendMail();
  ~THVKSendMail();
  THVKSendMail(const THVKSendMail&) = delete;
  THVKSendMail& operator=(const THVKSendMail&) = delete;

  // Drops any open connection and stores the settings; the seconds become the connect
  // and server-response time-outs.
  void PrepareMail(const QString& host, const QString& userName, const QString& password,
                   int port, int timeoutSeconds, bool useTls);
  // A file of certificates to trust besides the system's (empty: none).
  void SetTrustedCertificates(const QString& caFile);
  // Builds one message and sends it. The address lists are split at ";" and ","; the
  // attachments are one file path per line.
  void SendMail(const QString& from, const QString& to, const QString& cc, const QString& bcc,
                const QString& subject, const QString& textBody, const QString& htmlBody,
                bool html, const QString& attachments, bool inlineAttachments,
                const QString& htmlTransferEncoding);

  bool UseTls = false;

  // One message as built by GetEmail.
  struct TMessage {
    QString From;
    QStringList To, CC, BCC;
    QString Subject;
    QString Body;
    bool Html = false;
    QString TransferEncoding;
    QStringList Attachments;
    bool Inline = false;
  };
  // Checks the attachments (at most 20 MiB together, every file readable) and builds the
  // message. Raises "[THVKSendMail.GetEmail] ..." before any connection is made.
  TMessage GetEmail(const QString& from, const QString& to, const QString& cc,
                    const QString& bcc, const QString& subject, const QString& textBody,
                    const QString& htmlBody, bool html, const QString& attachments,
                    bool inlineAttachments, const QString& htmlTransferEncoding) const;
  // Connects when needed (secured and logged in) and sends the message.
  void SendMessage(const TMessage& message);
  // Readies the handle for a secured connection (TLS 1.2 or newer, certificate checked
  // with the host name, AUTH LOGIN).
  void SetSecureTls();
  // Readies the handle for the next connection; the connection itself, its STARTTLS and
  // login are made by the first message sent on it.
  void ConnectServer();

  // Limit of the attachments of one message.
  static constexpr qint64 MaxAttachmentBytes = 20LL * 1024 * 1024;

private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  QString host_, user_, password_, caFile_;
  int port_ = 25;
  int timeoutSeconds_ = 60;
};

// Clears list, then splits text at ";" and at ","; pieces are trimmed, empty ones dropped.
void SplitAddressList(const QString& text, QStringList& list);

// The part of "Name <a@b>" inside the angle brackets, else the trimmed text.
QString MailAddressOnly(const QString& address);
// Text for a mail header: as it is when plain ASCII, else RFC 2047 encoded words (UTF-8,
// base64), each at most 75 characters.
QByteArray EncodeMailHeaderText(const QString& text);
// "Sun, 13 Dec 2026 08:25:29 +0100": the date of a mail header, in English.
QByteArray MailDateText(const QDateTime& moment);
