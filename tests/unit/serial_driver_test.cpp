// The serial driver on real devices made by the test: a pty pair, a regular
// file, a directory and a missing path are not served and not touched; the
// UUCP lock of a live process blocks, a stale one does not; a flock held by
// another process blocks; and the session settings on a real line discipline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/serial/serial_driver.h"
#include "platform/linux/serial/uucp_lock.h"
#include "support/holding_child.h"
#include "support/lock_directories.h"
#include "support/pty_pair.h"
#include "support/recording_notes.h"
#include "support/temp_files.h"

namespace linegate::linux_platform {
namespace {

using fakes::entries_of;
using fakes::gone_pid;
using fakes::HoldingChild;
using fakes::read_file;
using fakes::RecordingNotes;
using fakes::write_file;

class TempDir : public fakes::TempDir {
  public:
    TempDir() : fakes::TempDir("linegate-serial") {}
};

std::string lock_text(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A pseudo-terminal pair; the slave side is what the driver is pointed at,
// held open so that the pair lives while the driver opens and closes it.
struct Pty : fakes::PtyPair {
    Pty() : PtyPair(O_NONBLOCK) { hold_slave(O_NONBLOCK); }
};

// Reads from a non-blocking descriptor until `count` bytes came, waiting in
// poll for each piece (the pty hands data over asynchronously).
std::string read_exactly(int fd, std::size_t count) {
    std::string got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) {
            break;
        }
        char buffer[64];
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return got;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Runs every driver operation a served port would get.
void exercise(SerialDriver& driver) {
    driver.set_line_parameters(0, 0xE3);
    driver.set_flow_control(0, 0x00);
    driver.status(0);
    driver.set_dtr(0, 0);
    driver.set_dtr(0, 1);
    for (char c : std::string("ATH1\r\n")) {
        driver.transmit(0, static_cast<std::uint8_t>(c));
    }
    driver.purge_input(0);
    driver.deinitialise(0);
}

struct Target {
    std::string path;
    std::function<void()> check_unchanged;
};

struct RefusalCase {
    const char* name;
    std::function<Target(const TempDir&, Pty&)> make;
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class NotServed : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NotServed, AnswersNoSignatureAndLeavesTheDeviceAlone) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "lock").c_str(), 0755), 0);
    Pty pty;
    Target target = GetParam().make(dir, pty);
    RecordingNotes notes;
    SerialDriver driver(target.path, {dir / "lock"}, &notes);
    EXPECT_EQ(driver.initialise(0, 0), 0);
    EXPECT_FALSE(driver.in_use());
    exercise(driver);
    EXPECT_EQ(driver.status(0), 0);
    EXPECT_FALSE(driver.device_fault(0));
    target.check_unchanged();
    EXPECT_TRUE(entries_of(dir / "lock").empty());
    // The refusal is the first note but those of the look for another user:
    // the processes passed over (this one has the pty open) and the count of
    // those it could not look into (where there are any).
    std::size_t first = 0;
    while (first < notes.notes.size() &&
           (notes.notes[first].find("not counted: it is") != std::string::npos ||
            notes.notes[first].find("could not be looked into") != std::string::npos)) {
        ++first;
    }
    ASSERT_LT(first, notes.notes.size()) << notes.all();
    EXPECT_EQ(notes.notes[first].rfind(target.path + ": ", 0), 0u) << notes.all();
    EXPECT_NE(notes.notes[first].find(GetParam().reason), std::string::npos) << notes.all();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, NotServed,
    ::testing::Values(
        RefusalCase{"PtySlave",
                    [](const TempDir&, Pty& pty) {
                        termios before{};
                        tcgetattr(pty.slave, &before);
                        return Target{pty.slave_path, [&pty, before] {
                                          termios after{};
                                          tcgetattr(pty.slave, &after);
                                          EXPECT_TRUE(same_settings(before, after));
                                          EXPECT_EQ(pty.pending_on_master(), "");
                                      }};
                    },
                    "reports no modem lines"},
        RefusalCase{"RegularFile",
                    [](const TempDir& dir, Pty&) {
                        std::string path = dir / "file";
                        write_file(path, "contents\n");
                        struct stat before {};
                        stat(path.c_str(), &before);
                        return Target{path, [path, before] {
                                          struct stat after {};
                                          stat(path.c_str(), &after);
                                          EXPECT_EQ(read_file(path), "contents\n");
                                          EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
                                          EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
                                          EXPECT_EQ(after.st_mode, before.st_mode);
                                      }};
                    },
                    "not a character device"},
        RefusalCase{"Directory",
                    [](const TempDir& dir, Pty&) {
                        std::string path = dir / "directory";
                        mkdir(path.c_str(), 0755);
                        struct stat before {};
                        stat(path.c_str(), &before);
                        return Target{path, [path, before] {
                                          struct stat after {};
                                          stat(path.c_str(), &after);
                                          EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
                                          EXPECT_TRUE(entries_of(path).empty());
                                      }};
                    },
                    "not a character device"},
        RefusalCase{"MissingPath",
                    [](const TempDir& dir, Pty&) {
                        std::string path = dir / "ttyUSB9";
                        return Target{path, [path] { EXPECT_EQ(access(path.c_str(), F_OK), -1); }};
                    },
                    "No such file or directory"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// On this system a pty answers tcgetattr but not TIOCMGET; the refusal above
// rests on that, so it is checked here on its own.
TEST(SerialDriver, PtyIsATerminalWithoutModemLines) {
    Pty pty;
    termios settings{};
    EXPECT_EQ(tcgetattr(pty.slave, &settings), 0);
    int lines = 0;
    EXPECT_NE(ioctl(pty.slave, TIOCMGET, &lines), 0);
}

// This process's command name, as /proc/self/comm gives it.
std::string command_name() {
    std::string name = read_file("/proc/self/comm");
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

struct LockFixture : fakes::LockDirectories {
    Pty pty;
    std::string lock_file = second + "/LCK.." + lock_name_for(pty.slave_path);
};

// A live lock is looked at before the device is opened, under each name and
// in each form another program may have made it: under the device's own
// lock name, under the last component of its path (cu locks /dev/pts/N as
// LCK..N), and in the older binary form (the PID as a native int). Refused
// for the lock, not for the missing modem lines found after opening; the
// lock stays as it was and nothing reaches the line.
TEST_F(LockFixture, LiveLockIsLookedAtBeforeTheDeviceIsOpened) {
    const std::string last_component = pty.slave_path.substr(pty.slave_path.rfind('/') + 1);
    const struct {
        const char* name;
        std::string path;
        bool binary;
    } cases[] = {
        {"the device's lock name", lock_file, false},
        {"the last component", first + "/LCK.." + last_component, false},
        {"the older binary form", lock_file, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoldingChild holder;
        const int pid = holder.pid();
        const std::string content =
            c.binary ? std::string(reinterpret_cast<const char*>(&pid), sizeof pid)
                     : lock_text(pid);
        write_file(c.path, content);
        RecordingNotes notes;
        SerialDriver driver(pty.slave_path, {first, second}, &notes);
        EXPECT_EQ(driver.initialise(0, 0), 0);
        ASSERT_EQ(notes.notes.size(), 1u);
        EXPECT_EQ(notes.notes[0], pty.slave_path + ": in use by process " + std::to_string(pid) +
                                      " (" + c.path + ")");
        EXPECT_EQ(read_file(c.path), content);
        EXPECT_EQ(pty.pending_on_master(), "");
        unlink(c.path.c_str());
    }
}

TEST_F(LockFixture, StaleLockDoesNotBlock) {
    write_file(lock_file, lock_text(gone_pid()));
    RecordingNotes notes;
    SerialDriver driver(pty.slave_path, {first, second}, &notes);
    EXPECT_EQ(driver.initialise(0, 0), 0);
    EXPECT_NE(notes.all().find("reports no modem lines"), std::string::npos) << notes.all();
    EXPECT_EQ(notes.all().find("in use"), std::string::npos) << notes.all();
}

// A lock under a name of another device, whose process has this device open
// (it locked the line by a link we cannot derive): refused before the open,
// with the lock file named, though a dozen other live locks are beside it.
TEST_F(LockFixture, LockUnderAnotherNameOfAHolderRefusesAmongOthers) {
    const std::string path = pty.slave_path;
    HoldingChild holder([this, &path] {
        close(pty.master);
        return open(path.c_str(), O_RDWR | O_NOCTTY) >= 0;
    });
    ASSERT_TRUE(holder.holding());
    for (int i = 0; i < 12; ++i) {
        write_file(first + "/LCK..ttyBANK" + std::to_string(i), lock_text(getppid()));
    }
    const std::string lock = second + "/LCK..modem-outside";
    write_file(lock, lock_text(holder.pid()));
    RecordingNotes notes;
    SerialDriver driver(path, {first, second}, &notes);
    EXPECT_EQ(driver.initialise(0, 0), 0);
    EXPECT_EQ(driver.refusal(), "in use by process " + std::to_string(holder.pid()) + " (" + lock +
                                    "), which has the device open");
    EXPECT_EQ(read_file(lock), lock_text(holder.pid()));
}

// Another process with the device open and no lock: refused before the open,
// with its command named; nothing reaches the line, no lock is made, the
// settings stay as found.
TEST_F(LockFixture, DeviceOpenInAnotherProcessIsRefusedBeforeTheOpen) {
    const std::string path = pty.slave_path;
    // The child lets go of the master it inherited: the master's holder is
    // the line's far end, not a user of it.
    HoldingChild holder([this, &path] {
        close(pty.master);
        return open(path.c_str(), O_RDWR | O_NOCTTY) >= 0;
    });
    ASSERT_TRUE(holder.holding());
    termios before{};
    tcgetattr(pty.slave, &before);
    RecordingNotes notes;
    SerialDriver driver(path, {first, second}, &notes);
    EXPECT_EQ(driver.initialise(0, 0), 0);
    EXPECT_EQ(driver.refusal(), "in use by process " + std::to_string(holder.pid()) + " (" +
                                    command_name() + "), which has the device open");
    EXPECT_EQ(notes.notes.back(), path + ": " + driver.refusal()) << notes.all();
    EXPECT_NE(notes.all().find("process " + std::to_string(getpid()) + " (" + command_name() +
                               ") holds the master of the pty that is the device; not counted: "
                               "it is the line's far end"),
              std::string::npos)
        << notes.all();
    EXPECT_TRUE(entries_of(first).empty());
    EXPECT_TRUE(entries_of(second).empty());
    termios after{};
    tcgetattr(pty.slave, &after);
    EXPECT_TRUE(same_settings(before, after));
    EXPECT_EQ(pty.pending_on_master(), "");
    // Once it has let go, the device is looked at again (and found to have no
    // modem lines, as a pty has none).
    holder.release();
    RecordingNotes later;
    SerialDriver again(path, {first, second}, &later);
    EXPECT_EQ(again.initialise(0, 0), 0);
    EXPECT_NE(again.refusal().find("reports no modem lines"), std::string::npos) << later.all();
}

// An ancestor that holds the device: passed over when the run holds the
// device through a descriptor it inherited from it (a calling shell that
// opened the device and then ran the program), a user like any other when the
// run holds none (a multiplexer with the line in another window). Here a
// child of the test process is the ancestor (the test process holds the
// pty's master: the far end) and its child runs the driver.
TEST_F(LockFixture, AnAncestorWithTheDeviceOpenIsPassedOverOnlyWhenItHandedItDown) {
    struct Row {
        const char* what;
        bool handed_down;
    };
    for (const Row row : {Row{"inherited", true}, Row{"not inherited", false}}) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t ancestor = fork();
        ASSERT_GE(ancestor, 0);
        if (ancestor == 0) {
            close(report[0]);
            close(pty.master);
            pid_t run = fork();
            if (run == 0) {
                if (!row.handed_down) {
                    close(pty.slave);
                }
                RecordingNotes notes;
                SerialDriver driver(pty.slave_path, {first, second}, &notes);
                driver.initialise(0, 0);
                const std::string text = driver.refusal() + "\n" + notes.all();
                _exit(write(report[1], text.data(), text.size()) ==
                              static_cast<ssize_t>(text.size())
                          ? 0
                          : 1);
            }
            int status = 0;
            _exit(run > 0 && waitpid(run, &status, 0) == run && WIFEXITED(status) &&
                          WEXITSTATUS(status) == 0
                      ? 0
                      : 1);
        }
        close(report[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(ancestor, &status, 0), ancestor);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.what;
        const std::string process =
            "process " + std::to_string(ancestor) + " (" + command_name() + ")";
        if (row.handed_down) {
            EXPECT_EQ(text.rfind("reports no modem lines", 0), 0u) << text;
            EXPECT_NE(text.find(process + " has the device open; not counted: it is an ancestor "
                                          "of this one, and this one holds the device through a "
                                          "descriptor it inherited"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("in use"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.rfind("in use by " + process + ", which has the device open\n", 0), 0u)
                << text;
            EXPECT_NE(text.find(process + " is an ancestor of this one; counted: this one holds "
                                          "no descriptor of the device that it inherited"),
                      std::string::npos)
                << text;
        }
    }
}

TEST(SerialDriver, FlockHeldByAnotherProcessBlocks) {
    TempDir dir;
    std::string path = dir / "device";
    write_file(path, "");
    HoldingChild holder([&path] {
        const int fd = open(path.c_str(), O_RDWR);
        return fd >= 0 && flock(fd, LOCK_EX) == 0;
    });
    ASSERT_TRUE(holder.holding());
    int fd = open(path.c_str(), O_RDWR);
    EXPECT_FALSE(take_exclusive_flock(fd));
    holder.release();
    EXPECT_TRUE(take_exclusive_flock(fd));
    close(fd);
}

// A port as a fresh serial port comes: output processing, echo, canonical
// input, signals, HUPCL, and a rate and format of its own.
termios fresh_port() {
    Pty pty;
    termios settings{};
    tcgetattr(pty.slave, &settings);
    settings.c_cflag &= ~(CSIZE | CLOCAL);
    settings.c_cflag |= CS7 | PARENB | PARODD | CSTOPB | HUPCL | CRTSCTS;
    settings.c_iflag |= IXON | ICRNL;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    cfsetispeed(&settings, B2400);
    cfsetospeed(&settings, B2400);
    return settings;
}

TEST(SerialSettings, SessionIsRawWithTheFormatAsFound) {
    const termios found = fresh_port();
    const termios s = session_settings(found);
    EXPECT_EQ(s.c_oflag & OPOST, 0u);
    EXPECT_EQ(s.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(s.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(s.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(s.c_cflag & HUPCL, 0u);
    EXPECT_EQ(s.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB),
              static_cast<tcflag_t>(CS7 | PARENB | PARODD | CSTOPB));
    EXPECT_EQ(cfgetospeed(&s), static_cast<speed_t>(B2400));
    EXPECT_EQ(cfgetispeed(&s), static_cast<speed_t>(B2400));
    // Flow control is left to 0Fh.
    EXPECT_NE(s.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(s.c_iflag & IXON, 0u);
}

TEST(SerialSettings, RestoredAsFoundButWithoutHupcl) {
    const termios found = fresh_port();
    termios r = restored_settings(found);
    EXPECT_EQ(r.c_cflag & HUPCL, 0u);
    r.c_cflag |= HUPCL;
    EXPECT_TRUE(same_settings(r, found));
}

// The session settings on a real line discipline: what is written goes out
// byte for byte, and what comes in is neither echoed nor changed nor taken as
// a signal.
TEST(SerialSettings, SessionLineCarriesBytesUnchanged) {
    Pty pty;
    termios fresh{};
    tcgetattr(pty.slave, &fresh);
    fresh.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &fresh), 0);
    ASSERT_EQ(write(pty.slave, "ATH1\r\n", 6), 6);
    EXPECT_EQ(read_exactly(pty.master, 7), "ATH1\r\r\n");  // what a fresh port does

    termios session = session_settings(fresh);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &session), 0);
    const std::string reply = "OK\r\n\x03\x1a";
    ASSERT_EQ(write(pty.master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    EXPECT_EQ(read_exactly(pty.slave, reply.size()), reply);
    ASSERT_EQ(write(pty.slave, "ATH1\r\n", 6), 6);
    // An echo of the reply would come before the command.
    EXPECT_EQ(read_exactly(pty.master, 6), "ATH1\r\n");
}

TEST(SerialSettings, FlowControlMask) {
    termios settings = fresh_port();
    apply_flow_control(settings, 0x00);
    EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY), 0u);
    apply_flow_control(settings, 0x02);
    EXPECT_NE(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
    apply_flow_control(settings, 0x09);
    EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
}

TEST(SerialSettings, StatusWord) {
    // Room to send is always reported: a transmit waits in the kernel until there is room.
    constexpr std::uint16_t BASE = STATUS_ALWAYS_SET | STATUS_OUTPUT_ROOM;
    constexpr std::uint16_t IDLE = BASE | STATUS_OUTPUT_EMPTY;
    static_assert(IDLE == 0x6008 && (IDLE | CARRIER_DETECT) == 0x6088);
    EXPECT_EQ(status_word(0, 0, 0, false), IDLE);
    EXPECT_EQ(status_word(TIOCM_CAR | TIOCM_DTR, 0, 0, false), IDLE | CARRIER_DETECT);
    EXPECT_EQ(status_word(TIOCM_DSR | TIOCM_CTS | TIOCM_RNG, 0, 0, false), IDLE);
    EXPECT_EQ(status_word(0, 5, 0, false), BASE);
    EXPECT_EQ(status_word(0, 0, 3, false), IDLE | STATUS_INPUT_WAITING);
    EXPECT_EQ(status_word(TIOCM_CAR, 1, 1, true),
              BASE | CARRIER_DETECT | STATUS_INPUT_WAITING | STATUS_OVERRUN);
}

}  // namespace
}  // namespace linegate::linux_platform
