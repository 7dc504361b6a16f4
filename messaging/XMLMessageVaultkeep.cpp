#include "messaging/XMLMessageVaultkeep.h"

#include "messaging/XMLConfigServerConst.h"

TXMLReqAddDocumentZdoc::TXMLReqAddDocumentZdoc()
    : TXMLRequestMessageVaultkeep(XMLConfigServerConst::RootVaultkeep) {}

TXMLResponseMessageVaultkeep::TXMLResponseMessageVaultkeep()
    : TXMLResponseMessage(XMLConfigServerConst::RootVaultkeep) {}
