// Telling the journal's stream by JOURNAL_STREAM: the value must name exactly
// the descriptor's device and inode, in decimal, and anything else is not the
// journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/linux/process/journal_stream.h"

namespace linegate::linux_platform {
namespace {

TEST(JournalStream, OnlyTheExactDeviceAndInodeMatch) {
    const struct {
        const char* value;
        bool matches;
    } cases[] = {
        {"2049:131074", true},
        {"2049:131075", false},   // another inode on the same device
        {"2050:131074", false},   // the same inode number on another device
        {"131074:2049", false},   // the two numbers swapped
        {"02049:0131074", true},  // leading zeros are still the same numbers
        {nullptr, false},
        {"", false},
        {"2049", false},
        {"2049:", false},
        {":131074", false},
        {"2049:131074:", false},
        {"2049:131074 ", false},
        {" 2049:131074", false},
        {"+2049:131074", false},
        {"2049:-131074", false},
        {"0x801:131074", false},
        {"2049;131074", false},
        // 2^64 + 2049 does not wrap round to 2049.
        {"18446744073709553665:131074", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_journal_stream(c.value, 2049, 131074), c.matches)
            << (c.value == nullptr ? "(unset)" : c.value);
    }
    EXPECT_TRUE(names_journal_stream("18446744073709551615:0", UINT64_MAX, 0));
}

TEST(JournalStream, TheDescriptorsOwnFileMatchesAnotherFileDoesNot) {
    char path[] = "/tmp/linegate-journal-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    char other_path[] = "/tmp/linegate-journal-XXXXXX";
    const int other = mkstemp(other_path);
    ASSERT_GE(other, 0);
    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    const std::string value = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);

    EXPECT_TRUE(is_journal_stream(value.c_str(), fd));
    EXPECT_FALSE(is_journal_stream(value.c_str(), other));
    EXPECT_FALSE(is_journal_stream(nullptr, fd));
    close(other);
    unlink(other_path);
    close(fd);
    unlink(path);
    // A closed descriptor is never the journal.
    EXPECT_FALSE(is_journal_stream(value.c_str(), fd));
}

}  // namespace
}  // namespace linegate::linux_platform
