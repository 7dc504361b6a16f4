#pragma once
// The "LocalConfig" folder: the basket's identity and the server addresses (Config.ini), and
// the configuration server's answers saved as files, read by the same readers as the live
// answers. Nothing writes the folder.
//
// Each file is found by its exact name first, then by a name that differs only in letter
// case (folders copied from Windows); messages name the exact name.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include "messaging/XMLConfigServerCommon.h"
#include "messaging/XMLMessageConfigServer.h"

class TBasketLocalConfig {
public:
  // The folder is kept with a trailing "/"; Exists tells whether it existed then.
  explicit TBasketLocalConfig(const QString& folder);

  // Config.ini's value: kind 0 a QString ("" when absent), kind 1 an int (0 when absent or
  // not a number); any other kind an invalid QVariant. A missing Config.ini raises
  // "Cannot find config ini file : <folder>Config.ini".
  QVariant GetConfigValue(const QString& section, const QString& key, int kind);
  // CustomEditorsList.xml through the GetCustomEditorList reader; failures read
  // "TBasketLocalConfig.GetCustomEditorList : ...".
  QByteArray GetCustomEditorList();
  // Basket.xml through the GetBasketInfo reader (the name is not used); failures as they
  // come. The results are set only when the saved answer says "OK".
  void GetStdBasketInfo(const QString& basketName, TBasketType& basketType, QByteArray& xml);
  // GroupVariable.xml through the GetGroupVariableListByUser reader; failures read
  // "TBasketLocalConfig.GetGroupVariable : ...".
  QByteArray GetGroupVariable();
  // Profile.xml through the profile-set reader (the name is not used); a missing file or a
  // status other than "OK" in any case raises "[TBasketLocalConfig.GetProfileConfig] : "
  // with "Cannot find profile file : <folder>Profile.xml" or the answer's Message.
  QByteArray GetProfileConfig(const QString& profileName);

  QString Folder;
  bool Exists = false;
  // Status, message and error code of the last saved answer read.
  TXMLMessageConfigServer XMLMessage;

private:
  // The path of the file of that name in the folder ("" when there is none).
  QString Find(const QString& name) const;
  // The whole document of the file, with its declaration.
  QByteArray Load(const QString& name) const;
};
