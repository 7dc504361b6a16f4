/*
 * Turns a path, a file name and an overwrite flag into a PutFile request, and takes status and
 * message out of the answer. Sending is left to the caller, who gets the request as bytes and
 * hands back the bytes received. The request is built in a fresh object each time, while the
 * results of the last answer stay in Status and Message.
 */
#include "messaging/XMLMessageFrameWork.h"

#include "foundation/Exception.h"
#include "foundation/HVKConversion.h"
#include "messaging/XMLConfigServerConst.h"

namespace FW = FrameWorkConst;

TXMLRequestPutFile::TXMLRequestPutFile()
    : TXMLRequestMessage(XMLConfigServerConst::RootFileTransfer) {}

void TXMLRequestPutFile::SetPath(const QString& path) {
  SetField("TXMLRequestPutFile", "SetPath", FW::PathPath, FW::PathLeaf, path);
}

// Not the inherited SetFileName: the two names differ only in the case of one letter, so a
// mistaken call still compiles.
void TXMLRequestPutFile::SetFilename(const QString& fileName) {
  SetField("TXMLRequestPutFile", "SetFilename", FW::FilenamePath, FW::FilenameLeaf, fileName);
}

void TXMLRequestPutFile::SetOverwrite(bool overwrite) {
  SetField("TXMLRequestPutFile", "SetOverwrite", FW::OverwritePath, FW::OverwriteLeaf,
           HVKBoolToStr(overwrite));
}

TXMLResponsePutFile::TXMLResponsePutFile()
    : TXMLResponseMessage(XMLConfigServerConst::RootFileTransfer) {}

QByteArray TXMLMessageFrameWork::SetRequestPutFile(const QString& path, const QString& fileName,
                                                   bool overwrite) {
  return WithPrefix(MessagePrefix("TXMLMessageFrameWork", "SetRequestPutFile"), [&] {
    TXMLRequestPutFile request;
    request.SetCommand(FW::CmdPutFile);
    request.SetPath(path);
    request.SetFilename(fileName);
    request.SetOverwrite(overwrite);
    return request.SaveToBuffer();
  });
}

void TXMLMessageFrameWork::GetResponsePutFile(const QByteArray& answer) {
  WithPrefix(MessagePrefix("TXMLMessageFrameWork", "GetResponsePutFile"), [&] {
    TXMLResponsePutFile response;
    response.LoadFromBuffer(answer);
    // If loading throws, neither member has been touched and both still describe the previous
    // answer.
    Status = response.GetStatus();
    Message = response.GetMessage();
  });
}
