// The mail sender against aiosmtpd: STARTTLS, one AUTH LOGIN per connection, refusals
// before the login, the size limit, recipients and the message as Python reads it back.
#include "output/HVKMail.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/HVKSystem.h"
#include "tests/output/SmtpPeer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using SmtpTest::SmtpPeer;

namespace {
// Runs body and hands back the message of the Exception it threw, or a null string when it
// returned normally. A null QString equals "", so a test for success can compare with "", while a
// test that expects a refusal fails if nothing was thrown. Other exception types pass through to
// the test runner.
QString failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e.Message();
  }
  return QString();
}

// Gives the mail object the login "mailer" and the certificates that match the peer, so a test
// that needs another trust store has to make these two calls itself. Calling it again on a mail
// object in use forces a new connection.
void prepare(THVKSendMail& mail, const SmtpPeer& peer, const QString& password = "secret") {
  mail.PrepareMail(peer.Host(), "mailer", password, peer.Port(), 10, true);
  mail.SetTrustedCertificates(SmtpPeer::TrustedCa());
}

// A file of exactly size bytes (sparse: cheap to make).
QString sizedFile(const QString& path, qint64 size) {
  // Opening with WriteOnly empties an existing file first, so a second call on the same path gives
  // a file of the new size. The file is closed when f goes out of scope.
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  EXPECT_TRUE(f.resize(size));
  return path;
}

// Returns the first part of that type, so a text attachment can be found here as well as a text
// body.
QJsonObject partNamed(const QJsonObject& message, const QString& type) {
  for (const QJsonValue& part : message["parts"].toArray())
    if (part.toObject()["type"].toString() == type) return part.toObject();
  // Without a match the object is empty: looking up a key in it gives an empty string, and
  // isEmpty() tells that the part is absent.
  return {};
}
}  // namespace

TEST(MailSplitAddressList, SplitsAtSemicolonsAndCommasAndDropsEmptyPieces) {
  const struct {
    QString text;
    QStringList expected;
  } cases[] = {
      {"a@x.test; b@x.test, c@x.test", {"a@x.test", "b@x.test", "c@x.test"}},
      {" ; ,, ", {}},
      {"", {}},
      {"Ann <a@x.test>;b@x.test", {"Ann <a@x.test>", "b@x.test"}},
  };
  for (const auto& c : cases) {
    // The list starts with an old entry to show that SplitAddressList replaces the content and
    // does not append to it, also when the text is empty.
    QStringList list = {"left over"};
    SplitAddressList(c.text, list);
    EXPECT_EQ(list, c.expected) << c.text.toStdString();
  }
  EXPECT_EQ(MailAddressOnly("Ann Example <ann@x.test>"), "ann@x.test");
  EXPECT_EQ(MailAddressOnly("  bob@x.test "), "bob@x.test");
}

TEST(MailHeaders, DateIsEnglishWithItsOffset) {
  // 3600 + 1800 seconds is one hour and a half, so the minutes of the offset are tested too:
  // +0130.
  const QDateTime moment(QDate(2026, 12, 13), QTime(8, 5, 9), Qt::OffsetFromUTC, 3600 + 1800);
  EXPECT_EQ(MailDateText(moment), "Sun, 13 Dec 2026 08:05:09 +0130");
  // A negative offset and a one-digit day: -18000 seconds gives -0500, and the day is written as
  // 4, not 04.
  const QDateTime west(QDate(2027, 1, 4), QTime(23, 0, 0), Qt::OffsetFromUTC, -5 * 3600);
  EXPECT_EQ(MailDateText(west), "Mon, 4 Jan 2027 23:00:00 -0500");
  EXPECT_EQ(EncodeMailHeaderText("plain"), "plain");
}

TEST(MailChecks, RefusalsBeforeAnyConnection) {
  THVKSendMail mail;
  // A host made only of blanks counts as missing.
  EXPECT_EQ(failureOf([&] { mail.PrepareMail("  ", "u", "p", 25, 5, false); }),
            "[THVKSendMail.PrepareMail] The SMTP server address is required to send the message");
  // Port 9 of the loopback: nothing listens, and nothing is tried before these checks.
  mail.PrepareMail("127.0.0.1", "", "", 9, 5, false);
  EXPECT_EQ(failureOf([&] { mail.SendMail("", "a@x.test", "", "", "s", "b", "", false, "", false, ""); }),
            "[THVKSendMail.SendMessage] The sender address is required to send the message (From)");
  // None of these lists has an address left once it is split, though " ; " and "," are not empty
  // strings.
  EXPECT_EQ(failureOf([&] { mail.SendMail("me@x.test", " ; ", ",", "", "s", "b", "", false, "", false, ""); }),
            "[THVKSendMail.SendMessage] At least one destination address is required to send the message (To, CC or BCC)");
  // The GetEmail prefix shows that the attachment is read before the connection is tried;
  // otherwise the dead port would give a ConnectServer failure.
  EXPECT_TRUE(failureOf([&] { mail.SendMail("me@x.test", "a@x.test", "", "", "s", "b", "", false,
                                            "/nonexistent/file.pdf", false, ""); })
                  .startsWith("[THVKSendMail.GetEmail] "));
  // No server: the connection fails (after one more try) as a connection failure.
  EXPECT_TRUE(failureOf([&] { mail.SendMail("me@x.test", "a@x.test", "", "", "s", "b", "", false, "", false, ""); })
                  .startsWith("[THVKSendMail.ConnectServer] "));
}

TEST(MailTls, TwoMessagesOnOneConnectionWithOneLogin) {
  SmtpPeer peer;
  THVKSendMail mail;
  prepare(mail, peer);
  mail.SendMail("Sender <me@x.test>", "a@x.test", "", "", "first", "one", "", false, "", false, "");
  mail.SendMail("me@x.test", "b@x.test", "", "", "second", "two", "", false, "", false, "");

  const QStringList log = peer.Log();
  EXPECT_EQ(peer.Count("CONNECT"), 1);
  EXPECT_EQ(peer.Count("AUTH "), 1);
  // One AUTH in all and one that succeeded: no failed attempt stands beside the good one.
  EXPECT_EQ(peer.Count("AUTH LOGIN ok=True"), 1);
  EXPECT_EQ(peer.Messages().size(), 2);
  // STARTTLS, then the login, then the envelope.
  const qsizetype starttls = log.indexOf("STARTTLS");
  const qsizetype auth = log.indexOf("AUTH LOGIN ok=True");
  const qsizetype from = log.indexOf("MAIL FROM:<me@x.test>");
  // indexOf gives -1 for a missing entry. Once STARTTLS is known to be there, the two comparisons
  // below also prove that the login and the sender were found.
  ASSERT_GE(starttls, 0);
  EXPECT_LT(starttls, auth);
  EXPECT_LT(auth, from);
  EXPECT_TRUE(log.contains("RCPT TO:<a@x.test>"));
  EXPECT_TRUE(log.contains("RCPT TO:<b@x.test>"));
  EXPECT_TRUE(log.contains("EHLO " + HVKGetComputerName()));

  // A new PrepareMail drops the connection: the next message logs in again.
  prepare(mail, peer);
  mail.SendMail("me@x.test", "c@x.test", "", "", "third", "three", "", false, "", false, "");
  // The peer's log runs over both connections, so this is the earlier login plus the new one.
  EXPECT_EQ(peer.Count("AUTH LOGIN ok=True"), 2);
}

TEST(MailTls, RefusedBeforeTheLogin) {
  const char* const expectedPrefix = "[THVKSendMail.ConnectServer] ";
  {
    SmtpPeer peer;
    THVKSendMail mail;
    // The helper prepare() is not used here because it would install the certificates that match
    // the server.
    mail.PrepareMail(peer.Host(), "mailer", "secret", peer.Port(), 10, true);
    mail.SetTrustedCertificates(SmtpPeer::OtherCa());  // did not sign the server's
    const QString failure = failureOf([&] { mail.SendMail("me@x.test", "a@x.test", "", "", "s", "b", "", false, "", false, ""); });
    EXPECT_TRUE(failure.startsWith(expectedPrefix)) << failure.toStdString();
    EXPECT_EQ(peer.Count("AUTH"), 0);
    EXPECT_EQ(peer.Count("MAIL"), 0);
  }
  {
    SmtpPeer::Options options;
    options.refuseStartTls = true;
    SmtpPeer peer(options);
    THVKSendMail mail;
    prepare(mail, peer);
    const QString failure = failureOf([&] { mail.SendMail("me@x.test", "a@x.test", "", "", "s", "b", "", false, "", false, ""); });
    EXPECT_TRUE(failure.startsWith(expectedPrefix)) << failure.toStdString();
    // STARTTLS was asked for once and refused; the counts below show that the client then stopped
    // and did not go on unencrypted.
    EXPECT_EQ(peer.Count("STARTTLS"), 1);
    EXPECT_EQ(peer.Count("AUTH"), 0);
    EXPECT_EQ(peer.Count("MAIL"), 0);
  }
  {
    SmtpPeer peer;
    THVKSendMail mail;
    prepare(mail, peer, "wrong");
    // The blank at the end belongs to the expected message.
    EXPECT_EQ(failureOf([&] { mail.SendMail("me@x.test", "a@x.test", "", "", "s", "b", "", false, "", false, ""); }),
              "[THVKSendMail.ConnectServer] Unable to authenticate ");
    // A rejected password is tried once, not again on a second attempt.
    EXPECT_EQ(peer.Count("AUTH LOGIN ok=False"), 1);
    EXPECT_EQ(peer.Count("MAIL"), 0);
  }
}

// A server that offers AUTH on an unencrypted connection never gets the password: the
// message goes without login, or is refused by a server that wants one.
TEST(MailPlain, CredentialsNeverCrossAPlainConnection) {
  const struct {
    bool authRequired;
    bool sent;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    SmtpPeer::Options options;
    options.plain = true;
    options.plainAuthRequired = c.authRequired;
    SmtpPeer peer(options);
    THVKSendMail mail;
    mail.PrepareMail(peer.Host(), "mailer", "secret", peer.Port(), 10, false);
    const QString failure = failureOf([&] { mail.SendMail("me@x.test", "a@x.test", "", "", "s", "b", "", false, "", false, ""); });
    EXPECT_EQ(peer.Count("AUTH"), 0) << "auth required: " << c.authRequired;
    EXPECT_EQ(peer.Count("STARTTLS"), 0);
    if (c.sent) {
      EXPECT_EQ(failure, "") << failure.toStdString();
      EXPECT_EQ(peer.Messages().size(), 1);
    } else {
      EXPECT_TRUE(failure.startsWith("[THVKSendMail.SendMessage] ")) << failure.toStdString();
      // 530 is the SMTP reply of a server that requires authentication first; the failure passes
      // it on and adds the client's own reason after it.
      EXPECT_TRUE(failure.contains("530")) << failure.toStdString();
      EXPECT_TRUE(failure.endsWith("the login is sent only over TLS, this message went without it"))
          << failure.toStdString();
      EXPECT_EQ(peer.Messages().size(), 0);
    }
  }
}

TEST(MailAttachments, TwentyMebibytesPassAndOneByteMoreIsRefusedBeforeConnecting) {
  SmtpPeer peer;
  QTemporaryDir dir;
  // The two files add up to exactly MaxAttachmentBytes, which shows that the limit applies to
  // their sum and that the limit itself is still allowed.
  const QString a = sizedFile(dir.path() + "/a.bin", THVKSendMail::MaxAttachmentBytes - 1000);
  const QString b = sizedFile(dir.path() + "/b.bin", 1000);
  THVKSendMail mail;
  prepare(mail, peer);
  // The file list has one path per line. The CR LF after the last path must not count as another,
  // nameless file; the call further down separates with LF alone.
  mail.SendMail("me@x.test", "a@x.test", "", "", "big", "", "", false, a + "\r\n" + b + "\r\n", false, "");
  // Python's parser would take seconds over 28 MB: the saved size shows both files went
  // out whole (base64 in lines of 76 characters and CR LF).
  ASSERT_EQ(peer.Messages().size(), 1);
  // 57 bytes become 76 base64 characters, 78 with the line end. The division comes first and
  // rounds down, so the bound lies just under the encoded size.
  EXPECT_GT(QFileInfo(peer.Messages()[0]).size(), THVKSendMail::MaxAttachmentBytes / 57 * 78);

  // Writes b.bin again one byte longer, which brings the sum to MaxAttachmentBytes + 1.
  sizedFile(b, 1001);
  // A fresh object has no open connection, so a connection made before the size check would show
  // up in the CONNECT count.
  THVKSendMail second;
  prepare(second, peer);
  EXPECT_EQ(failureOf([&] { second.SendMail("me@x.test", "a@x.test", "", "", "big", "", "", false, a + "\n" + b, false, ""); }),
            "[THVKSendMail.GetEmail] Size might exceed capacity of smtp server!");
  EXPECT_EQ(peer.Count("CONNECT"), 1);  // the first object's only
}

TEST(MailRecipients, ToCcAndBccReachTheEnvelopeButBccNoHeader) {
  SmtpPeer peer;
  THVKSendMail mail;
  prepare(mail, peer);
  mail.SendMail("me@x.test", "a@x.test; b@x.test, c@x.test", "", "", "three", "x", "", false, "", false, "");
  EXPECT_EQ(peer.Count("RCPT TO:"), 3);

  // A blind copy alone is enough of a destination, with To and CC both empty.
  mail.SendMail("me@x.test", "", "", "hidden@x.test", "blind", "x", "", false, "", false, "");
  EXPECT_EQ(peer.Count("RCPT TO:<hidden@x.test>"), 1);
  ASSERT_EQ(peer.Messages().size(), 2);
  // The raw bytes are searched as well as the parsed headers, so the address may not appear
  // anywhere in the message, body included.
  const QByteArray raw = TestSupport::ReadAll(peer.Messages()[1]);
  EXPECT_FALSE(raw.contains("hidden@x.test"));
  const QJsonObject headers = SmtpPeer::Read(peer.Messages()[1])["headers"].toObject();
  EXPECT_FALSE(headers.contains("bcc"));
  EXPECT_FALSE(headers.contains("to"));

  mail.SendMail("me@x.test", "a@x.test", "Carl <c@x.test>", "", "copy", "x", "", false, "", false, "");
  const QJsonObject copy = SmtpPeer::Read(peer.Messages()[2])["headers"].toObject();
  EXPECT_EQ(copy["cc"].toArray()[0].toString(), "Carl <c@x.test>");
  EXPECT_EQ(peer.Count("RCPT TO:<c@x.test>"), 2);
}

TEST(MailContent, InlinePdfTextAndSubjectReadBackByPython) {
  SmtpPeer peer;
  QTemporaryDir dir;
  QByteArray pdf = "%PDF-1.4\n";
  // 7 is odd, so i * 7 cut to a byte runs through all 256 values, among them NUL, CR and LF, which
  // a transfer as text would damage.
  for (int i = 0; i < 5000; ++i) pdf += char(i * 7);
  const QString file = dir.path() + "/doc.pdf";
  TestSupport::WriteAll(file, pdf);
  // Fixes the moment that the Date header is checked against; the clock is reset right after
  // sending, before an ASSERT can leave the test.
  Clock::SetFixed(QDateTime(QDate(2026, 3, 2), QTime(10, 11, 12)));
  THVKSendMail mail;
  prepare(mail, peer);
  mail.SendMail("Zoé <me@x.test>", "a@x.test", "", "", "Facture é — 5 €", "Bonjour é €\r\nligne 2", "", false,
                file, true, "");
  Clock::Reset();

  ASSERT_EQ(peer.Messages().size(), 1);
  const QJsonObject message = SmtpPeer::Read(peer.Messages()[0]);
  const QJsonObject headers = message["headers"].toObject();
  EXPECT_EQ(headers["subject"].toArray()[0].toString(), "Facture é — 5 €");
  EXPECT_EQ(headers["from"].toArray()[0].toString(), "Zoé <me@x.test>");
  EXPECT_EQ(headers["mime-version"].toArray()[0].toString(), "1.0");
  // The day is accepted with or without a leading zero. The offset is not compared, because the
  // fixed time is a local one and depends on the machine's time zone.
  EXPECT_TRUE(headers["date"].toArray()[0].toString().startsWith("Mon, 02 Mar 2026 10:11:12") ||
              headers["date"].toArray()[0].toString().startsWith("Mon, 2 Mar 2026 10:11:12"))
      << headers["date"].toArray()[0].toString().toStdString();

  const QJsonObject text = partNamed(message, "text/plain");
  EXPECT_EQ(text["charset"].toString(), "utf-8");
  // Python gives the line end back as LF.
  EXPECT_EQ(text["text"].toString().replace("\r\n", "\n"), "Bonjour é €\nligne 2");

  const QJsonObject attachment = partNamed(message, "application/pdf");
  EXPECT_EQ(attachment["disposition"].toString(), "inline");
  // The inline attachment takes its file name in angle brackets as its content id; the one sent
  // with the flag false, in the next test, has none.
  EXPECT_EQ(attachment["cid"].toString(), "<doc.pdf>");
  EXPECT_EQ(attachment["filename"].toString(), "doc.pdf");
  EXPECT_EQ(attachment["encoding"].toString(), "base64");
  EXPECT_EQ(attachment["sha256"].toString(),
            QString::fromLatin1(QCryptographicHash::hash(pdf, QCryptographicHash::Sha256).toHex()));
}

TEST(MailContent, HtmlBodyInLatin1WithReferencesAndItsTransferEncoding) {
  SmtpPeer peer;
  QTemporaryDir dir;
  const QString file = dir.path() + "/Reçu €.txt";
  TestSupport::WriteAll(file, "attached");
  THVKSendMail mail;
  prepare(mail, peer);
  mail.SendMail("me@x.test", "a@x.test", "", "", "html", "ignored", "<p>café 5 €</p>", true, file, false,
                "quoted-printable");
  ASSERT_EQ(peer.Messages().size(), 1);
  const QJsonObject message = SmtpPeer::Read(peer.Messages()[0]);
  const QJsonObject html = partNamed(message, "text/html");
  EXPECT_EQ(html["charset"].toString(), "iso-8859-1");
  EXPECT_EQ(html["encoding"].toString(), "quoted-printable");
  // ISO-8859-1 has é but no euro sign, so U+20AC goes out as the numeric reference &#8364; (0x20AC
  // is 8364) and the é stays a character.
  EXPECT_EQ(html["text"].toString(), "<p>café 5 &#8364;</p>");
  // The attached .txt may itself be read back as text/plain; what must not appear is the plain
  // body "ignored".
  EXPECT_TRUE(partNamed(message, "text/plain").isEmpty() ||
              partNamed(message, "text/plain")["disposition"].toString() == "attachment");
  // Without this flag the loop would pass unnoticed if the message had no attachment at all.
  bool found = false;
  for (const QJsonValue& part : message["parts"].toArray())
    if (part.toObject()["disposition"] == "attachment") {
      found = true;
      EXPECT_EQ(part.toObject()["filename"].toString(), "Reçu €.txt");
      EXPECT_EQ(part.toObject()["cid"].toString(), "");
    }
  EXPECT_TRUE(found);

  EXPECT_EQ(failureOf([&] { mail.SendMail("me@x.test", "a@x.test", "", "", "h", "", "<p/>", true, "", false, "x-unknown"); }),
            "[THVKSendMail.GetEmail] Unknown transfer encoding x-unknown");
}
