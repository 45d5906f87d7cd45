// The processes that have a device open, found in a fake /proc folder: by the
// device number of what each descriptor names (any name of the device, a link
// to it too), with each one's PID in its own namespace.
#include "platform/linux/serial/device_holders.h"

#include <sys/stat.h>
#include <sys/wait.h>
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

// The look for another user stops at the first process that has the device
// open and is not passed over; those passed over before it are told, each
// with its command name.
TEST(DeviceHolders, ScanPassesOverTheGivenProcessesAndStopsAtTheFirstOther) {
    fakes::FakeProc proc;
    proc.open_file(100, 0, "/dev/null");  // this process, by an inherited descriptor
    proc.command(100, "linegate");
    proc.open_file(200, 3, "/dev/zero");  // another device only
    proc.open_file(300, 3, "/dev/null");  // the calling shell
    proc.command(300, "bash");
    proc.open_file(400, 1, "/dev/null");  // the other user
    proc.command(400, "agetty");
    proc.namespaces(400, {400, 7});
    proc.open_file(500, 1, "/dev/null");  // after the first other: never looked at
    proc.command(500, "mgetty");
    const dev_t null_device = device_of("/dev/null");

    // A folder lists its entries in no set order (/proc lists them by PID):
    // the one other found is either, and those passed over before it are
    // among 100 and 300.
    HolderScan scan = scan_for_other_holder(null_device, {100, 300}, proc.path());
    EXPECT_TRUE(scan.other.pid == 400 || scan.other.pid == 500) << scan.other.pid;
    for (const DeviceHolder& passed : scan.passed_over) {
        EXPECT_TRUE(passed.pid == 100 || passed.pid == 300) << passed.pid;
    }
    EXPECT_EQ(scan.unreadable, 0);
    scan = scan_for_other_holder(null_device, {100, 300, 500}, proc.path());
    EXPECT_EQ(scan.other.pid, 400);
    EXPECT_EQ(scan.other.own_pid, 7);
    EXPECT_EQ(scan.other.command, "agetty");

    // Every holder passed over: none other, all of them told.
    scan = scan_for_other_holder(null_device, {100, 300, 400, 500}, proc.path());
    EXPECT_EQ(scan.other.pid, 0);
    std::vector<std::pair<pid_t, std::string>> told;
    for (const DeviceHolder& passed : scan.passed_over) {
        told.emplace_back(passed.pid, passed.command);
    }
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::pair<pid_t, std::string>>{
                        {100, "linegate"}, {300, "bash"}, {400, "agetty"}, {500, "mgetty"}}));
    // No holder at all, and no /proc to look in.
    scan = scan_for_other_holder(device_of("/dev/full"), {}, proc.path());
    EXPECT_EQ(scan.other.pid, 0);
    EXPECT_TRUE(scan.passed_over.empty());
    EXPECT_EQ(scan_for_other_holder(null_device, {}, proc.path() + "/none").other.pid, 0);
}

// Ancestors by the PPid lines, parent first, up to the first process with
// none to read; a loop in the tree ends.
TEST(DeviceHolders, AncestorsByTheParentLines) {
    fakes::FakeProc proc;
    proc.namespaces(40, {40}, 30);
    proc.namespaces(30, {30}, 20);
    proc.namespaces(20, {20}, 1);  // 1 has no status here
    EXPECT_EQ(ancestors_of(40, proc.path()), (std::vector<pid_t>{30, 20, 1}));
    EXPECT_EQ(ancestors_of(20, proc.path()), (std::vector<pid_t>{1}));
    EXPECT_TRUE(ancestors_of(99, proc.path()).empty());
    proc.namespaces(60, {60}, 61);
    proc.namespaces(61, {61}, 60);
    EXPECT_EQ(ancestors_of(60, proc.path()).size(), 4096u);
    // In the real /proc this process's parent comes first.
    std::vector<pid_t> real = ancestors_of(getpid());
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.front(), getppid());
}

// A user who may not read other users' descriptors: the processes it could
// not look into are counted (PID 1's, at least, belong to root).
TEST(DeviceHolders, ProcessesThatCannotBeLookedIntoAreCounted) {
    auto unreadable = [] {
        return scan_for_other_holder(device_of("/dev/null"), {getpid()}).unreadable;
    };
    if (geteuid() != 0) {
        EXPECT_GT(unreadable(), 0);
        return;
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0 &&
                      unreadable() > 0
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
