// The UUCP lock files in a temporary lock directory: the names a device is
// locked under, how each kind of file at a lock path is judged (never waiting
// on one), holding the lock under every name: all or none, never writing or
// removing a file that is not ours; taking and releasing one lock in the
// first writable directory, and reading the PID from each form of lock file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/serial/device_holders.h"
#include "platform/linux/serial/uucp_lock.h"
#include "support/fake_proc.h"
#include "support/holding_child.h"
#include "support/lock_directories.h"
#include "support/pty_pair.h"
#include "support/temp_files.h"

namespace linegate::linux_platform {
namespace {

using fakes::entries_of;
using fakes::gone_pid;
using fakes::HoldingChild;
using fakes::read_file;
using fakes::write_file;

// Lock directories a child running as another user can read.
class TempDir : public fakes::TempDir {
  public:
    TempDir() : fakes::TempDir("linegate-lock", 0755) {}
};

std::string lock_text(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string binary_lock(int pid) {
    return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

TEST(LockNames, EveryNameOfTheGivenPathAndTheDevice) {
    const struct {
        const char* given;
        const char* resolved;
        std::vector<std::string> aliases;
        std::vector<std::string> names;
    } cases[] = {
        {"/dev/ttyS0", "/dev/ttyS0", {}, {"ttyS0"}},
        {"/dev/serial/by-id/usb-Example-if00-port0",
         "/dev/ttyUSB0",
         {},
         {"ttyUSB0", "serial_by-id_usb-Example-if00-port0", "usb-Example-if00-port0"}},
        {"/dev/pts/3", "/dev/pts/3", {}, {"pts_3", "3"}},
        {"/dev/modem", "/dev/ttyS1", {}, {"ttyS1", "modem"}},
        {"/tmp/test/by-id/usb-X-port0", "/dev/pts/7", {}, {"pts_7", "7", "usb-X-port0"}},
        {"ttyS2", "/dev/ttyS2", {}, {"ttyS2"}},
        {"/tmp/x/ttyFAKE", "/tmp/x/ttyFAKE", {}, {"ttyFAKE"}},
        {"/dev/ttyLGT42", "/dev/ttyLGT42", {}, {"ttyLGT42"}},
        // The device's other names after the given and the resolved path's,
        // the given path's own among them once.
        {"/dev/modem",
         "/dev/ttyUSB0",
         {"/dev/serial/by-id/usb-X-port0", "/dev/modem", "/dev/serial/by-path/pci-0:1"},
         {"ttyUSB0", "modem", "serial_by-id_usb-X-port0", "usb-X-port0", "serial_by-path_pci-0:1",
          "pci-0:1"}},
        {"/dev/pts/7", "/dev/pts/7", {"/dev/ttyLGT1"}, {"pts_7", "7", "ttyLGT1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lock_names_for(c.given, c.resolved, c.aliases), c.names)
            << c.given << " -> " << c.resolved;
    }
}

// Every kind of file at a lock path, judged; none of them makes the judge wait.
TEST(ExamineLock, EachKindOfFileAtTheLockPath) {
    TempDir dir;
    const pid_t dead = gone_pid();
    const pid_t self = getpid();
    const std::string path = dir / "LCK..ttyS0";
    const std::string victim = dir / "victim";
    using State = LockFinding::State;
    const struct {
        const char* what;
        void (*make)(const std::string& path, const std::string& victim, pid_t self, pid_t dead);
        State state;
        std::string reason;  // the note after the lock path's prefix; empty: none
    } cases[] = {
        {"no file", [](const std::string&, const std::string&, pid_t, pid_t) {}, State::absent, ""},
        {"live, ten characters",
         [](const std::string& p, const std::string&, pid_t s, pid_t) {
             write_file(p, lock_text(s));
         },
         State::live, "in use by process " + std::to_string(self) + " (" + path + ")"},
        {"live, with a program and user after the PID",
         [](const std::string& p, const std::string&, pid_t s, pid_t) {
             write_file(p, lock_text(s).substr(0, 10) + " minicom root\n");
         },
         State::live, "in use by process " + std::to_string(self) + " (" + path + ")"},
        {"live, binary",
         [](const std::string& p, const std::string&, pid_t s, pid_t) {
             write_file(p, binary_lock(s));
         },
         State::live, "in use by process " + std::to_string(self) + " (" + path + ")"},
        {"stale, ten characters",
         [](const std::string& p, const std::string&, pid_t, pid_t d) {
             write_file(p, lock_text(d));
         },
         State::stale, ""},
        {"stale, binary",
         [](const std::string& p, const std::string&, pid_t, pid_t d) {
             write_file(p, binary_lock(d));
         },
         State::stale, ""},
        {"empty", [](const std::string& p, const std::string&, pid_t, pid_t) { write_file(p, ""); },
         State::live, "in use: the lock file " + path + " is empty"},
        {"text that is no PID",
         [](const std::string& p, const std::string&, pid_t, pid_t) { write_file(p, "hello\n"); },
         State::live, "in use: the lock file " + path + " names no process"},
        {"PID 0",
         [](const std::string& p, const std::string&, pid_t, pid_t) { write_file(p, "0\n"); },
         State::live, "in use: the lock file " + path + " names no process"},
        {"digits run into letters",
         [](const std::string& p, const std::string&, pid_t, pid_t) { write_file(p, "12x\n"); },
         State::live, "in use: the lock file " + path + " names no process"},
        {"a FIFO",
         [](const std::string& p, const std::string&, pid_t, pid_t) { mkfifo(p.c_str(), 0644); },
         State::live, "in use: the lock file " + path + " is a FIFO, not a regular file"},
        {"a directory",
         [](const std::string& p, const std::string&, pid_t, pid_t) { mkdir(p.c_str(), 0755); },
         State::live, "in use: the lock file " + path + " is a directory, not a regular file"},
        {"a link to a stale lock",
         [](const std::string& p, const std::string& v, pid_t, pid_t d) {
             write_file(v, lock_text(d));
             ASSERT_EQ(symlink(v.c_str(), p.c_str()), 0);
         },
         State::live, "in use: the lock file " + path + " is a symbolic link, not a regular file"},
        {"a dangling link",
         [](const std::string& p, const std::string& v, pid_t, pid_t) {
             ASSERT_EQ(symlink((v + "-none").c_str(), p.c_str()), 0);
         },
         State::live, "in use: the lock file " + path + " is a symbolic link, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::system(("rm -rf '" + path + "' '" + victim + "'").c_str());
        c.make(path, victim, self, dead);
        LockFinding finding = examine_lock(path);
        EXPECT_EQ(finding.state, c.state);
        EXPECT_EQ(finding.reason, c.reason);
        if (c.state == State::stale) {
            EXPECT_EQ(finding.pid, dead);
        }
    }
}

// What an ordinary user cannot judge counts as live: a lock it may not read,
// and a PID it may not signal. Run in a child that has given up root.
TEST(ExamineLock, WhatThisUserCannotJudgeIsLive) {
    TempDir dir;
    const std::string unreadable = dir / "LCK..ttyS0";
    const std::string foreign = dir / "LCK..ttyS1";
    write_file(unreadable, lock_text(gone_pid()), 0600);
    write_file(foreign, lock_text(1));  // init: runs, and is not ours to signal
    const bool root = geteuid() == 0;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        std::string text;
        for (const std::string& path : {unreadable, foreign}) {
            LockFinding finding = examine_lock(path);
            text += (finding.state == LockFinding::State::live ? "live: " : "not live: ") +
                    finding.reason + "\n";
        }
        ssize_t ignored = write(report[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (!root && access(unreadable.c_str(), R_OK) == 0) {
        GTEST_SKIP() << "this user reads a mode 0600 file of its own";
    }
    EXPECT_EQ(got, "live: in use: the lock file " + unreadable +
                       " cannot be read (Permission denied)\n"
                       "live: in use by process 1, which this user may not signal (" +
                       foreign + ")\n");
}

struct HeldLock : ::testing::Test {
    TempDir dir;
    std::string path(const std::string& name) const { return dir / ("LCK.." + name); }
};

TEST_F(HeldLock, HeldUnderEveryNameAndRemovedFromEvery) {
    const mode_t old_mask = umask(077);
    UucpLock lock({dir.path()}, {"ttyUSB0", "serial_by-id_usb-X-port0", "usb-X-port0"});
    std::vector<std::string> notes;
    EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::held);
    umask(old_mask);
    EXPECT_EQ(notes, std::vector<std::string>{});
    EXPECT_EQ(entries_of(dir.path()),
              (std::vector<std::string>{"LCK..serial_by-id_usb-X-port0", "LCK..ttyUSB0",
                                        "LCK..usb-X-port0"}));
    for (const char* name : {"ttyUSB0", "serial_by-id_usb-X-port0", "usb-X-port0"}) {
        EXPECT_EQ(read_file(path(name)), lock_text(getpid())) << name;
        struct stat info {};
        ASSERT_EQ(lstat(path(name).c_str(), &info), 0);
        // Readable by the other programs whatever the umask.
        EXPECT_EQ(info.st_mode & 07777, 0644u) << name;
    }
    EXPECT_TRUE(lock.held());
    lock.release();
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{});
}

// A live lock under one of the names: the names already taken are given up,
// the live lock is left as it is, and the refusal says whose it is.
TEST_F(HeldLock, ALiveLockUnderAnyNameGivesUpTheOthers) {
    const std::string minicom = lock_text(1).substr(0, 10) + " minicom root\n";
    write_file(path("usb-X-port0"), minicom);
    UucpLock lock({dir.path()}, {"ttyUSB0", "serial_by-id_usb-X-port0", "usb-X-port0"});
    std::vector<std::string> notes;
    EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::in_use);
    EXPECT_EQ(notes, std::vector<std::string>{"in use by process 1 (" + path("usb-X-port0") + ")"});
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"LCK..usb-X-port0"});
    EXPECT_EQ(read_file(path("usb-X-port0")), minicom);
}

// Files an attacker (or a crashed peer) leaves: never written through, never
// removed, and the temporary names cannot be made ahead of time.
TEST_F(HeldLock, HostileFilesAreNeitherWrittenNorRemoved) {
    const std::string victim = dir / "victim";
    write_file(victim, "precious\n");
    // The old temporary names: our PID, and a spread of others.
    ASSERT_EQ(symlink(victim.c_str(), (dir / ("LTMP." + std::to_string(getpid()))).c_str()), 0);
    for (int pid = 1; pid < 200; ++pid) {
        write_file(dir / ("LTMP." + std::to_string(pid + 100000)), "");
    }
    const std::vector<std::string> before = entries_of(dir.path());
    {
        UucpLock lock({dir.path()}, {"ttyS0"});
        std::vector<std::string> notes;
        EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::held) << notes.size();
        EXPECT_EQ(read_file(path("ttyS0")), lock_text(getpid()));
        lock.release();
    }
    EXPECT_EQ(entries_of(dir.path()), before);
    EXPECT_EQ(read_file(victim), "precious\n");

    // A link at the lock name itself (to a file holding a stale lock): refused.
    write_file(victim, lock_text(gone_pid()));
    const std::string stale_victim = read_file(victim);
    ASSERT_EQ(symlink(victim.c_str(), path("ttyS0").c_str()), 0);
    mkfifo(path("pts_3").c_str(), 0644);
    for (const char* name : {"ttyS0", "pts_3"}) {
        SCOPED_TRACE(name);
        UucpLock lock({dir.path()}, {name});
        std::vector<std::string> notes;
        EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::in_use);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("not a regular file"), std::string::npos) << notes[0];
        std::string reason;
        EXPECT_TRUE(lock.find_live(&reason));
        EXPECT_EQ(reason, notes[0]);
    }
    struct stat info {};
    EXPECT_EQ(lstat(path("ttyS0").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_file(victim), stale_victim);
    EXPECT_EQ(lstat(path("pts_3").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Stale locks under any of the names, ours from a killed run among them, are
// replaced, each noted.
TEST_F(HeldLock, StaleLocksAreReplacedAndNoted) {
    const pid_t dead = gone_pid();
    write_file(path("pts_3"), lock_text(dead));
    write_file(path("3"), binary_lock(dead));
    UucpLock lock({dir.path()}, {"pts_3", "3"});
    std::vector<std::string> notes;
    EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::held);
    const std::string process = std::to_string(dead);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "replaced the stale lock " + path("pts_3") + " of process " + process,
                         "replaced the stale lock " + path("3") + " of process " + process}));
    EXPECT_EQ(read_file(path("pts_3")), lock_text(getpid()));
    EXPECT_EQ(read_file(path("3")), lock_text(getpid()));
}

// A live lock under a name of its own (a link outside /dev) counts only
// while its process has the device open.
TEST_F(HeldLock, ALockUnderAnotherNameCountsWhenItsProcessHasTheDeviceOpen) {
    fakes::PtyPair pty;
    ASSERT_TRUE(pty.made());
    const std::string& slave = pty.slave_path;
    // The child lets go of the master: its holder is the line's far end.
    fakes::HoldingChild holder([&slave, &pty] {
        close(pty.master);
        return open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0;
    });
    ASSERT_TRUE(holder.holding());
    const pid_t child = holder.pid();
    write_file(path("modem-outside"), lock_text(child));
    write_file(path("stale-elsewhere"), lock_text(gone_pid()));
    struct stat node {};
    ASSERT_EQ(stat(slave.c_str(), &node), 0);
    // A device nobody else has open: another pty, made after the fork.
    int other_master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(other_master, 0);
    struct stat other_node {};
    ASSERT_EQ(stat(ptsname(other_master), &other_node), 0);
    UucpLock lock({dir.path()}, {"pts_99", "99"}, node.st_rdev);
    std::string reason;
    EXPECT_TRUE(lock.find_live_by_other_name(&reason));
    EXPECT_EQ(reason, "in use by process " + std::to_string(child) + " (" + path("modem-outside") +
                          "), which has the device open");
    UucpLock other_device({dir.path()}, {"pts_99", "99"}, other_node.st_rdev);
    EXPECT_FALSE(other_device.find_live_by_other_name());
    close(other_master);
    EXPECT_FALSE(lock.find_live());
}

// A lock naming a process that does not run here is stale only while no
// other process has the device open: one that has it open may be the lock's
// own process seen from outside its PID namespace, and holds the port.
TEST_F(HeldLock, AStaleLockIsLiveWhileAnotherProcessHasTheDeviceOpen) {
    const pid_t dead = gone_pid();
    const std::string named = std::to_string(dead);
    const std::string lock_path = path("ttyS0");
    struct Holder {
        pid_t pid;
        std::vector<pid_t> namespaces;
        const char* device;
    };
    const pid_t self = getpid();
    const struct {
        const char* what;
        std::vector<Holder> holders;
        std::string note;  // empty: taken over
    } cases[] = {
        {"nobody has it open", {{600, {600}, "/dev/zero"}}, ""},
        {"only this process has it open", {{self, {self}, "/dev/null"}}, ""},
        {"the lock's process, from its own namespace",
         {{300, {300, dead}, "/dev/null"}},
         "in use by process 300 (the lock file " + lock_path + " names it as process " + named +
             ", in its own PID namespace)"},
        {"another process",
         {{300, {300, 17}, "/dev/null"}},
         "in use by process 300, which has the device open (the lock file " + lock_path +
             " names process " + named + ", not running here)"},
        {"another process and the lock's",
         {{200, {200}, "/dev/null"}, {300, {300, 4, dead}, "/dev/null"}},
         "in use by process 300 (the lock file " + lock_path + " names it as process " + named +
             ", in its own PID namespace)"},
    };
    struct stat null_node {};
    ASSERT_EQ(stat("/dev/null", &null_node), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeProc proc;
        for (const Holder& holder : c.holders) {
            proc.open_file(holder.pid, 3, holder.device);
            proc.namespaces(holder.pid, holder.namespaces);
        }
        write_file(lock_path, lock_text(dead));
        UucpLock lock({dir.path()}, {"ttyS0"}, null_node.st_rdev, proc.path());
        std::string reason;
        EXPECT_EQ(lock.find_live(&reason), !c.note.empty());
        EXPECT_EQ(reason, c.note);
        std::vector<std::string> notes;
        if (c.note.empty()) {
            EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::held);
            EXPECT_EQ(notes, std::vector<std::string>{"replaced the stale lock " + lock_path +
                                                      " of process " + named});
            EXPECT_EQ(read_file(lock_path), lock_text(getpid()));
            lock.release();
        } else {
            EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::in_use);
            EXPECT_EQ(notes, std::vector<std::string>{c.note});
            EXPECT_EQ(read_file(lock_path), lock_text(dead));
        }
        unlink(lock_path.c_str());
    }
}

// Under a name we cannot derive, a lock counts when a process with the device
// open is, in its own PID namespace, the process the lock names. Judged from
// a pass over /proc made beforehand, the answers are those of the pass's
// moment: a holder that came after it is not seen.
TEST_F(HeldLock, ALockUnderAnotherNameCountsWhenItsProcessIsKnownByItsNamespacePid) {
    const pid_t dead = gone_pid();
    write_file(path("modem-outside"), lock_text(dead));
    struct stat null_node {};
    ASSERT_EQ(stat("/dev/null", &null_node), 0);
    fakes::FakeProc proc;
    proc.open_file(300, 3, "/dev/null");
    proc.namespaces(300, {300, 17});
    UucpLock lock({dir.path()}, {"pts_99", "99"}, null_node.st_rdev, proc.path());
    EXPECT_FALSE(lock.find_live_by_other_name());
    const HolderPass before = HolderPass::take(null_node.st_rdev, proc.path());
    proc.open_file(400, 3, "/dev/null");
    proc.namespaces(400, {400, dead});
    const std::string expected = "in use by process 400 (the lock file " + path("modem-outside") +
                                 " names it as process " + std::to_string(dead) +
                                 ", in its own PID namespace)";
    std::string reason;
    EXPECT_TRUE(lock.find_live_by_other_name(&reason));
    EXPECT_EQ(reason, expected);
    EXPECT_FALSE(lock.find_live());

    lock.use_pass(&before);
    EXPECT_FALSE(lock.find_live_by_other_name());
    const HolderPass after = HolderPass::take(null_node.st_rdev, proc.path());
    lock.use_pass(&after);
    reason.clear();
    EXPECT_TRUE(lock.find_live_by_other_name(&reason));
    EXPECT_EQ(reason, expected);

    // Whether anyone but this process has the device open, which is what
    // lets the other locks go unread: a pass not taken cannot tell.
    fakes::FakeProc alone;
    alone.open_file(getpid(), 3, "/dev/null");
    EXPECT_FALSE(HolderPass::take(null_node.st_rdev, alone.path()).anyone_has_open(getpid()));
    EXPECT_TRUE(before.anyone_has_open(getpid()));
    EXPECT_TRUE(HolderPass().anyone_has_open(getpid()));
}

// Between reading a stale lock and removing it, another program replaces it
// with a fresh lock of its own: the name no longer holds the file that was
// read, so the fresh lock is left alone and, live, refuses the port.
TEST_F(HeldLock, AFreshLockPutInPlaceOfAStaleOneSurvivesTheTakeover) {
    const pid_t dead = gone_pid();
    const pid_t live = getppid();
    write_file(path("ttyS0"), lock_text(dead));
    struct Swap {
        std::string fresh;
        std::string temporary;
        int calls = 0;
        ino_t inode = 0;
    } swap{lock_text(live), dir / "fresh.tmp"};
    UucpLock lock({dir.path()}, {"ttyUSB0", "ttyS0"});
    lock.on_stale_read(
        [](const std::string& lock_path, void* context) {
            auto* swap = static_cast<Swap*>(context);
            ++swap->calls;
            write_file(swap->temporary, swap->fresh);
            ASSERT_EQ(rename(swap->temporary.c_str(), lock_path.c_str()), 0);
            struct stat info {};
            ASSERT_EQ(lstat(lock_path.c_str(), &info), 0);
            swap->inode = info.st_ino;
        },
        &swap);
    std::vector<std::string> notes;
    EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::in_use);
    EXPECT_EQ(swap.calls, 1);
    EXPECT_EQ(notes, std::vector<std::string>{"in use by process " + std::to_string(live) + " (" +
                                              path("ttyS0") + ")"});
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"LCK..ttyS0"});
    EXPECT_EQ(read_file(path("ttyS0")), lock_text(live));
    struct stat info {};
    ASSERT_EQ(lstat(path("ttyS0").c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, swap.inode);
}

// A reader never finds a lock name empty or half-written: looked at after our
// lock file is created and before its PID is written, and again when a stale
// lock has been read, every name in the directory holds a whole lock (the
// stale one or ours) or is not there yet; afterwards every name holds ours.
TEST_F(HeldLock, NoReaderSeesALockNameEmptyOrHalfWritten) {
    const std::vector<std::string> names = {"ttyUSB0", "serial_by-id_usb-X-port0", "usb-X-port0"};
    const std::string stale = lock_text(gone_pid());
    write_file(path("usb-X-port0"), stale);
    struct Reader {
        std::string directory;
        std::string stale;
        std::string ours;
        int looks = 0;
        std::vector<std::string> seen;  // what was found at each look: name=content
    } reader{dir.path(), stale, lock_text(getpid()), 0, {}};
    const auto look = [](const std::string&, void* context) {
        auto* reader = static_cast<Reader*>(context);
        ++reader->looks;
        for (const std::string& entry : entries_of(reader->directory)) {
            if (entry.rfind("LCK..", 0) != 0) {
                continue;
            }
            const std::string content = read_file(reader->directory + "/" + entry);
            if (content != reader->stale && content != reader->ours) {
                reader->seen.push_back(entry + "=\"" + content + "\"");
            }
        }
    };
    UucpLock lock({dir.path()}, names);
    lock.on_created(look, &reader);
    lock.on_stale_read(look, &reader);
    ASSERT_EQ(lock.acquire(), UucpLock::Outcome::held);
    EXPECT_EQ(reader.looks, 2);  // once created, once at the stale lock
    EXPECT_EQ(reader.seen, std::vector<std::string>{});
    for (const std::string& name : names) {
        EXPECT_EQ(read_file(path(name)), lock_text(getpid())) << name;
    }
    lock.release();
}

// Only the file we linked is removed: one put in its place, even one naming
// our PID, is somebody else's.
TEST_F(HeldLock, ReleaseRemovesOnlyTheFileItMade) {
    UucpLock lock({dir.path()}, {"ttyS0", "modem"});
    ASSERT_EQ(lock.acquire(), UucpLock::Outcome::held);
    ASSERT_EQ(unlink(path("ttyS0").c_str()), 0);
    write_file(path("ttyS0"), lock_text(getpid()));
    lock.release();
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"LCK..ttyS0"});
}

// Two lock directories, in the order they are tried.
using fakes::LockDirectories;

TEST_F(LockDirectories, AcquireReplacesAStaleLockAndReleaseRemovesIt) {
    std::string path = first + "/LCK..ttyS7";
    pid_t dead = gone_pid();
    write_file(path, lock_text(dead));
    UucpLock lock({first, second}, {"ttyS7"});
    std::vector<std::string> notes;
    EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::held);
    EXPECT_EQ(read_file(path), lock_text(getpid()));
    EXPECT_EQ(read_file(path).size(), 11u);
    EXPECT_EQ(notes, std::vector<std::string>{"replaced the stale lock " + path + " of process " +
                                              std::to_string(dead)});
    EXPECT_EQ(entries_of(first), std::vector<std::string>{"LCK..ttyS7"});  // no temporary left
    std::string reason;
    EXPECT_TRUE(lock.find_live(&reason));
    EXPECT_EQ(reason, "in use by process " + std::to_string(getpid()) + " (" + path + ")");
    lock.release();
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
}

TEST_F(LockDirectories, AcquireLeavesALiveLockAlone) {
    HoldingChild holder;
    std::string path = first + "/LCK..ttyS7";
    write_file(path, lock_text(holder.pid()));
    UucpLock lock({first}, {"ttyS7"});
    std::vector<std::string> notes;
    EXPECT_EQ(lock.acquire(&notes), UucpLock::Outcome::in_use);
    EXPECT_FALSE(lock.held());
    lock.release();
    EXPECT_EQ(read_file(path), lock_text(holder.pid()));
    EXPECT_EQ(entries_of(first), std::vector<std::string>{"LCK..ttyS7"});
}

TEST_F(LockDirectories, ReleaseKeepsALockThatIsNoLongerOurs) {
    HoldingChild other;
    UucpLock lock({first}, {"ttyS7"});
    ASSERT_EQ(lock.acquire(), UucpLock::Outcome::held);
    write_file(first + "/LCK..ttyS7", lock_text(other.pid()));
    lock.release();
    EXPECT_EQ(read_file(first + "/LCK..ttyS7"), lock_text(other.pid()));
}

TEST_F(LockDirectories, TakesTheFirstWritableDirectory) {
    UucpLock lock({dir / "missing", second, first}, {"ttyUSB0"});
    EXPECT_EQ(lock.acquire(), UucpLock::Outcome::held);
    EXPECT_EQ(std::string(lock.path(0)), second + "/LCK..ttyUSB0");
    EXPECT_TRUE(entries_of(first).empty());
}

TEST_F(LockDirectories, NoLockWithoutALockDirectory) {
    UucpLock lock({dir / "missing"}, {"ttyUSB0"});
    EXPECT_EQ(lock.acquire(), UucpLock::Outcome::no_directory);
    EXPECT_FALSE(lock.held());
}

TEST(UucpLock, LockNames) {
    EXPECT_EQ(lock_name_for("/dev/ttyS1"), "ttyS1");
    EXPECT_EQ(lock_name_for("/dev/ttyUSB0"), "ttyUSB0");
    EXPECT_EQ(lock_name_for("/dev/pts/3"), "pts_3");
    EXPECT_EQ(lock_name_for("/tmp/x/ttyFAKE"), "ttyFAKE");
}

TEST(UucpLock, UnreadableOrEmptyLockNamesNoProcess) {
    TempDir dir;
    write_file(dir / "empty", "");
    write_file(dir / "junk", "hello\n");
    EXPECT_EQ(read_lock_pid((dir / "empty").c_str()), 0);
    EXPECT_EQ(read_lock_pid((dir / "junk").c_str()), 0);
    EXPECT_EQ(read_lock_pid((dir / "missing").c_str()), 0);
    write_file(dir / "text", "      4242\n");
    EXPECT_EQ(read_lock_pid((dir / "text").c_str()), 4242);
}

// Both forms of lock file, with PIDs whose bytes look like text: a binary PID
// whose low byte is a digit or a blank must not be read as a decimal number.
TEST(UucpLock, LockFileFormsNameTheirProcess) {
    auto binary = [](int pid) {
        return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
    };
    const struct {
        const char* what;
        std::string bytes;
        pid_t pid;
    } cases[] = {
        {"binary", binary(4242), 4242},
        {"binary, low byte a digit", binary(0x3031), 0x3031},
        {"binary, low byte a blank", binary(0x3920), 0x3920},
        {"binary, three digit bytes", binary(0x313233), 0x313233},
        {"text, ten characters", "      4242\n", 4242},
        {"text, four bytes", "123\n", 123},
        {"text, four digits", "4242", 4242},
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_file(dir / "lock", c.bytes);
        EXPECT_EQ(read_lock_pid((dir / "lock").c_str()), c.pid) << c.what;
    }
}

}  // namespace
}  // namespace linegate::linux_platform
