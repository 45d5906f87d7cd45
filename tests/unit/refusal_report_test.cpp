// Why a port was refused, as the line on standard error after the
// not-responding screen: each cause on a real device made by the test (no
// entry, an empty entry, a missing path, a directory, a locked port, a device
// an unprivileged user may not open), the same reason as the trace note, the
// port as the user numbers it, control bytes escaped, and nothing on the other
// outcomes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/ports/driver_stack.h"
#include "platform/linux/ports/port_directory.h"
#include "platform/linux/serial/uucp_lock.h"
#include "support/pty_pair.h"
#include "support/recording_notes.h"
#include "support/temp_files.h"

namespace linegate::linux_platform {
namespace {

class TempDir : public fakes::TempDir {
  public:
    TempDir() : fakes::TempDir("linegate-refusal") {}
};

using fakes::RecordingNotes;
// A pty pair whose slave stands in for a serial device.
using Pty = fakes::PtyPair;

// Initialises driver port `port` of a directory made from `ports` (with the
// lock directories `lock_dir` names) and gives the
// refusal, after checking that the trace note told the same reason.
std::string refusal_of(const std::string& ports, std::uint16_t port,
                       const std::string& lock_dir = "") {
    RecordingNotes notes;
    PortDirectory directory(ports.c_str(), {lock_dir}, &notes);
    directory.initialise(port, 0);
    const std::string refusal = directory.refusal();
    if (!refusal.empty()) {
        const std::string reason = refusal.substr(refusal.find(": ") + 2);
        EXPECT_FALSE(notes.notes.empty()) << refusal;
        if (!notes.notes.empty()) {
            const std::string& note = notes.notes.back();
            EXPECT_EQ(note.substr(note.size() - std::min(note.size(), reason.size())), reason)
                << "the trace note and the refusal differ";
        }
    }
    return refusal;
}

TEST(Refusal, EachCauseNamesThePortAsTheUserNumbersIt) {
    TempDir dir;
    const struct {
        std::string ports;
        std::uint16_t driver_port;
        std::string refusal;
    } cases[] = {
        {"simulated", 4, "port 5: no entry in LINEGATE_PORTS (it has 1 entry)"},
        {"simulated:simulated:simulated", 8,
         "port 9: no entry in LINEGATE_PORTS (it has 3 entries)"},
        {"simulated", 0xFFFE, "port -1: no entry in LINEGATE_PORTS (it has 1 entry)"},
        {"simulated::simulated", 1, "port 2: its entry in LINEGATE_PORTS is empty"},
        {"/nonexistent/ttyS9", 0, "port 1 (/nonexistent/ttyS9): No such file or directory"},
        {"/nonexistent/by-id/usb-QEMU_QEMU_USB_SERIAL_1-0000:00:03.0-1-if00-port0", 0,
         "port 1 (/nonexistent/by-id/usb-QEMU_QEMU_USB_SERIAL_1-0000:00:03.0-1-if00-port0): No "
         "such file or directory"},
        {dir.path(), 0, "port 1 (" + dir.path() + "): not a character device"},
        {"simulated", 0, ""},
        {"simulated-carrier", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of(c.ports, c.driver_port), c.refusal) << c.ports;
    }
}

TEST(Refusal, NoPortInitialisedNoRefusal) {
    PortDirectory directory("/nonexistent/ttyS9", {});
    EXPECT_EQ(directory.refusal(), "");
}

TEST(Refusal, ALockedPortNamesItsHolder) {
    Pty pty;
    ASSERT_FALSE(pty.slave_path.empty());
    TempDir locks;
    const std::string lock = locks.path() + "/LCK.." + lock_name_for(pty.slave_path);
    // Process 1 is always alive.
    FILE* file = std::fopen(lock.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "%10d\n", 1);
    std::fclose(file);
    EXPECT_EQ(refusal_of("simulated:" + pty.slave_path, 1, locks.path()),
              "port 2 (" + pty.slave_path + "): in use by process 1 (" + lock + ")");
}

TEST(Refusal, ADeviceTheUserMayNotOpen) {
    Pty pty;
    ASSERT_FALSE(pty.slave_path.empty());
    ASSERT_EQ(chmod(pty.slave_path.c_str(), 0), 0);
    // Root opens anything: the look is made as the unprivileged user nobody.
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(answer[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        PortDirectory directory(pty.slave_path.c_str(), {});
        directory.initialise(0, 0);
        const std::string refusal = directory.refusal();
        _exit(write(answer[1], refusal.data(), refusal.size()) ==
                      static_cast<ssize_t>(refusal.size())
                  ? 0
                  : 3);
    }
    close(answer[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    close(answer[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not run";
    EXPECT_EQ(got, "port 1 (" + pty.slave_path + "): Permission denied");
}

TEST(RefusalReport, OnlyTheNotRespondingOutcomeWritesTheLine) {
    DriverStack stack({.ports = "simulated"});
    stack.driver().initialise(3, 0);
    const struct {
        int status;
        std::string line;
    } cases[] = {
        {0, ""},
        {1, ""},
        {2, "linegate: port 4: no entry in LINEGATE_PORTS (it has 1 entry)\n"},
        {255, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reason_line(stack.decide_exit(c.status), false), c.line) << c.status;
        EXPECT_EQ(stack.decide_exit(c.status).status, c.status) << c.status;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(stack.report_exit(2), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), cases[2].line);
}

TEST(RefusalReport, ToTheJournalTheLineCarriesTheErrorPriority) {
    DriverStack stack({.ports = "simulated"});
    stack.driver().initialise(3, 0);
    stack.set_error_to_journal(true);
    EXPECT_EQ(reason_line(stack.decide_exit(2), false),
              "linegate: port 4: no entry in LINEGATE_PORTS (it has 1 entry)\n");
    ::testing::internal::CaptureStderr();
    stack.report_exit(2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "<3>linegate: port 4: no entry in LINEGATE_PORTS (it has 1 entry)\n");
    // No line, no prefix.
    ::testing::internal::CaptureStderr();
    stack.report_exit(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(RefusalReport, ServedPortWritesNothingEvenOnStatusTwo) {
    DriverStack stack({.ports = "simulated"});
    stack.driver().initialise(0, 0);
    EXPECT_EQ(reason_line(stack.decide_exit(2), false), "");
}

TEST(RefusalReport, ControlBytesOfTheDevicePathAreEscaped) {
    DriverStack stack({.ports = "/nonexistent/\x1b[2J\x07tty\x9b"
                                "1\xc2\x9b\n"});
    stack.driver().initialise(0, 0);
    EXPECT_EQ(reason_line(stack.decide_exit(2), false),
              "linegate: port 1 (/nonexistent/\\x1b[2J\\x07tty\\x9b1\\xc2\\x9b\\x0a): No such file "
              "or directory\n");
}

// The end of a run on the simulated board, through the stack: the call in
// progress is said on standard error, and a modem that answers OK confirms
// the command; one that takes no command (DTR held low) is confirmed only
// without LINEGATE_EXPECT_OK=1.
TEST(RefusalReport, TheStackHandsThePortsFactsToTheDecision) {
    DriverStack carrier({.ports = "simulated:simulated-carrier", .expect_ok = "1"});
    carrier.driver().initialise(1, 0);
    EXPECT_EQ(reason_line(carrier.decide_exit(3), false),
              "linegate: port 2 (simulated-carrier): carrier detected: a call is in progress; "
              "nothing sent\n");
    const struct {
        const char* expect_ok;
        bool dtr;
        int status;
        std::string line;
    } cases[] = {
        {"1", true, 0, ""},
        {nullptr, true, 0, ""},
        {nullptr, false, 0, ""},
        {"0", false, 0, ""},
        {"yes", false, 0, ""},
        {"1", false, 4, "linegate: port 1 (simulated): no answer from the modem\n"},
    };
    for (const auto& c : cases) {
        DriverStack stack({.ports = "simulated", .expect_ok = c.expect_ok});
        FossilDriver& driver = stack.driver();
        driver.initialise(0, 0);
        driver.set_dtr(0, c.dtr ? 1 : 0);
        for (const char ch : std::string_view("ATH1\r\n")) {
            driver.transmit(0, static_cast<std::uint8_t>(ch));
        }
        driver.purge_input(0);
        const ExitDecision decision = stack.decide_exit(0);
        const std::string what =
            std::string(c.expect_ok ? c.expect_ok : "unset") + (c.dtr ? "" : ", DTR low");
        EXPECT_EQ(decision.status, c.status) << what;
        EXPECT_EQ(reason_line(decision, false), c.line) << what;
    }
}

}  // namespace
}  // namespace linegate::linux_platform
