#pragma once
// A profile set: its information block and its profiles. Stored as
//   <?xml ...?><ConfigServer><ProfilNum><Information/><ConfigNumList>...</ConfigNumList>
//   </ProfilNum></ConfigServer>
// which is also the configuration server's answer, the registry value "FreeConfig" and
// the local file "Profile.xml".
#include <QByteArray>

#include "foundation/XMLModule.h"
#include "messaging/XMLConfigNum.h"

// The set's information, kept and saved as it was loaded.
class TXMLProfilNumInformation : public TXMLModule {
public:
  TXMLProfilNumInformation();
};

class TXMLProfilNum {
public:
  TXMLProfilNum();
  ~TXMLProfilNum();
  TXMLProfilNum(const TXMLProfilNum&) = delete;
  TXMLProfilNum& operator=(const TXMLProfilNum&) = delete;

  // Reads ProfilNum/Information and appends the profiles of ProfilNum/ConfigNumList.
  void LoadFromBuffer(const QByteArray& text);
  // <ProfilNum> Information, ConfigNumList </ProfilNum>
  QByteArray SaveWithoutHeaderToBuffer();
  // The declaration line, then SaveWithoutHeaderToBuffer inside ConfigServer.
  QByteArray SaveToBuffer();

  TXMLProfilNumInformation Information;
  TConfigNumList ConfigNumList;
};
