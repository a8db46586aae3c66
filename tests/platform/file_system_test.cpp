#include "platform/file_system.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

// Asked of the folder's own file system: it answers for any folder there is, a missing one has no answer.
TEST(FileSystem, FreeSpaceIsToldForTheFolderItself) {
    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto free = freeSpace(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(freeSpace(dir.path() / "missing" / "folder").has_value());
}

TEST(FileSystem, ANewFileIsNeverExecutable) {
    using std::filesystem::perms;
    const perms mode = newFileMode();
    EXPECT_EQ(mode & (perms::owner_exec | perms::group_exec | perms::others_exec), perms::none);
    EXPECT_NE(mode & perms::owner_read, perms::none);
}

} // namespace
} // namespace quorvel::platform
