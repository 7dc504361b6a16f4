/*
 * Checks the folder strings Paths builds: the ones tested end in a slash, Common lies beside the
 * program folder rather than in it, and user data and logs follow XDG_DATA_HOME.
 */
#include "platform/paths/Paths.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(Paths, FoldersEndWithSlashAndCommonIsSibling) {
  EXPECT_TRUE(Paths::ProgramFolder().endsWith('/'));
  Paths::SetProgramFolderForTests("/opt/qp/bin");
  EXPECT_EQ(Paths::ProgramFolder(), "/opt/qp/bin/");
  EXPECT_EQ(Paths::CommonFolder(), "/opt/qp/Common/");
  Paths::SetProgramFolderForTests({});
  EXPECT_EQ(Paths::TempFolder(), QDir::tempPath() + "/");
}

TEST(Paths, UserDataFollowsXdgDataHome) {
  qputenv("XDG_DATA_HOME", "/tmp/qp-xdg-test");
  EXPECT_EQ(Paths::UserDataFolder(), "/tmp/qp-xdg-test/Quillpage/");
  EXPECT_EQ(Paths::LogFolder(), "/tmp/qp-xdg-test/Quillpage/Logs/");
}
