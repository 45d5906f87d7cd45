// The processes that have a device open, found in a fake /proc folder: by the
// device number of what each descriptor names (any name of the device, a link
// to it too), with each one's PID in its own namespace.
#include "platform/linux/serial/device_holders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_proc.h"
#include "support/temp_files.h"

namespace linegate::linux_platform {
namespace {

dev_t device_of(const char* path) {
    struct stat info {};
    EXPECT_EQ(stat(path, &info), 0) << path;
    return info.st_rdev;
}

TEST(DeviceHolders, EveryProcessWithADescriptorOnTheDevice) {
    fakes::FakeProc proc;
    fakes::TempDir names;
    const std::string alias = names / "modem";
    ASSERT_EQ(symlink("/dev/null", alias.c_str()), 0);
    fakes::write_file(names / "plain", "");
    // Holders: by the device's own name, by another name, from another PID
    // namespace (known there as 9), and one without a status to read.
    proc.open_file(200, 0, "/dev/zero");
    proc.open_file(200, 7, "/dev/null");
    proc.namespaces(200, {200});
    proc.open_file(300, 3, alias);
    proc.open_file(400, 5, "/dev/null");
    proc.namespaces(400, {400, 17, 9});
    proc.open_file(500, 1, "/dev/null");
    // Not holders: other devices, a plain file, a dangling link, no
    // descriptors at all, the process left out, and what is not a process.
    proc.open_file(600, 0, "/dev/zero");
    proc.open_file(600, 1, names / "plain");
    proc.open_file(600, 2, names / "gone");
    proc.namespaces(700, {700});
    proc.open_file(800, 4, "/dev/null");
    ASSERT_EQ(symlink("200", (proc.path() + "/self").c_str()), 0);
    fakes::write_file(proc.path() + "/42x", "");

    const dev_t null_device = device_of("/dev/null");
    std::vector<DeviceHolder> found = device_holders(null_device, 800, proc.path());
    std::sort(found.begin(), found.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    std::vector<std::pair<pid_t, pid_t>> pids;
    for (const DeviceHolder& holder : found) {
        pids.emplace_back(holder.pid, holder.own_pid);
    }
    EXPECT_EQ(pids,
              (std::vector<std::pair<pid_t, pid_t>>{{200, 200}, {300, 300}, {400, 9}, {500, 500}}));

    EXPECT_TRUE(has_device_open(300, null_device, proc.path()));
    EXPECT_TRUE(has_device_open(800, null_device, proc.path()));
    EXPECT_FALSE(has_device_open(600, null_device, proc.path()));
    EXPECT_FALSE(has_device_open(700, null_device, proc.path()));
    EXPECT_FALSE(has_device_open(900, null_device, proc.path()));
    EXPECT_TRUE(device_holders(device_of("/dev/full"), 0, proc.path()).empty());
    EXPECT_TRUE(device_holders(null_device, 0, proc.path() + "/none").empty());
}

// The real /proc: this process is found by the device it has open, and left
// out when asked.
TEST(DeviceHolders, ThisProcessInTheRealProc) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_path = ptsname(master);
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const dev_t device = device_of(slave_path.c_str());
    std::vector<DeviceHolder> found = device_holders(device, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, getpid());
    EXPECT_TRUE(device_holders(device, getpid()).empty());
    close(slave);
    EXPECT_TRUE(device_holders(device, 0).empty());
    close(master);
}

}  // namespace
}  // namespace linegate::linux_platform
