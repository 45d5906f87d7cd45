// The lock directories from LINEGATE_LOCK_DIR's value: the directories it
// names, empty entries ignored, and the defaults when it names none.
#include "platform/linux/serial/lock_directories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace linegate::linux_platform {
namespace {

TEST(LockDirectoryValue, NamesTheDirectoriesOrTheDefaults) {
    EXPECT_EQ(lock_directories_from(nullptr), (std::vector<std::string>{"/run/lock", "/var/lock"}));
    EXPECT_EQ(lock_directories_from(""), (std::vector<std::string>{"/run/lock", "/var/lock"}));
    EXPECT_EQ(lock_directories_from("/tmp/a::/tmp/b"),
              (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
    // A value that names no directory must not switch lock checking off.
    for (const char* none : {":", "::", ":::"}) {
        EXPECT_EQ(lock_directories_from(none), (std::vector<std::string>{"/run/lock", "/var/lock"}))
            << none;
    }
    EXPECT_EQ(lock_directories_from(":/tmp/a:"), (std::vector<std::string>{"/tmp/a"}));
}

}  // namespace
}  // namespace linegate::linux_platform
