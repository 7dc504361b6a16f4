/*
 * Cuts a stored profile set into its information block and its profile list, and joins them again
 * on saving. Loading looks up each block by path and passes it on, wrapped as a document of its
 * own; a block that is not found is skipped. Saving puts the information before the list.
 */
#include "messaging/XMLProfilNum.h"

#include "foundation/Exception.h"
#include "messaging/XMLConfigServerCommon.h"

namespace {
QString ProfilNumPrefix(const char* operation) {
  return QStringLiteral("[TXMLProfilNum.%1]..").arg(QLatin1String(operation));
}
}  // namespace

TXMLProfilNumInformation::TXMLProfilNumInformation() : TXMLModule(QStringLiteral("Information")) {}

TXMLProfilNum::TXMLProfilNum() = default;
TXMLProfilNum::~TXMLProfilNum() = default;

void TXMLProfilNum::LoadFromBuffer(const QByteArray& text) {
  WithPrefix(ProfilNumPrefix("LoadFromBuffer"), [&] {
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
  return WithPrefix(ProfilNumPrefix("SaveWithoutHeaderToBuffer"), [&] {
    // The text is taken from the current node, so the module must stand on its root, or only an
    // inner element would be saved.
    Information.GotoRootNode();
    return GetStringBetweenNode(QStringLiteral("ProfilNum"),
                                Information.GetCurrentNodeXML() +
                                    ConfigNumList.SaveWithoutHeaderToBuffer());
  });
}

QByteArray TXMLProfilNum::SaveToBuffer() {
  return WithPrefix(ProfilNumPrefix("SaveToBuffer"), [&] {
    return GetStringWithHeaderBetweenRootNode(SaveWithoutHeaderToBuffer());
  });
}
