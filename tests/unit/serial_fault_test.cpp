// A serial device that fails during the run: a pty slave, given the modem
// lines of a serial port by this test's own ioctl while a case asks for it,
// is served, then its far end goes away at each step of the send path. The
// next call finds the device gone; the port reports the fault and the refusal
// names it as the trace note does, and says that the modem may have received
// the command once its first character was handed over. And a device that
// holds its output (this test's TIOCOUTQ never goes to zero) or takes no
// character (its write answers EAGAIN) fails within the driver's bounds, on a
// fake clock, sleeping between its looks.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modem/fossil_driver.h"
#include "platform/linux/ports/port_directory.h"
#include "platform/linux/process/cleanup.h"
#include "platform/linux/serial/serial_driver.h"
#include "support/pty_pair.h"
#include "support/recording_notes.h"
#include "tools/modem_line_calls.h"

namespace {

// While set, pty slaves answer the modem-line calls as a serial port would.
// The same answers as the preloaded modem-lines library gives, but made in
// this process: a unit test cannot preload a library into its own binary.
std::atomic<bool> ptys_have_modem_lines{false};
int driven_lines = linegate::test_tools::SETTABLE_LINES;
constexpr int MODEM_LINES = TIOCM_DSR | TIOCM_CTS;

// While at least 0, TIOCOUTQ on a pty slave answers `held_output` bytes for
// the next `looks_until_sent` calls and 0 after them (never, when negative).
std::atomic<int> held_output{-1};
std::atomic<int> looks_until_sent{-1};
// While set, a write to a pty slave finds no room (EAGAIN).
std::atomic<bool> ptys_take_no_output{false};
// While at least 0, TIOCSERGETLSR on a pty slave reports the transmitter busy
// for the next `transmitter_busy_looks` calls and empty after them (never,
// when negative); while below -1 the call fails, as on a device that does not
// tell.
std::atomic<int> transmitter_busy_looks{-2};

using IoctlFunction = int (*)(int, unsigned long, ...);
using WriteFunction = ssize_t (*)(int, const void*, size_t);

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    if (ptys_take_no_output && linegate::test_tools::is_pty_slave(fd)) {
        errno = EAGAIN;
        return -1;
    }
    static const auto next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    return next(fd, bytes, count);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    using namespace linegate::test_tools;
    if (request == TIOCOUTQ && held_output >= 0 && argument != nullptr && is_pty_slave(fd)) {
        const bool sent = looks_until_sent == 0;
        if (looks_until_sent > 0) {
            --looks_until_sent;
        }
        *static_cast<int*>(argument) = sent ? 0 : held_output.load();
        return 0;
    }
    if (request == TIOCSERGETLSR && transmitter_busy_looks >= -1 && argument != nullptr &&
        is_pty_slave(fd)) {
        const bool empty = transmitter_busy_looks == 0;
        if (transmitter_busy_looks > 0) {
            --transmitter_busy_looks;
        }
        *static_cast<unsigned int*>(argument) = empty ? TIOCSER_TEMT : 0;
        return 0;
    }
    if (ptys_have_modem_lines && argument != nullptr && is_modem_line_call(request) &&
        is_pty_slave(fd)) {
        answer_modem_line_call(request, static_cast<int*>(argument), MODEM_LINES, driven_lines);
        return 0;
    }
    static const auto next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, argument);
}

namespace linegate::linux_platform {
namespace {

using fakes::RecordingNotes;

struct ModemLinesOnPtys {
    ModemLinesOnPtys() { ptys_have_modem_lines = true; }
    ~ModemLinesOnPtys() { ptys_have_modem_lines = false; }
};

TEST(SerialFault, DeviceGoneDuringTheRunIsAFaultAndItsRefusal) {
    ModemLinesOnPtys lines;
    fakes::PtyPair pty;
    ASSERT_TRUE(pty.made());
    const std::string& slave = pty.slave_path;
    char lock_pattern[] = "/tmp/linegate-fault-XXXXXX";
    const std::string locks = mkdtemp(lock_pattern);

    {
        RecordingNotes notes;
        PortDirectory directory(("simulated:" + slave).c_str(), {locks}, &notes);
        ASSERT_EQ(directory.initialise(1, 0), FOSSIL_SIGNATURE) << notes.notes.back();
        EXPECT_EQ(directory.refusal(), "");
        directory.set_dtr(1, 0);
        directory.set_dtr(1, 1);
        EXPECT_FALSE(directory.device_fault(1));

        pty.close_master();  // the far end goes away: the pty is hung up
        directory.transmit(1, 'A');
        EXPECT_TRUE(directory.device_fault(1));
        const std::string reason = "device failed (transmit): Input/output error";
        EXPECT_EQ(directory.refusal(), "port 2 (" + slave + "): " + reason);
        EXPECT_EQ(notes.notes.back(), slave + ": " + reason);
        directory.deinitialise(1);
        // The first failure is the one told.
        EXPECT_EQ(directory.refusal(), "port 2 (" + slave + "): " + reason);
    }
    std::system(("rm -rf '" + locks + "'").c_str());
}

// A clock that moves only when the driver sleeps: each poll sleeps its whole
// timeout (no descriptor ever becomes ready) and is kept.
class FakeWaiter : public Waiter {
  public:
    std::uint64_t now_ms() override { return now; }
    int poll(pollfd*, nfds_t, int timeout_ms) override {
        sleeps.push_back(timeout_ms);
        now += static_cast<std::uint64_t>(timeout_ms > 0 ? timeout_ms : 0);
        if (during_sleep) {
            auto run = std::exchange(during_sleep, nullptr);
            run();
        }
        return 0;
    }
    std::uint64_t slept() const {
        std::uint64_t total = 0;
        for (int ms : sleeps) {
            total += static_cast<std::uint64_t>(ms);
        }
        return total;
    }
    std::uint64_t now = 5000;
    std::vector<int> sleeps;
    std::function<void()> during_sleep;  // runs once, in the next sleep
};

// The test's own stand-ins for a device, set for one case and cleared after it.
struct DeviceBehaviour {
    DeviceBehaviour() = default;
    DeviceBehaviour(const DeviceBehaviour&) = delete;
    DeviceBehaviour& operator=(const DeviceBehaviour&) = delete;
    ~DeviceBehaviour() {
        held_output = -1;
        looks_until_sent = -1;
        ptys_take_no_output = false;
        transmitter_busy_looks = -2;
    }
};

// The send path of "ATH1" CR LF as the core makes it, on one serial driver
// that serves a pty slave, with what the driver's waits slept.
class SendPath : public testing::Test {
  protected:
    static constexpr char COMMAND[] = "ATH1\r\n";
    static constexpr std::size_t COMMAND_LENGTH = sizeof COMMAND - 1;

    void SetUp() override {
        ASSERT_TRUE(pty.made());
        char pattern[] = "/tmp/linegate-fault-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        locks = pattern;
        driver = std::make_unique<SerialDriver>(pty.slave_path, std::vector<std::string>{locks},
                                                &notes, &waiter);
    }
    void TearDown() override {
        driver.reset();
        std::system(("rm -rf '" + locks + "'").c_str());
    }
    bool lock_left() const {
        return std::system(
                   ("rmdir '" + locks + "' 2>/dev/null && mkdir '" + locks + "'").c_str()) != 0;
    }
    // Up to the command's characters.
    void open_and_pulse() {
        ASSERT_EQ(driver->initialise(0, 0), FOSSIL_SIGNATURE) << notes.all();
        ASSERT_TRUE(lock_left());
        driver->set_flow_control(0, 0);
        driver->status(0);
        driver->set_dtr(0, 0);
        driver->set_dtr(0, 1);
    }
    // Characters [from, to) of the command, each between two status calls,
    // until the device fails.
    void send(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && !driver->device_fault(0); ++i) {
            driver->status(0);
            driver->transmit(0, static_cast<std::uint8_t>(COMMAND[i]));
            driver->status(0);
        }
    }

    ModemLinesOnPtys lines;
    DeviceBehaviour behaviour;
    fakes::PtyPair pty;
    std::string locks;
    RecordingNotes notes;
    FakeWaiter waiter;
    std::unique_ptr<SerialDriver> driver;
};

const std::string MAY_HAVE = "; the modem may have received it";

// The far end goes away at each step: the call that finds it gone is the
// reason, and from the command's first character on, the modem may have it.
struct GoneAt {
    const char* step;
    std::size_t characters_before;  // of the command, sent before the device goes
    bool before_purge;              // the device goes after the purge, not before it
    const char* reason;
};

void PrintTo(const GoneAt& gone, std::ostream* out) {
    *out << gone.step;
}

class DeviceGone : public SendPath, public testing::WithParamInterface<GoneAt> {};

TEST_P(DeviceGone, TheCallThatFindsItGoneIsTheReason) {
    const GoneAt& gone = GetParam();
    open_and_pulse();
    send(0, gone.characters_before);
    if (gone.characters_before < COMMAND_LENGTH) {
        pty.close_master();
        send(gone.characters_before, COMMAND_LENGTH);
    }
    if (gone.before_purge) {
        driver->purge_input(0);
        pty.close_master();
    } else {
        pty.close_master();
        driver->purge_input(0);
    }
    driver->deinitialise(0);
    EXPECT_TRUE(driver->device_fault(0));
    EXPECT_EQ(driver->refusal(), gone.reason);
    EXPECT_TRUE(notes.has(gone.reason)) << notes.all();
    EXPECT_FALSE(lock_left());
    // Nothing waited for the device that had gone.
    EXPECT_EQ(waiter.slept(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceGone,
    testing::Values(
        GoneAt{"BeforeTheCommand", 0, false, "device failed (transmit): Input/output error"},
        GoneAt{"AfterItsFirstCharacter", 1, false,
               "device failed (transmit) after the command was sent: Input/output error; the "
               "modem may have received it"},
        GoneAt{"AfterTheCommand", 6, false,
               "device failed (purge) after the command was sent: Input/output error; the modem "
               "may have received it"},
        GoneAt{"AfterThePurge", 6, true,
               "device failed (drain) after the command was sent: Input/output error; the modem "
               "may have received it"}),
    [](const testing::TestParamInfo<GoneAt>& info) { return std::string(info.param.step); });

// The close waits for output the device holds, looking every DRAIN_LOOK_MS
// with a sleep in between, for at most DRAIN_BOUND_MS; a device that still
// holds it then has failed, and its lock goes all the same.
struct HeldOutput {
    const char* name;
    int held_looks;  // looks that find output queued; negative: every look
    std::vector<int> sleeps;
    const char* reason;  // empty: no failure
};

void PrintTo(const HeldOutput& held, std::ostream* out) {
    *out << held.name;
}

std::vector<int> looks(int count, int ms) {
    return std::vector<int>(static_cast<std::size_t>(count), ms);
}

class OutputHeld : public SendPath, public testing::WithParamInterface<HeldOutput> {};

TEST_P(OutputHeld, TheCloseWaitsWithinItsBound) {
    const HeldOutput& held = GetParam();
    open_and_pulse();
    send(0, COMMAND_LENGTH);
    driver->purge_input(0);
    held_output = 6;
    looks_until_sent = held.held_looks;
    driver->deinitialise(0);
    EXPECT_EQ(waiter.sleeps, held.sleeps);
    EXPECT_EQ(driver->device_fault(0), *held.reason != '\0');
    EXPECT_EQ(driver->refusal(), held.reason);
    EXPECT_EQ(notes.has("output not sent yet (6 bytes queued): waiting up to 1 s"),
              held.held_looks != 0)
        << notes.all();
    EXPECT_FALSE(lock_left());
}

INSTANTIATE_TEST_SUITE_P(
    Looks, OutputHeld,
    testing::Values(
        HeldOutput{"SentAlready", 0, {}, ""},
        HeldOutput{"SentAfterThreeLooks", 3, looks(2, SerialDriver::DRAIN_LOOK_MS), ""},
        HeldOutput{"NeverSent", -1,
                   looks(SerialDriver::DRAIN_BOUND_MS / SerialDriver::DRAIN_LOOK_MS,
                         SerialDriver::DRAIN_LOOK_MS),
                   "device failed (drain) after the command was sent: output still queued after "
                   "1 s; the modem may have received it"}),
    [](const testing::TestParamInfo<HeldOutput>& info) { return std::string(info.param.name); });

// The queue count alone decides whether the output went out: a transmitter
// that reports itself busy for good with the queue empty (as a USB adapter's
// line status can) holds up nothing, and the run is no failure.
TEST_F(SendPath, ATransmitterReportedBusyWithAnEmptyQueueHoldsUpNothing) {
    open_and_pulse();
    send(0, COMMAND_LENGTH);
    driver->purge_input(0);
    held_output = 0;
    transmitter_busy_looks = -1;
    driver->deinitialise(0);
    EXPECT_TRUE(waiter.sleeps.empty());
    EXPECT_FALSE(driver->device_fault(0)) << driver->refusal();
    EXPECT_FALSE(lock_left());
}

// A device that finds no room for a character for TRANSMIT_BOUND_MS has failed;
// nothing is waited for after that.
TEST_F(SendPath, ACharacterWaitsForRoomWithinItsBound) {
    struct Case {
        std::size_t characters_before;
        std::string reason;
    };
    const Case cases[] = {
        {0, "device failed (transmit): took no character for 500 ms"},
        {2, "device failed (transmit) after the command was sent: took no character for 500 ms" +
                MAY_HAVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters_before);
        driver = std::make_unique<SerialDriver>(pty.slave_path, std::vector<std::string>{locks},
                                                &notes, &waiter);
        waiter.sleeps.clear();
        open_and_pulse();
        send(0, c.characters_before);
        ptys_take_no_output = true;
        send(c.characters_before, COMMAND_LENGTH);
        ptys_take_no_output = false;
        EXPECT_TRUE(driver->device_fault(0));
        EXPECT_EQ(driver->refusal(), c.reason);
        driver->purge_input(0);
        driver->deinitialise(0);
        EXPECT_EQ(waiter.sleeps, std::vector<int>{SerialDriver::TRANSMIT_BOUND_MS});
        EXPECT_FALSE(lock_left());
    }
}

// An end that does not come through the close (the cleanup list, as an ending
// signal runs it) gives the output END_DRAIN_BOUND_MS, then removes the lock.
TEST_F(SendPath, AnEndBySignalWaitsBrieflyForTheOutput) {
    open_and_pulse();
    send(0, COMMAND_LENGTH);
    held_output = 6;
    run_cleanups();
    EXPECT_EQ(waiter.slept(), static_cast<std::uint64_t>(SerialDriver::END_DRAIN_BOUND_MS));
    for (int ms : waiter.sleeps) {
        EXPECT_GT(ms, 0);
        EXPECT_LE(ms, SerialDriver::DRAIN_LOOK_MS);
    }
    EXPECT_FALSE(driver->device_fault(0));
    EXPECT_FALSE(lock_left());
}

// An ending signal while the close waits for the output (the cleanup list run
// in the middle of the close's sleep, as the signal's handler runs it) does not
// wait for the output again: it removes the lock at once.
TEST_F(SendPath, AnEndBySignalDuringTheCloseDoesNotWaitAgain) {
    open_and_pulse();
    send(0, COMMAND_LENGTH);
    driver->purge_input(0);
    held_output = 6;
    bool lock_left_at_the_end = true;
    waiter.during_sleep = [&] {
        run_cleanups();
        lock_left_at_the_end = lock_left();
    };
    driver->deinitialise(0);
    ASSERT_FALSE(waiter.sleeps.empty());
    EXPECT_EQ(waiter.sleeps.front(), SerialDriver::DRAIN_LOOK_MS);
    EXPECT_EQ(waiter.sleeps.size(), 1u) << "the end slept again";
    EXPECT_FALSE(lock_left_at_the_end);
}

void do_nothing(void*) {}

// A device whose settings could not be restored at the end is not served: with the
// cleanup list full, the port is refused, its lock file removed and its flock released.
// In a child process, as the filled list stays full for the rest of the process.
TEST(SerialFault, CleanupListFullIsARefusal) {
    char lock_pattern[] = "/tmp/linegate-cleanup-full-XXXXXX";
    const std::string locks = mkdtemp(lock_pattern);
    const auto run = [&] {
        ModemLinesOnPtys lines;
        fakes::PtyPair pty;
        if (!pty.made()) {
            std::_Exit(2);
        }
        const std::string& slave = pty.slave_path;
        while (register_cleanup(do_nothing, nullptr) >= 0) {
        }
        RecordingNotes notes;
        PortDirectory directory(("simulated:" + slave).c_str(), {locks}, &notes);
        const bool refused = directory.initialise(1, 0) != FOSSIL_SIGNATURE;
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        const bool flock_free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        const bool no_lock_file = std::system(("rmdir '" + locks + "'").c_str()) == 0;
        const std::string told = directory.refusal() + "\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, told.data(), told.size());
        std::_Exit(refused && flock_free && no_lock_file ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0),
                R"(^port 2 \(/dev/pts/[0-9]+\): cannot be restored on exit \(cleanup list full\)
$)");
    std::system(("rm -rf '" + locks + "'").c_str());
}

}  // namespace
}  // namespace linegate::linux_platform
