// A serial device that fails during the run: a pty slave, given the modem
// lines of a serial port by this test's own ioctl while a case asks for it,
// is served, then its far end goes away. The next write finds the device
// gone; the port reports the fault and the refusal names it as the trace note
// does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modem/fossil_driver.h"
#include "platform/linux/ports/port_directory.h"
#include "platform/linux/process/cleanup.h"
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

using IoctlFunction = int (*)(int, unsigned long, ...);

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    using namespace linegate::test_tools;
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
