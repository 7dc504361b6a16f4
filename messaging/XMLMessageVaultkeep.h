#pragma once
// The document server's messages: the AddDocumentZdoc request, which travels with the
// archive, and its answer.
#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include "messaging/XMLMessage.h"

namespace VaultkeepConst {
inline constexpr QLatin1String CmdAddDocumentZdoc{"AddDocumentZdoc"};
inline constexpr QLatin1String Mode{"Mode"};
inline constexpr QLatin1String ModeFast{"Fast"};
inline constexpr QLatin1String ModeBatch{"Batch"};
}  // namespace VaultkeepConst

class TXMLRequestMessageVaultkeep : public TXMLRequestMessage {
public:
  using TXMLRequestMessage::TXMLRequestMessage;
};

// Root Vaultkeep. The sender adds Mode at the cursor after SetCommand, then the FileName.
class TXMLReqAddDocumentZdoc : public TXMLRequestMessageVaultkeep {
public:
  TXMLReqAddDocumentZdoc();
};

// Root Vaultkeep; read with AddRequestInResponse.
class TXMLResponseMessageVaultkeep : public TXMLResponseMessage {
public:
  TXMLResponseMessageVaultkeep();
};

// The AddDocumentZdoc request for an archive, built in the document-server client's order:
// Command, then Mode ("Fast" or "Batch") added at the cursor, then FileName, the archive's
// name without its folder.
QByteArray BuildAddDocumentZdocRequest(const QString& archive, bool fast);
