#pragma once
// "comment.xml" of a ZDoc document:
//   <Comments><CommentList><Comment><Date/><User/><Value/></Comment>...
#include "foundation/XMLModule.h"
#include "output/zdoc/ZDocConst.h"

class TDocComment : public TXMLModule {
public:
  // A new "Comments"; loaded from the file when it exists.
  explicit TDocComment(const QString& fileName);

  // Appends one Comment; comments are never merged.
  void AddComm(const TCommProperty& comment);
};
