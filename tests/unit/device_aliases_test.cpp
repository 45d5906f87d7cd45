// The device's other names found under a directory tree: links to a pty and
// nodes of it, at depths up to the limit.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/serial/device_aliases.h"
#include "support/pty_pair.h"
#include "support/temp_files.h"

namespace linegate::linux_platform {
namespace {

using fakes::TempDir;
using fakes::write_file;

// The device's other names: links to it and nodes of it, at any depth down
// to the limit; links elsewhere, dangling links and other files are not.
TEST(DeviceAliases, LinksAndNodesOfTheDeviceByItsNumber) {
    TempDir dir;
    fakes::PtyPair pty;
    ASSERT_TRUE(pty.made());
    const std::string& slave = pty.slave_path;
    struct stat node {};
    ASSERT_EQ(stat(slave.c_str(), &node), 0);
    mkdir((dir / "serial").c_str(), 0755);
    mkdir((dir / "serial/by-id").c_str(), 0755);
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "a/b").c_str(), 0755);
    mkdir((dir / "a/b/c").c_str(), 0755);
    ASSERT_EQ(symlink(slave.c_str(), (dir / "serial/by-id/usb-X-port0").c_str()), 0);
    ASSERT_EQ(symlink(slave.c_str(), (dir / "modem").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir / "other").c_str()), 0);
    ASSERT_EQ(symlink((dir / "none").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink(slave.c_str(), (dir / "a/b/c/deep").c_str()), 0);
    write_file(dir / "file", "");
    std::vector<std::string> found = device_aliases(node.st_rdev, dir.path(), 2);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{dir / "modem", dir / "serial/by-id/usb-X-port0"}));
    found = device_aliases(node.st_rdev, dir.path(), 3);
    EXPECT_EQ(found.size(), 3u);
}

}  // namespace
}  // namespace linegate::linux_platform
