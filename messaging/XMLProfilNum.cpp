#include "messaging/XMLProfilNum.h"

#include "foundation/Exception.h"
#include "messaging/XMLConfigServerCommon.h"

namespace {
QString Prefix(const char* operation) {
  return QStringLiteral("[TXMLProfilNum.%1]..").arg(QLatin1String(operation));
}
}  // namespace

TXMLProfilNumInformation::TXMLProfilNumInformation() : TXMLModule(QStringLiteral("Information")) {}

TXMLProfilNum::TXMLProfilNum() = default;
TXMLProfilNum::~TXMLProfilNum() = default;

void TXMLProfilNum::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(Prefix("LoadFromBuffer"), [&] {
    TXMLModule document;
    document.LoadFromBuffer(text);
    if (document.GotoNode(QStringLiteral("ProfilNum/Information"), true))
      Information.LoadFromBuffer(GetStringWithHeader(document.GetCurrentNodeXML()));
    if (document.GotoNode(QStringLiteral("ProfilNum/ConfigNumList"), true))
      ConfigNumList.LoadFromBuffer(
          GetStringWithHeaderBetweenRootNode(document.GetCurrentNodeXML()));
  });
}

QByteArray TXMLProfilNum::SaveWithoutHeaderToBuffer() {
  return WithPrefix(Prefix("SaveWithoutHeaderToBuffer"), [&] {
    Information.GotoRootNode();
    return GetStringBetweenNode(QStringLiteral("ProfilNum"),
                                Information.GetCurrentNodeXML() +
                                    ConfigNumList.SaveWithoutHeaderToBuffer());
  });
}

QByteArray TXMLProfilNum::SaveToBuffer() {
  return WithPrefix(Prefix("SaveToBuffer"), [&] {
    return GetStringWithHeaderBetweenRootNode(SaveWithoutHeaderToBuffer());
  });
}
