/*
 * Builds the request that goes with an archive to the document server, and gives that request and
 * its answer their root name.
 */
#include "messaging/XMLMessageVaultkeep.h"

#include <QFileInfo>

#include "messaging/XMLConfigServerConst.h"

TXMLReqAddDocumentZdoc::TXMLReqAddDocumentZdoc()
    : TXMLRequestMessageVaultkeep(XMLConfigServerConst::RootVaultkeep) {}

TXMLResponseMessageVaultkeep::TXMLResponseMessageVaultkeep()
    : TXMLResponseMessage(XMLConfigServerConst::RootVaultkeep) {}

QByteArray BuildAddDocumentZdocRequest(const QString& archive, bool fast) {
  TXMLReqAddDocumentZdoc request;
  request.SetCommand(VaultkeepConst::CmdAddDocumentZdoc);
  // SetCommand leaves the cursor on Request: Mode goes right after Command.
  request.AddTextNode(VaultkeepConst::Mode, fast ? VaultkeepConst::ModeFast : VaultkeepConst::ModeBatch);
  request.GotoRootNode();
  // "out/batch7.zip" is sent as "batch7.zip"; a path ending in a slash gives an empty name.
  request.SetFileName(QFileInfo(archive).fileName());
  return request.SaveToBuffer();
}
