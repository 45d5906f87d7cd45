// The watch for opens of a device's node, on a plain file and a pty: each
// open of the node, by any of its names, counts; reads, writes and the opens
// of another node do not; a node that cannot be watched says so.
#include "platform/linux/serial/open_watch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/temp_files.h"

namespace linegate::linux_platform {
namespace {

TEST(OpenWatch, CountsTheOpensOfTheNodeByAnyName) {
    fakes::TempDir dir;
    const std::string node = dir / "node";
    const std::string other = dir / "other";
    const std::string link = dir / "link";
    fakes::write_file(node, "");
    fakes::write_file(other, "");
    ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
    OpenWatch watch;
    ASSERT_TRUE(watch.start(node.c_str()));
    EXPECT_TRUE(watch.watching());
    EXPECT_EQ(watch.opens(), 0);
    int fd = open(node.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(watch.opens(), 1);
    // Reading and writing on it, and another file's opens, are no opens of it.
    ASSERT_EQ(write(fd, "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(pread(fd, &byte, 1, 0), 1);
    close(open(other.c_str(), O_RDONLY));
    EXPECT_EQ(watch.opens(), 1);
    close(open(link.c_str(), O_RDONLY));
    EXPECT_EQ(watch.opens(), 2);
    // Two opens between reads: at least one more (inotify merges them).
    close(open(node.c_str(), O_WRONLY));
    close(open(node.c_str(), O_RDONLY));
    const int merged = watch.opens();
    EXPECT_GE(merged, 3);
    EXPECT_LE(merged, 4);
    close(fd);
    // The node gone: what happens to it is no longer known, and counts.
    ASSERT_EQ(unlink(node.c_str()), 0);
    ASSERT_EQ(unlink(link.c_str()), 0);
    EXPECT_EQ(watch.opens(), merged + 1);
    watch.stop();
    EXPECT_FALSE(watch.watching());
    EXPECT_EQ(watch.opens(), 0);
}

// Once the watch has ended, the opens stay as they were.
TEST(OpenWatch, AnEndedWatchKeepsItsCount) {
    fakes::TempDir dir;
    const std::string node = dir / "node";
    fakes::write_file(node, "");
    OpenWatch watch;
    ASSERT_TRUE(watch.start(node.c_str()));
    close(open(node.c_str(), O_RDONLY));
    watch.unwatch();
    EXPECT_FALSE(watch.watching());
    close(open(node.c_str(), O_RDONLY));
    EXPECT_EQ(watch.opens(), 1);
    EXPECT_EQ(watch.opens(), 1);
}

TEST(OpenWatch, APtyOpenedAgainIsSeen) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    OpenWatch watch;
    ASSERT_TRUE(watch.start(slave.c_str()));
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(watch.opens(), 1);
    close(open(slave.c_str(), O_RDWR | O_NOCTTY));
    EXPECT_EQ(watch.opens(), 2);
    close(fd);
    close(master);
}

TEST(OpenWatch, ANodeThatCannotBeWatched) {
    fakes::TempDir dir;
    OpenWatch watch;
    errno = 0;
    EXPECT_FALSE(watch.start((dir / "missing").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(watch.watching());
    EXPECT_EQ(watch.opens(), 0);
}

}  // namespace
}  // namespace linegate::linux_platform
