#pragma once
// The file-transfer service's PutFile message, which puts a file on the collect server.
#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include "messaging/XMLMessage.h"

namespace FrameWorkConst {
inline constexpr QLatin1String CmdPutFile{"PutFile"};
inline constexpr QLatin1String PathPath{"Request/Path"};
inline constexpr QLatin1String PathLeaf{"Path"};
// Spelled with a lower-case "n", unlike the envelope's FileName.
inline constexpr QLatin1String FilenamePath{"Request/Filename"};
inline constexpr QLatin1String FilenameLeaf{"Filename"};
inline constexpr QLatin1String OverwritePath{"Request/Overwrite"};
inline constexpr QLatin1String OverwriteLeaf{"Overwrite"};
}  // namespace FrameWorkConst

// Root FERROVANESERVER.
class TXMLRequestPutFile : public TXMLRequestMessage {
public:
  TXMLRequestPutFile();
  void SetPath(const QString& path);
  void SetFilename(const QString& fileName);
  // "true" or "false".
  void SetOverwrite(bool overwrite);
};

// Root FERROVANESERVER.
class TXMLResponsePutFile : public TXMLResponseMessage {
public:
  TXMLResponsePutFile();
};

// Builds PutFile requests and reads their answers; it does not judge the status.
class TXMLMessageFrameWork {
public:
  QByteArray SetRequestPutFile(const QString& path, const QString& fileName, bool overwrite);
  // Sets Status and Message from the answer.
  void GetResponsePutFile(const QByteArray& answer);

  QString Status;
  QString Message;
};
