// The processes that have a device open, found in a fake /proc folder: by the
// device number of what each descriptor names (any name of the device, a link
// to it too), with each one's PID in its own namespace.
#include "platform/linux/serial/device_holders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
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

// One pass answers every question as the looks of its moment would: whether
// a process has the device open, the holders, the first other user (the
// lowest PID: the order /proc lists them in), and every process passed over
// and far end, also those after the first other. A descriptor opened after
// the pass does not change its answers.
TEST(DeviceHolders, OnePassAnswersAsTheLooksOfItsMoment) {
    fakes::FakeProc proc;
    proc.open_file(100, 0, "/dev/null");  // this process
    proc.command(100, "linegate");
    proc.open_file(200, 3, "/dev/zero");  // another device only
    proc.open_file(300, 3, "/dev/null");  // the calling shell
    proc.command(300, "bash");
    proc.open_file(400, 1, "/dev/null");  // the first other user
    proc.command(400, "agetty");
    proc.namespaces(400, {400, 7});
    proc.open_file(500, 1, "/dev/null");  // a second other user
    proc.command(500, "mgetty");
    proc.open_file(600, 2, "/dev/zero");  // a session on the line, its leader without it open
    proc.terminal(600, "login", (1u << 8) | 3u);  // 1:3, /dev/null, as the kernel encodes it
    proc.open_file(700, 3, "/dev/null");          // passed over, listed after the first other
    proc.command(700, "screen");
    // A kernel thread (PF_KTHREAD among its flags) has no descriptors of a
    // user's: its folder is not listed, whatever it would show.
    proc.open_file(800, 0, "/dev/null");
    fakes::write_file(proc.path() + "/800/stat",
                      "800 (kworker/0:1-events) I 2 0 0 0 -1 69238880 0 0 0 0 0 0 0 0 20 0 1 0\n");
    const dev_t null_device = device_of("/dev/null");
    const HolderPass pass = HolderPass::take(null_device, proc.path());

    for (const pid_t pid : {100, 200, 300, 400, 500, 600, 700, 900}) {
        EXPECT_EQ(pass.has_open(pid), has_device_open(pid, null_device, proc.path())) << pid;
    }
    EXPECT_FALSE(pass.has_open(800));
    auto pids = [](const std::vector<DeviceHolder>& holders) {
        std::vector<pid_t> found;
        for (const DeviceHolder& holder : holders) {
            found.push_back(holder.pid);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(pids(pass.holders(100)), (std::vector<pid_t>{300, 400, 500, 700}));

    HolderScan scan = pass.other_holder({100, 300, 700});
    EXPECT_EQ(scan.other.pid, 400);
    EXPECT_EQ(scan.other.own_pid, 7);
    EXPECT_EQ(scan.other.command, "agetty");
    EXPECT_EQ(scan.other_use, DeviceUse::open);
    EXPECT_EQ(pids(scan.passed_over), (std::vector<pid_t>{100, 300, 700}));
    scan = pass.other_holder({100, 300, 400, 500, 700});
    EXPECT_EQ(scan.other.pid, 600);
    EXPECT_EQ(scan.other_use, DeviceUse::controlling_terminal);
    scan = pass.other_holder({100, 300, 400, 500, 600, 700});
    EXPECT_EQ(scan.other.pid, 0);
    EXPECT_EQ(scan.passed_over.size(), 6u);

    // Opened after the pass: the pass still tells its moment.
    proc.open_file(200, 4, "/dev/null");
    EXPECT_TRUE(has_device_open(200, null_device, proc.path()));
    EXPECT_FALSE(pass.has_open(200));
    EXPECT_EQ(pids(pass.holders(100)), (std::vector<pid_t>{300, 400, 500, 700}));
    EXPECT_EQ(pass.other_holder({100, 300, 400, 500, 700}).other.pid, 600);

    // A pass that found no /proc, or was never taken, looks for itself.
    const HolderPass nowhere = HolderPass::take(null_device, proc.path() + "/none");
    EXPECT_FALSE(nowhere.has_open(100));
    EXPECT_EQ(HolderPass().other_holder({}).other.pid, 0);
}

// /proc answers to a thread's ID without listing it: a lock that names a
// thread of a process that holds the device is judged through the thread's
// own entry, as without a pass.
TEST(DeviceHolders, OnePassLooksAtAThreadItDidNotList) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const dev_t device = device_of(ptsname(master));
    // The master closed: this process is a user of the line, not its far end.
    close(master);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!done) {
            std::this_thread::yield();
        }
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    const HolderPass pass = HolderPass::take(device);
    const bool by_thread = pass.has_open(tid);
    const bool by_process = pass.has_open(getpid());
    const bool looked_at_alone = has_device_open(tid, device);
    done = true;
    thread.join();
    close(slave);
    EXPECT_TRUE(by_thread);
    EXPECT_TRUE(by_process);
    EXPECT_TRUE(looked_at_alone);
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

// The real /proc: a process that holds a pty's slave is found by it; one
// that also holds the master of that very pty is the line's far end and is
// passed over, while the master of another pty makes no process a far end.
TEST(DeviceHolders, ThisProcessInTheRealProc) {
    auto open_pty = [](int* slave) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        *slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(*slave, 0);
        return master;
    };
    int slave = -1;
    int master = open_pty(&slave);
    ASSERT_GE(slave, 0);
    const dev_t device = device_of(ptsname(master));

    EXPECT_TRUE(device_holders(device, 0).empty());
    EXPECT_FALSE(has_device_open(getpid(), device));
    HolderScan scan = scan_for_other_holder(device, {});
    EXPECT_EQ(scan.other.pid, 0);
    ASSERT_EQ(scan.far_ends.size(), 1u);
    EXPECT_EQ(scan.far_ends[0].pid, getpid());

    // A child with the slave and the master of a pty of its own: a user.
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(master);
        int other_slave = -1;
        int other_master = open_pty(&other_slave);
        char byte = 'r';
        bool told = other_master >= 0 && write(ready[1], &byte, 1) == 1;
        // Held until the parent closes its end.
        close(hold[1]);
        while (read(hold[0], &byte, 1) > 0) {
        }
        _exit(told ? 0 : 1);
    }
    close(hold[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    std::vector<DeviceHolder> found = device_holders(device, 0);
    scan = scan_for_other_holder(device, {});
    close(hold[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, child);
    EXPECT_EQ(scan.other.pid, child);
    EXPECT_EQ(scan.other_use, DeviceUse::open);

    // The master closed, this process holds the slave alone: a user.
    close(master);
    found = device_holders(device, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, getpid());
    EXPECT_TRUE(device_holders(device, getpid()).empty());
    close(slave);
    EXPECT_TRUE(device_holders(device, 0).empty());
}

// The far end of a pty in a fake /proc: the master's index (tty-index in the
// descriptor's fdinfo) must be the device's own.
TEST(DeviceHolders, TheMasterOfThePtyThatIsTheDeviceIsItsFarEnd) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    const std::string slave = ptsname(master);
    const dev_t device = device_of(slave.c_str());
    const long index = static_cast<long>(minor(device));
    fakes::FakeProc proc;
    proc.open_file(20, 3, slave);  // socat: both sides of the device's pty
    proc.pty_master(20, 4, index);
    proc.command(20, "socat");
    proc.open_file(21, 3, slave);  // a user that holds another pty's master
    proc.pty_master(21, 5, index + 1000);
    proc.command(21, "bash");
    proc.pty_master(22, 4, index);  // the master alone: not a holder
    EXPECT_FALSE(has_device_open(20, device, proc.path()));
    EXPECT_TRUE(has_device_open(21, device, proc.path()));
    EXPECT_FALSE(has_device_open(22, device, proc.path()));
    std::vector<DeviceHolder> found = device_holders(device, 0, proc.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, 21);
    HolderScan scan = scan_for_other_holder(device, {21}, proc.path());
    EXPECT_EQ(scan.other.pid, 0);
    ASSERT_EQ(scan.far_ends.size(), 1u);
    EXPECT_EQ(scan.far_ends[0].pid, 20);
    EXPECT_EQ(scan.far_ends[0].command, "socat");
    ASSERT_EQ(scan.passed_over.size(), 1u);
    EXPECT_EQ(scan.passed_over[0].pid, 21);
    close(master);
}

// Sessions on the line, from the stat files' controlling terminal (the
// kernel's encoding: the minor's low byte, the major, the minor's high bits):
// counted at the first look; the later looks read it only where the
// descriptors cannot be read.
TEST(DeviceHolders, ASessionWhoseControllingTerminalIsTheDevice) {
    const dev_t device = makedev(136, 300);
    const unsigned long encoded = (300 & 0xFF) | (136 << 8) | ((300UL & ~0xFFUL) << 12);
    struct Row {
        const char* what;
        std::string command;
        unsigned long tty_nr;
        bool counted;
    };
    const Row rows[] = {
        {"a login shell on the line", "bash", encoded, true},
        {"the pty with the minor's low byte alone", "bash", (300 & 0xFF) | (136 << 8), false},
        {"another major", "bash", (300 & 0xFF) | (4 << 8) | ((300UL & ~0xFFUL) << 12), false},
        {"no controlling terminal", "cron", 0, false},
        {"a command name that looks like the fields",
         "x) S 1 1 1 " + std::to_string(encoded) + " (", 0, false},
    };
    for (const Row& row : rows) {
        fakes::FakeProc proc;
        proc.terminal(50, row.command, row.tty_nr);
        proc.command(50, "shell");
        HolderScan scan = scan_for_other_holder(device, {}, proc.path());
        EXPECT_EQ(scan.other.pid, row.counted ? 50 : 0) << row.what;
        EXPECT_EQ(scan.other_use, row.counted ? DeviceUse::controlling_terminal : DeviceUse::none)
            << row.what;
        if (row.counted) {
            EXPECT_EQ(scan.other.command, "shell");
            EXPECT_EQ(scan_for_other_holder(device, {50}, proc.path()).passed_over.size(), 1u);
            // Its descriptors can be read (it has none): a later look leaves it.
            EXPECT_EQ(scan_for_other_holder(device, {}, proc.path(), Terminals::unreadable_only)
                          .other.pid,
                      0);
        }
    }
}

// /proc hiding other users' processes, from the mount table's super options
// of the mount on the /proc looked in, while its PID 1 cannot be seen.
TEST(DeviceHolders, HiddenProcessesFromTheMountOption) {
    struct Row {
        const char* what;
        std::string options;  // the super options of the mount on the folder
        bool first_seen;
        std::string want;
    };
    const Row rows[] = {
        {"invisible", "rw,hidepid=invisible", false, "hidepid=invisible"},
        {"ptraceable, among others", "rw,gid=4,hidepid=ptraceable,subset=pid", false,
         "hidepid=ptraceable"},
        {"the number 2", "rw,hidepid=2", false, "hidepid=2"},
        {"noaccess: listed, only unreadable", "rw,hidepid=noaccess", false, ""},
        {"no option", "rw", false, ""},
        {"PID 1 seen (root, or the gid= group)", "rw,hidepid=invisible", true, ""},
        {"a longer option's prefix", "rw,hidepid=22", false, ""},
    };
    for (const Row& row : rows) {
        fakes::FakeProc proc;
        if (row.first_seen) {
            proc.command(1, "init");
        }
        proc.mount_table("22 1 0:5 / /dev rw - devtmpfs udev rw,hidepid=invisible\n26 32 0:24 / " +
                         proc.path() + " rw,relatime shared:12 - proc proc " + row.options + "\n");
        EXPECT_EQ(hidden_processes(proc.path()), row.want) << row.what;
    }
    // The last mount on the folder is the one seen; another folder's mount does not count.
    fakes::FakeProc proc;
    proc.mount_table("26 32 0:24 / " + proc.path() + " rw - proc proc rw,hidepid=invisible\n" +
                     "27 26 0:25 / " + proc.path() + " rw - proc proc rw\n" + "28 32 0:26 / " +
                     proc.path() + "x rw - proc proc rw,hidepid=invisible\n");
    EXPECT_EQ(hidden_processes(proc.path()), "");
    EXPECT_EQ(hidden_processes(proc.path() + "/none"), "");
    // A machine with many mounts (containers): the table is read to its end.
    std::string many;
    for (int i = 0; i < 600; ++i) {
        many += std::to_string(100 + i) + " 32 0:99 / /run/containers/c" + std::to_string(i) +
                "/rootfs rw,relatime shared:1 - overlay overlay rw,lowerdir=/l,upperdir=/u\n";
    }
    proc.mount_table(many + "26 32 0:24 / " + proc.path() +
                     " rw - proc proc rw,hidepid=invisible\n");
    EXPECT_EQ(hidden_processes(proc.path()), "hidepid=invisible");
}

}  // namespace
}  // namespace linegate::linux_platform
