/*
 * Builds mail messages and sends them over SMTP with libcurl. PrepareMail stores the server
 * settings and takes a fresh handle; GetEmail checks the caller's texts and files and turns them
 * into a message; SendMessage sets the handle's options through ConnectServer, builds headers and
 * MIME parts and runs the transfer. ConnectServer only sets options: the connection is made inside
 * the transfer. A protocol trace decides whether a failed transfer is reported as a connection or
 * a sending error.
 */
#include "output/HVKMail.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKSystem.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <mutex>

namespace {
constexpr const char* kPrepareMail = "THVKSendMail.PrepareMail";
constexpr const char* kSetSecureTls = "THVKSendMail.SetSecureTls";
constexpr const char* kConnectServer = "THVKSendMail.ConnectServer";
constexpr const char* kSendMessage = "THVKSendMail.SendMessage";
constexpr const char* kGetEmail = "THVKSendMail.GetEmail";

// Called from catch-all blocks, it replaces the caught exception, so std::bad_alloc too leaves as
// Exception, with its text behind the operation's name in brackets.
[[noreturn]] void raise(const char* operation, const QString& message) {
  throw Exception(QStringLiteral("[%1] %2").arg(QLatin1String(operation), message));
}

// libcurl's global set-up has to precede its handles. The flag makes threads that construct their
// first mailer at the same time wait for one single call.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owners of the libcurl lists and MIME trees of one message.
struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const QByteArray& line) {
    // The result goes to its own variable first: on failure libcurl returns null and leaves the
    // old list intact, and the destructor must still be able to free that one. The line is copied,
    // so callers may pass temporaries.
    curl_slist* grown = curl_slist_append(list, line.constData());
    if (!grown) throw std::bad_alloc();
    list = grown;
  }
};

// Freeing the tree also frees its parts and the header lists handed over to them.
struct Mime {
  curl_mime* mime;
  explicit Mime(CURL* curl) : mime(curl_mime_init(curl)) {
    if (!mime) throw std::bad_alloc();
  }
  ~Mime() { curl_mime_free(mime); }
};

// Accepts 0x20 to 0x7E and the tab. Other control characters count as not ASCII, so a text with a
// line break is encoded instead of standing raw in a header. Empty text passes.
bool isAscii(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() > 0x7E || (c.unicode() < 0x20 && c != QLatin1Char('\t'))) return false;
  return true;
}

// No header line may be broken by text from outside.
QString oneLine(QString text) {
  // The pair goes first, so that a CR LF becomes one space and not two.
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

// "Name <a@b>" with the name encoded when it is not plain ASCII.
QByteArray headerAddress(const QString& address) {
  const qsizetype open = address.lastIndexOf(QLatin1Char('<'));
  // open is -1 for a bare address and 0 for "<a@b>": neither has a name to encode. In "Zoé <a@b>"
  // it is 4, and the result is "=?UTF-8?B?Wm/DqQ==?= <a@b>"; the address itself must stay outside
  // the encoded word.
  if (open <= 0 || isAscii(address)) return address.toUtf8();
  const QString name = address.left(open).trimmed();
  return EncodeMailHeaderText(name) + ' ' + address.mid(open).toUtf8();
}

QByteArray headerAddressList(const QStringList& list) {
  QByteArray joined;
  for (const QString& address : list) {
    if (!joined.isEmpty()) joined += ", ";
    joined += headerAddress(address);
  }
  return joined;
}

// The HTML body in Latin-1, characters outside it as numeric character references.
QByteArray latin1WithReferences(const QString& text) {
  QByteArray bytes;
  bytes.reserve(text.size());
  // Working on code points joins surrogate pairs: U+1F600 gives one reference, 128512, not two
  // halves. The euro sign gives 8364, while é stays the single byte 0xE9.
  const QList<uint> codes = text.toUcs4();
  for (const uint code : codes) {
    if (code <= 0xFF)
      bytes += char(code);
    else
      bytes += "&#" + QByteArray::number(code) + ';';
  }
  return bytes;
}

// A parameter value of a MIME header, in double quotes.
QByteArray quotedParameter(const QString& text) {
  QByteArray value = isAscii(text) ? text.toUtf8() : EncodeMailHeaderText(text);
  // Backslashes come before quotes; the other way round, the backslash that escapes a quote would
  // itself be doubled. Encoded words contain neither character and pass unchanged.
  value.replace('\\', "\\\\");
  value.replace('"', "\\\"");
  return '"' + value + '"';
}

// The encoder names curl_mime_encoder knows, compared without regard to case or outer spaces.
bool knownTransferEncoding(const QString& encoding) {
  static const QStringList known = {QStringLiteral("7bit"), QStringLiteral("8bit"),
                                    QStringLiteral("binary"), QStringLiteral("base64"),
                                    QStringLiteral("quoted-printable")};
  return known.contains(encoding.trimmed(), Qt::CaseInsensitive);
}

// What the protocol trace shows of one transfer: whether the message had begun (MAIL FROM
// sent) and the last reply line. Credentials never leave the callback.
struct Trace {
  bool mailStarted = false;
  QByteArray lastReply;
};

// The data has no terminating zero, hence the explicit size. Message content and TLS data are
// skipped, and libcurl requires 0 as the return value.
int traceCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
  auto* trace = static_cast<Trace*>(user);
  const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
  if (type == CURLINFO_HEADER_OUT && line.startsWith("MAIL FROM:")) trace->mailStarted = true;
  // One piece can hold several lines; of "250-first" and "250 second" the latter is kept.
  if (type == CURLINFO_HEADER_IN && !line.isEmpty()) trace->lastReply = line.split('\n').last().trimmed();
  return 0;
}

// With either code no connection to the server existed, so a second attempt cannot deliver the
// message twice. A timeout has a code of its own, can also strike in mid-transfer, and is not
// retried.
bool connectFailure(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST;
}
}  // namespace

// --- Names and header texts --------------------------------------------------------------------

void SplitAddressList(const QString& text, QStringList& list) {
  // Both separators count equally and empty pieces are dropped: "a@b; c@d,,e@f" gives three
  // addresses. Earlier contents of the list are lost.
  list.clear();
  for (const QString& group : text.split(QLatin1Char(';')))
    for (const QString& piece : group.split(QLatin1Char(','))) {
      const QString address = piece.trimmed();
      if (!address.isEmpty()) list.append(address);
    }
}

QString MailAddressOnly(const QString& address) {
  const qsizetype open = address.lastIndexOf(QLatin1Char('<'));
  const qsizetype close = address.lastIndexOf(QLatin1Char('>'));
  // In "Name <a@b>" the brackets are at 5 and 9, so three characters from position 6 are taken.
  // "Name <>" gives an empty text, which SendMessage refuses as a sender.
  if (open >= 0 && close > open) return address.mid(open + 1, close - open - 1).trimmed();
  return address.trimmed();
}

QByteArray EncodeMailHeaderText(const QString& text) {
  if (isAscii(text)) return text.toUtf8();
  // Each word holds whole characters: at most 45 bytes of UTF-8 give 60 base64 characters,
  // 72 with "=?UTF-8?B?" and "?=".
  QByteArray encoded;
  QByteArray chunk;
  const auto flush = [&] {
    if (chunk.isEmpty()) return;
    // Mail readers drop the space between neighbouring encoded words, so the pieces join up again
    // without a gap.
    if (!encoded.isEmpty()) encoded += ' ';
    encoded += "=?UTF-8?B?" + chunk.toBase64() + "?=";
    chunk.clear();
  };
  const QList<uint> codes = text.toUcs4();
  for (const uint code : codes) {
    const char32_t one = char32_t(code);
    const QByteArray bytes = QString::fromUcs4(&one, 1).toUtf8();
    // With é, two bytes each, 22 characters make 44 bytes; the 23rd would make 46, so it opens a
    // new word.
    if (chunk.size() + bytes.size() > 45) flush();
    chunk += bytes;
  }
  flush();
  return encoded;
}

// English names come from the tables because the mail date format does not follow the locale.
// Needs a valid moment: an invalid date has day 0, which would give index -1.
QByteArray MailDateText(const QDateTime& moment) {
  static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDate date = moment.date();
  const QTime time = moment.time();
  const int offset = moment.offsetFromUtc() / 60;
  // The sign is split off so that hours and minutes are both positive: -12600 seconds are -210
  // minutes, written as "-0330".
  const int absolute = offset < 0 ? -offset : offset;
  return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
      .arg(QLatin1String(days[date.dayOfWeek() - 1]))
      .arg(date.day())
      .arg(QLatin1String(months[date.month() - 1]))
      .arg(date.year(), 4, 10, QLatin1Char('0'))
      .arg(time.hour(), 2, 10, QLatin1Char('0'))
      .arg(time.minute(), 2, 10, QLatin1Char('0'))
      .arg(time.second(), 2, 10, QLatin1Char('0'))
      .arg(QLatin1Char(offset < 0 ? '-' : '+'))
      .arg(absolute / 60, 2, 10, QLatin1Char('0'))
      .arg(absolute % 60, 2, 10, QLatin1Char('0'))
      .toLatin1();
}

// --- THVKSendMail ---------------------------------------------------------------------------

struct THVKSendMail::Handle {
  // Keeps its options and its open connection between transfers, so a later message to the same
  // server can reuse the connection.
  CURL* curl;
  Handle() : curl(curl_easy_init()) {
    if (!curl) throw std::bad_alloc();
  }
  ~Handle() { curl_easy_cleanup(curl); }  // closes the connection (QUIT)
};

THVKSendMail::THVKSendMail() {
  initCurlOnce();
  handle_ = std::make_unique<Handle>();
}

// Defined here because destroying handle_ needs the complete Handle type.
THVKSendMail::~THVKSendMail() = default;

void THVKSendMail::PrepareMail(const QString& host, const QString& userName,
                               const QString& password, int port, int timeoutSeconds,
                               bool useTls) {
  try {
    // Checked before anything changes: a call refused for its empty host leaves the former
    // settings and connection in place.
    if (host.trimmed().isEmpty()) throw Exception(QStringLiteral("The SMTP server address is required to send the message"));
    UseTls = useTls;
    // A new handle: the old one's connection is closed.
    handle_.reset();
    handle_ = std::make_unique<Handle>();
    host_ = host.trimmed();
    user_ = userName;
    password_ = password;
    port_ = port;
    timeoutSeconds_ = timeoutSeconds;
  } catch (...) {
    raise(kPrepareMail, CurrentExceptionMessage());
  }
}

// Only noted here; the file is looked for when ConnectServer next sets up TLS. Options stay on the
// handle, so going back to an empty name takes effect after the next PrepareMail.
void THVKSendMail::SetTrustedCertificates(const QString& caFile) { caFile_ = caFile; }

void THVKSendMail::SetSecureTls() {
  try {
    CURL* curl = handle_->curl;
    // ALL makes the transfer fail if the server offers no STARTTLS, where TRY would carry on in
    // plain text.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    // Sets the lowest version accepted, not the only one.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host being contacted.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's store stays (CAPATH); the file adds to it.
    if (!caFile_.isEmpty()) {
      if (!HVKFileExists(caFile_))
        throw Exception(QStringLiteral("Certificate file not found : ") + caFile_);
      curl_easy_setopt(curl, CURLOPT_CAINFO, QFile::encodeName(caFile_).constData());
    }
  } catch (...) {
    raise(kSetSecureTls, CurrentExceptionMessage());
  }
}

void THVKSendMail::ConnectServer() {
  CURL* curl = handle_->curl;
  QString hostPart = host_;
  // An IPv6 address has colons of its own and needs brackets to keep the port apart: "::1" with
  // port 25 becomes "[::1]:25". An address already in brackets is left as it is.
  if (hostPart.contains(QLatin1Char(':')) && !hostPart.startsWith(QLatin1Char('[')))
    hostPart = QLatin1Char('[') + hostPart + QLatin1Char(']');
  // The path is the name the client gives in EHLO.
  const QByteArray url = QStringLiteral("smtp://%1:%2/%3")
                             .arg(hostPart)
                             .arg(port_)
                             .arg(HVKGetComputerName())
                             .toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  // Limits making the connection and, with the next option, the wait for each server reply; the
  // transfer as a whole has no limit here.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(timeoutSeconds_));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeoutSeconds_));
  // Keeps libcurl from using signals for its timeouts, which a program with several threads cannot
  // have.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl takes a scratch buffer of twice this size for every piece of the message it
  // sends; the smallest size keeps that cheap.
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 16L * 1024);
  if (UseTls)
    SetSecureTls();
  else
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
  // Credentials go only over TLS: on a plain connection the message is sent without login,
  // and a server that asks for one refuses it.
  if (UseTls && !user_.isEmpty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user_.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  } else {
    // The handle remembers options between messages, so a login set for an earlier one has to be
    // removed.
    curl_easy_setopt(curl, CURLOPT_USERNAME, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_PASSWORD, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, static_cast<char*>(nullptr));
  }
}

THVKSendMail::TMessage THVKSendMail::GetEmail(const QString& from, const QString& to,
                                              const QString& cc, const QString& bcc,
                                              const QString& subject, const QString& textBody,
                                              const QString& htmlBody, bool html,
                                              const QString& attachments, bool inlineAttachments,
                                              const QString& htmlTransferEncoding) const {
  try {
    TMessage message;
    // One file per line; trimming also removes the CR of a CR LF.
    for (const QString& line : attachments.split(QLatin1Char('\n'))) {
      const QString file = line.trimmed();
      if (!file.isEmpty()) message.Attachments.append(file);
    }
    // Sums the sizes on disk. Base64 adds about a third in transit, so 30 MB of files travel as
    // roughly 40 MB.
    qint64 total = 0;
    for (const QString& file : message.Attachments) total += HVKGetFileSize(file);
    if (total > MaxAttachmentBytes)
      throw Exception(QStringLiteral("Size might exceed capacity of smtp server!"));
    // Opening each file once reports an unreadable one before the server is contacted. The
    // contents are read only during the transfer, so the files must stay in place until then.
    for (const QString& file : message.Attachments) {
      QFile probe(file);
      if (QFileInfo(file).isDir() || !probe.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Unable to read the attached file ") + file);
    }
    message.From = oneLine(from).trimmed();
    message.Subject = oneLine(subject);
    // Line breaks act as separators here, so a list with one address per line works and no address
    // keeps a break. The empty piece left between two separators is dropped by SplitAddressList.
    const auto addresses = [](QString text) {
      text.replace(QLatin1String("\r\n"), QLatin1String(","));
      text.replace(QLatin1Char('\r'), QLatin1Char(','));
      text.replace(QLatin1Char('\n'), QLatin1Char(','));
      text.replace(QLatin1Char(';'), QLatin1Char(','));
      QStringList list;
      SplitAddressList(text.trimmed(), list);
      return list;
    };
    message.To = addresses(to);
    message.CC = addresses(cc);
    message.BCC = addresses(bcc);
    message.Html = html;
    message.Body = html ? htmlBody : textBody;
    // The encoding applies to HTML only; plain text goes out as quoted-printable whatever is
    // passed here.
    if (html && !htmlTransferEncoding.trimmed().isEmpty()) {
      if (!knownTransferEncoding(htmlTransferEncoding))
        throw Exception(QStringLiteral("Unknown transfer encoding ") + htmlTransferEncoding);
      message.TransferEncoding = htmlTransferEncoding.trimmed().toLower();
    }
    message.Inline = inlineAttachments;
    return message;
  } catch (...) {
    raise(kGetEmail, CurrentExceptionMessage());
  }
}

void THVKSendMail::SendMail(const QString& from, const QString& to, const QString& cc,
                            const QString& bcc, const QString& subject, const QString& textBody,
                            const QString& htmlBody, bool html, const QString& attachments,
                            bool inlineAttachments, const QString& htmlTransferEncoding) {
  const TMessage message = GetEmail(from, to, cc, bcc, subject, textBody, htmlBody, html,
                                    attachments, inlineAttachments, htmlTransferEncoding);
  SendMessage(message);
}

void THVKSendMail::SendMessage(const TMessage& message) {
  if (MailAddressOnly(message.From).isEmpty())
    raise(kSendMessage, QStringLiteral("The sender address is required to send the message (From)"));
  if (message.To.isEmpty() && message.CC.isEmpty() && message.BCC.isEmpty())
    raise(kSendMessage, QStringLiteral("At least one destination address is required to send the message (To, CC or BCC)"));
  // Stands outside the try block, so an error from SetSecureTls keeps its own prefix and does not
  // gain a second one.
  ConnectServer();

  CURL* curl = handle_->curl;
  // The handle only borrows these lists and the tree, so they must outlive both transfer attempts.
  SList headers, recipients;
  Mime mime(curl);
  try {
    headers.add("From: " + headerAddress(message.From));
    if (!message.To.isEmpty()) headers.add("To: " + headerAddressList(message.To));
    if (!message.CC.isEmpty()) headers.add("Cc: " + headerAddressList(message.CC));
    headers.add("Subject: " + EncodeMailHeaderText(message.Subject));
    headers.add("Date: " + MailDateText(Clock::Now()));
    headers.add("MIME-Version: 1.0");
    // All three lists go into the SMTP envelope. BCC gets no header above, which is what hides
    // those addresses from the other recipients.
    for (const QStringList* list : {&message.To, &message.CC, &message.BCC})
      for (const QString& address : *list) recipients.add('<' + MailAddressOnly(address).toUtf8() + '>');

    curl_mimepart* body = curl_mime_addpart(mime.mime);
    if (!body) throw std::bad_alloc();
    if (message.Html) {
      const QByteArray bytes = latin1WithReferences(message.Body);
      // libcurl copies the bytes, so the local array may go at the end of the block.
      curl_mime_data(body, bytes.constData(), size_t(bytes.size()));
      curl_mime_type(body, "text/html;charset=iso-8859-1");
      if (!message.TransferEncoding.isEmpty())
        curl_mime_encoder(body, message.TransferEncoding.toLatin1().constData());
    } else {
      const QByteArray bytes = message.Body.toUtf8();
      curl_mime_data(body, bytes.constData(), size_t(bytes.size()));
      curl_mime_type(body, "text/plain; charset=utf-8");
      curl_mime_encoder(body, "quoted-printable");
    }
    for (const QString& file : message.Attachments) {
      curl_mimepart* part = curl_mime_addpart(mime.mime);
      if (!part) throw std::bad_alloc();
      if (curl_mime_filedata(part, QFile::encodeName(file).constData()) != CURLE_OK)
        throw Exception(QStringLiteral("Unable to read the attached file ") + file);
      curl_mime_encoder(part, "base64");
      // Our own disposition: libcurl would write the file name unencoded.
      const QString name = QFileInfo(file).fileName();
      SList partHeaders;
      partHeaders.add(QByteArray(message.Inline ? "Content-Disposition: inline" : "Content-Disposition: attachment") +
                      "; filename=" + quotedParameter(name));
      // The HTML body can show the file through its name, logo.png for instance as cid:logo.png.
      if (message.Inline) partHeaders.add("Content-ID: <" + EncodeMailHeaderText(name) + '>');
      // The 1 hands the list to the part; without the reset that follows, it would be freed twice.
      curl_mime_headers(part, partHeaders.list, 1);
      partHeaders.list = nullptr;  // the part owns it now
    }
  } catch (...) {
    raise(kSendMessage, CurrentExceptionMessage());
  }

  const QByteArray mailFrom = '<' + MailAddressOnly(message.From).toUtf8() + '>';
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.constData());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.list);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.mime);
  Trace trace;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traceCallback);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &trace);
  // libcurl calls the trace function only in verbose mode.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

  CURLcode code = curl_easy_perform(curl);
  // A connection that could not be made is tried once more; nothing was sent.
  if (connectFailure(code)) {
    // Clears what the first attempt left, so that an error describes the second one.
    trace = Trace();
    error[0] = 0;
    code = curl_easy_perform(curl);
  }
  // The handle must not keep pointers to what goes out of scope here.
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  if (code == CURLE_OK) return;

  if (code == CURLE_LOGIN_DENIED) raise(kConnectServer, QStringLiteral("Unable to authenticate "));
  // The buffer holds the more precise text when libcurl filled it; otherwise the general text for
  // the code is used.
  QString text = QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
  if (!trace.lastReply.isEmpty()) text += QStringLiteral(" (") + QString::fromUtf8(trace.lastReply) + QLatin1Char(')');
  if (!UseTls && !user_.isEmpty())
    text += QStringLiteral(" : the login is sent only over TLS, this message went without it");
  // A recipient refused after MAIL FROM counts as a SendMessage error, a failed TLS start before
  // it as a ConnectServer error.
  raise(trace.mailStarted ? kSendMessage : kConnectServer, text);
}
