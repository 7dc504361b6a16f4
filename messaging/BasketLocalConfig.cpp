/*
 * Serves configuration requests from a folder of saved answers. For the XML files, Find settles
 * the path, Load returns the document as bytes, and the matching reader of XMLMessage extracts the
 * result and leaves the answer's status there. Nothing is cached: each request reads its file
 * again, and the next answer read replaces the status, so look at XMLMessage before making another
 * request.
 */
#include "messaging/BasketLocalConfig.h"

#include <QDir>
#include <QFileInfo>

#include "foundation/Exception.h"
#include "foundation/IniFile.h"
#include "foundation/XMLModule.h"

namespace {
const QString kConfigIni = QStringLiteral("Config.ini");
const QString kCustomEditors = QStringLiteral("CustomEditorsList.xml");
const QString kBasket = QStringLiteral("Basket.xml");
const QString kGroupVariable = QStringLiteral("GroupVariable.xml");
const QString kProfile = QStringLiteral("Profile.xml");
}  // namespace

TBasketLocalConfig::TBasketLocalConfig(const QString& folder) : Folder(folder) {
  // The other methods append file names directly to Folder and rely on this slash.
  if (!Folder.endsWith(u'/')) Folder += u'/';
  Exists = QFileInfo(Folder).isDir();
}

// A file saved as "PROFILE.XML" is found for "Profile.xml". Hidden and system files count, folders
// of that name do not.
QString TBasketLocalConfig::Find(const QString& name) const {
  const QString exact = Folder + name;
  if (QFileInfo(exact).isFile()) return exact;
  const QDir dir(Folder);
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  }
  return QString();
}

QByteArray TBasketLocalConfig::Load(const QString& name) const {
  const QString path = Find(name);
  TXMLModule document;
  // With no match the exact name is tried all the same, so that the loader's failure speaks of the
  // expected file.
  document.LoadFromFile(path.isEmpty() ? Folder + name : path);  // a missing file fails here
  return document.SaveToBuffer();
}

QVariant TBasketLocalConfig::GetConfigValue(const QString& section, const QString& key, int kind) {
  const QString path = Find(kConfigIni);
  IniFile ini;
  if (path.isEmpty() || !ini.LoadFromFile(path))
    throw Exception(QStringLiteral("Cannot find config ini file : ") + Folder + kConfigIni);
  // Chosen after loading, so even an unknown kind needs a readable Config.ini.
  switch (kind) {
    case 0: return ini.ReadString(section, key, QString());
    case 1: return ini.ReadInteger(section, key, 0);
    default: return QVariant();
  }
}

// The status is not judged here: a caller that must tell a refusal from an empty list has to look
// at XMLMessage.Status.
QByteArray TBasketLocalConfig::GetCustomEditorList() {
  return WithPrefix(QStringLiteral("TBasketLocalConfig.GetCustomEditorList : "), [&] {
    QByteArray list;
    XMLMessage.GetResponseGetCustomEditorList(Load(kCustomEditors), list);
    return list;
  });
}

void TBasketLocalConfig::GetStdBasketInfo(const QString& basketName, TBasketType& basketType,
                                          QByteArray& xml) {
  Q_UNUSED(basketName);
  XMLMessage.GetResponseGetBasketInfo(Load(kBasket), basketType, xml);
}

// As with the editor list, a refused answer raises nothing by itself.
QByteArray TBasketLocalConfig::GetGroupVariable() {
  return WithPrefix(QStringLiteral("TBasketLocalConfig.GetGroupVariable : "), [&] {
    QByteArray list;
    XMLMessage.GetResponseGetGroupVariableListByUser(Load(kGroupVariable), list);
    return list;
  });
}

QByteArray TBasketLocalConfig::GetProfileConfig(const QString& profileName) {
  Q_UNUSED(profileName);
  return WithPrefix(QStringLiteral("[TBasketLocalConfig.GetProfileConfig] : "), [&] {
    // Tested ahead of Load, which would otherwise fail with the loader's own message.
    if (Find(kProfile).isEmpty())
      throw Exception(QStringLiteral("Cannot find profile file : ") + Folder + kProfile);
    QByteArray profiles;
    // Must run before the status test below, since reading the answer is what sets Status and
    // Message.
    XMLMessage.GetResponseGetProfilNumConfigNumListByProfilNumName(Load(kProfile), profiles);
    // As the live request: a refused answer is a failure, in the answer's words.
    if (XMLMessage.Status.compare(QLatin1String("OK"), Qt::CaseInsensitive) != 0)
      throw Exception(XMLMessage.Message);
    return profiles;
  });
}
