// Arbitrary bytes as a server's answer: the message envelope (status, message, error code,
// loaded directly and through AddRequestInResponse) and every answer the basket clients
// read (the five configuration-server answers, the document server's, the file transfer's).
// Each read gives its values or a clear error; a sub-tree handed on to the models is a
// whole document that loads again. A getter on a loaded answer raises only when its element
// holds markup beside or instead of its text (the reader's own failure, which the callers
// take as a refusal).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QByteArray>
#include <QString>

#include "foundation/Exception.h"
#include "foundation/XMLModule.h"
#include "messaging/XMLConfigServerCommon.h"
#include "messaging/XMLMessage.h"
#include "messaging/XMLMessageConfigServer.h"
#include "messaging/XMLMessageFrameWork.h"
#include "messaging/XMLMessageVaultkeep.h"

namespace {

[[noreturn]] void Fail(const char* what, const QByteArray& a = {}, const QByteArray& b = {}) {
  std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.left(2000).constData(),
               b.left(2000).constData());
  std::abort();
}

bool Raises(const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception&) {
    return true;
  }
  return false;
}

// A sub-tree handed on to a model: empty, or a document that loads.
void CheckLoads(const char* what, const QByteArray& text) {
  if (text.isEmpty()) return;
  TXMLModule doc;
  try {
    doc.LoadFromBuffer(text);
  } catch (const Exception& e) {
    Fail(what, text, e.what());
  }
}

// The envelope's values, or the failure of the getter that raised.
struct Envelope {
  QString status, message;
  int32_t code = 0;
  QString failure;
  bool operator==(const Envelope&) const = default;
};

Envelope Read(TXMLResponseMessage& answer) {
  Envelope e;
  try {
    e.status = answer.GetStatus();
    e.message = answer.GetMessage();
    e.code = answer.GetErrorCode();
  } catch (const Exception& x) {
    e.failure = x.Message();
  }
  return e;
}

// The one failure a getter may give on a loaded answer: its element holds markup.
bool MarkupFailure(const QString& failure) {
  return failure.startsWith(QStringLiteral("[TXMLResponseMessage.Get")) &&
         failure.endsWith(QStringLiteral("Element does not contain a single text node"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  // The envelope, loaded, then through AddRequestInResponse: an answer with its own
  // Response reads the same both ways (values, or the same markup failure).
  TXMLResponseMessage loaded(QStringLiteral("ConfigServer"));
  if (!Raises([&] { loaded.LoadFromBuffer(input); })) {
    const Envelope first = Read(loaded);
    if (!first.failure.isEmpty() && !MarkupFailure(first.failure))
      Fail("a getter raised on a loaded answer", input, first.failure.toUtf8());
    TXMLResponseMessage added(QStringLiteral("ConfigServer"));
    Envelope second;
    if (Raises([&] {
          added.AddRequestInResponse(input);
          second = Read(added);
        }))
      Fail("AddRequestInResponse raised on text that loads", input);
    if (!(first == second))
      Fail("the envelope reads differently through AddRequestInResponse",
           first.status.toUtf8() + ' ' + first.message.toUtf8() + ' ' + first.failure.toUtf8(),
           second.status.toUtf8() + ' ' + second.message.toUtf8() + ' ' + second.failure.toUtf8());
  }

  // The configuration server's answers.
  TXMLMessageConfigServer config;
  {
    bool active = false;
    QByteArray user;
    if (!Raises([&] { config.GetResponseGetUserInfo(input, active, user); })) CheckLoads("user", user);
  }
  {
    TBasketType type = TBasketType(0);
    QByteArray basket;
    if (!Raises([&] { config.GetResponseGetBasketInfo(input, type, basket); })) CheckLoads("basket", basket);
  }
  {
    QByteArray list;
    if (!Raises([&] { config.GetResponseGetCustomEditorList(input, list); })) CheckLoads("editors", list);
  }
  {
    QByteArray list;
    if (!Raises([&] { config.GetResponseGetGroupVariableListByUser(input, list); })) CheckLoads("groups", list);
  }
  {
    QByteArray set;
    if (!Raises([&] { config.GetResponseGetProfilNumConfigNumListByProfilNumName(input, set); }))
      CheckLoads("profiles", set);
  }

  // The document server's and the file transfer's.
  TXMLResponseMessageVaultkeep ged;
  if (!Raises([&] { ged.LoadFromBuffer(input); })) (void)Raises([&] { (void)Read(ged); });
  TXMLMessageFrameWork transfer;
  (void)Raises([&] { transfer.GetResponsePutFile(input); });
  return 0;
}
