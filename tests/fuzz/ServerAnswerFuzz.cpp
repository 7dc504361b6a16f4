// Arbitrary bytes as a server's answer: the message envelope (status, message, error code,
// loaded directly and through AddRequestInResponse) and every answer the basket clients
// read (the five configuration-server answers, the document server's, the file transfer's).
// Each read gives its values or a clear error; a sub-tree handed on to the models is a
// whole document that loads again.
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

struct Envelope {
  QString status, message;
  int32_t code = 0;
  bool operator==(const Envelope&) const = default;
};

Envelope Read(TXMLResponseMessage& answer) {
  return {answer.GetStatus(), answer.GetMessage(), answer.GetErrorCode()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  // The envelope, loaded, then through AddRequestInResponse: an answer with its own
  // Response reads the same both ways; the getters never raise on a loaded document.
  TXMLResponseMessage loaded(QStringLiteral("ConfigServer"));
  if (!Raises([&] { loaded.LoadFromBuffer(input); })) {
    Envelope first;
    if (Raises([&] { first = Read(loaded); })) Fail("a getter raised on a loaded answer", input);
    TXMLResponseMessage added(QStringLiteral("ConfigServer"));
    Envelope second;
    if (Raises([&] {
          added.AddRequestInResponse(input);
          second = Read(added);
        }))
      Fail("AddRequestInResponse raised on text that loads", input);
    if (!(first == second))
      Fail("the envelope reads differently through AddRequestInResponse", first.status.toUtf8() + ' ' + first.message.toUtf8(),
           second.status.toUtf8() + ' ' + second.message.toUtf8());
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
