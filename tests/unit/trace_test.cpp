// The driver trace on a simulated run through the port directory: one line
// per call in the agreed form, written as the call happens, notes for ports
// that are not served (each one printable line, control bytes escaped), and
// the report of a trace that cannot be opened or cannot grow.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modem/fossil_port.h"
#include "platform/linux/ports/driver_stack.h"
#include "platform/linux/process/escaped_text.h"
#include "platform/linux/simulated/simulated_modem.h"
#include "support/driver_as.h"
#include "support/temp_files.h"

namespace linegate::linux_platform {
namespace {

class TraceFile {
  public:
    TraceFile() {
        char pattern[] = "/tmp/linegate-trace-XXXXXX";
        directory_ = mkdtemp(pattern);
        path_ = directory_ + "/trace";
    }
    ~TraceFile() { std::system(("rm -rf '" + directory_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

  private:
    std::string directory_;
    std::string path_;
};

// Drops the milliseconds of call lines after checking that they are whole
// numbers that never go back; notes stay as they are.
std::vector<std::string> without_times(const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    unsigned long long previous = 0;
    for (const std::string& line : lines) {
        if (line.rfind("# ", 0) == 0) {
            result.push_back(line);
            continue;
        }
        std::size_t blank = line.find(' ');
        EXPECT_NE(blank, std::string::npos) << line;
        EXPECT_GT(blank, 0u) << line;
        std::string ms = line.substr(0, blank);
        EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << line;
        unsigned long long value = std::stoull(ms);
        EXPECT_GE(value, previous) << line;
        previous = value;
        result.push_back(line.substr(blank + 1));
    }
    return result;
}

std::vector<std::string> character_lines(char c, const char* status_before,
                                         const char* status_after) {
    return {std::string("03h status port=1 -> ") + status_before,
            "01h transmit port=1 char=" + std::to_string(static_cast<unsigned char>(c)),
            std::string("03h status port=1 -> ") + status_after};
}

constexpr const char* PORTS = "/nonexistent/ttyS0:simulated:simulated-carrier";

TEST(Trace, SimulatedSendPath) {
    TraceFile trace;
    DriverStack stack({.ports = PORTS, .trace = trace.path().c_str()});
    FossilPort port(stack.driver());
    std::int16_t status = 0;
    port.set_carrier_watch(1);
    port.open_port(2, status, 8, 0, 0, 0, 1);
    ASSERT_EQ(status, FOSSIL_SIGNATURE);
    // Written as it happens, not at the end.
    EXPECT_EQ(trace.lines().size(), 3u);
    ASSERT_NE(port.carrier_absent(), 0);
    port.set_carrier_watch(0);
    port.set_dtr(0);
    port.set_dtr(1);
    const char command[] = {'A', 'T', 'H', '1', 13, 10};
    port.send_text(std::string_view(command, sizeof command));
    port.purge_input();
    port.close_port();

    std::vector<std::string> expected = {
        std::string("# linegate pid=") + std::to_string(getpid()) + " LINEGATE_PORTS=" + PORTS,
        "04h init port=1 -> 1954h",
        "0Fh flow port=1 value=00h",
        "03h status port=1 -> 6008h",
        "06h dtr port=1 on=0",
        "06h dtr port=1 on=1",
    };
    for (char c : std::string("ATH1")) {
        auto lines = character_lines(c, "6008h", "6008h");
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    expected.push_back("03h status port=1 -> 6008h");
    expected.push_back("# simulated modem on driver port 1: off hook");
    expected.push_back("01h transmit port=1 char=13");
    expected.push_back("03h status port=1 -> 6108h");  // the OK is waiting
    auto lf = character_lines(10, "6108h", "6108h");
    expected.insert(expected.end(), lf.begin(), lf.end());
    // The purge first takes the answer, which the modem's note tells.
    expected.push_back("# simulated modem on driver port 1: the modem answered \"OK\\x0d\\x0a\"");
    expected.push_back("0Ah purge port=1");
    expected.push_back("05h deinit port=1");
    EXPECT_EQ(without_times(trace.lines()), expected);
    EXPECT_TRUE(driver_as<SimulatedModem>(stack.directory(), 1)->off_hook());
}

TEST(Trace, PortsNotServedAndACallInProgress) {
    TraceFile trace;
    DriverStack stack({.ports = PORTS, .trace = trace.path().c_str()});
    for (std::int16_t number : {1, 3, 9}) {
        FossilPort port(stack.driver());
        std::int16_t status = 0;
        port.open_port(number, status, 8, 0, 0, 0, 1);
        if (status == FOSSIL_SIGNATURE) {
            EXPECT_EQ(port.carrier_absent(), 0);
        }
    }
    std::vector<std::string> lines = without_times(trace.lines());
    lines.erase(lines.begin());  // the header
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "# /nonexistent/ttyS0: No such file or directory",
                  "04h init port=0 -> 0000h",
                  "04h init port=2 -> 1954h",
                  "0Fh flow port=2 value=00h",
                  "03h status port=2 -> 6088h",
                  "# driver port 8: not served: no entry in LINEGATE_PORTS (it has 3 entries)",
                  "04h init port=8 -> 0000h",
              }));
}

TEST(Trace, LineParametersAndWrappedPort) {
    TraceFile trace;
    DriverStack stack({.ports = "simulated", .trace = trace.path().c_str()});
    FossilPort port(stack.driver());
    std::int16_t status = 0;
    port.open_port(-1, status, 8, 0, 9600, 0, 1);
    port.open_port(1, status, 7, 2, 19200, 2, 1);
    std::vector<std::string> lines = without_times(trace.lines());
    lines.erase(lines.begin());
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "# driver port 65534: not served: no entry in LINEGATE_PORTS (it has 1 entry)",
                  "04h init port=65534 -> 0000h",
                  "04h init port=0 -> 1954h",
                  "00h params port=0 value=1Ah",
                  "0Fh flow port=0 value=02h",
              }));
}

TEST(Trace, AppendsToAnExistingFile) {
    TraceFile trace;
    { std::ofstream(trace.path()) << "earlier run\n"; }
    DriverStack stack({.ports = "simulated", .trace = trace.path().c_str()});
    stack.driver().initialise(0, 0);
    std::vector<std::string> lines = trace.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_EQ(without_times({lines[2]}), std::vector<std::string>{"04h init port=0 -> 1954h"});
}

// What a stack whose trace failed tells after the screen, however often asked:
// the one line, once.
std::string told_after_screen(DriverStack& stack) {
    ::testing::internal::CaptureStderr();
    stack.report_after_screen();
    stack.report_after_screen();
    return ::testing::internal::GetCapturedStderr();
}

TEST(Trace, UnopenableTraceChangesNothingAndIsReportedOnceAfterTheScreen) {
    DriverStack stack({.ports = "simulated", .trace = "/nonexistent-directory/trace"});
    EXPECT_EQ(stack.driver().initialise(0, 0), FOSSIL_SIGNATURE);
    stack.driver().set_dtr(0, 1);
    EXPECT_TRUE(driver_as<SimulatedModem>(stack.directory(), 0)->dtr());
    EXPECT_EQ(told_after_screen(stack),
              "linegate: cannot open the trace file /nonexistent-directory/trace: No such file "
              "or directory\n");
}

// A trace that cannot be written (the file size limit of ulimit -f; a full
// disk gives the same with ENOSPC): the calls pass on as before, and standard
// error hears of it once, after the screen, however many lines failed.
TEST(Trace, UnwritableTraceChangesNothingAndIsReportedOnceAfterTheScreen) {
    TraceFile trace;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit none = before;
    none.rlim_cur = 0;
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    DriverStack stack({.ports = "simulated", .trace = trace.path().c_str()});
    const std::uint16_t answer = stack.driver().initialise(0, 0);
    stack.driver().set_dtr(0, 1);
    stack.driver().transmit(0, 'A');
    // Restored before the capture below, which writes a file of its own.
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(answer, 0x1954);
    EXPECT_TRUE(driver_as<SimulatedModem>(stack.directory(), 0)->dtr());
    EXPECT_EQ(told_after_screen(stack),
              "linegate: cannot write the trace file " + trace.path() + ": File too large\n");
}

// Something planted where the trace is to go, in a folder that others can
// write to: nothing is written through it or into it, the open does not wait,
// the calls pass on, and standard error says why once.
struct PlantedCase {
    const char* name;
    // Makes the thing in `dir` and returns the trace path.
    std::string (*plant)(const fakes::TempDir& dir);
    const char* kind;
};

std::string link_to_a_file(const fakes::TempDir& dir) {
    fakes::write_file(dir / "target", "someone else's file\n");
    EXPECT_EQ(symlink((dir / "target").c_str(), (dir / "trace").c_str()), 0);
    return dir / "trace";
}
std::string link_to_nothing(const fakes::TempDir& dir) {
    EXPECT_EQ(symlink((dir / "target").c_str(), (dir / "trace").c_str()), 0);
    return dir / "trace";
}
std::string fifo(const fakes::TempDir& dir) {
    EXPECT_EQ(mkfifo((dir / "trace").c_str(), 0666), 0);
    return dir / "trace";
}
std::string directory(const fakes::TempDir& dir) {
    EXPECT_EQ(mkdir((dir / "trace").c_str(), 0755), 0);
    return dir / "trace";
}
std::string device(const fakes::TempDir&) {
    return "/dev/null";
}

class PlantedTrace : public testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedTrace, IsNotWrittenAndIsReportedOnce) {
    const PlantedCase& c = GetParam();
    fakes::TempDir dir("linegate-trace");
    const std::string path = c.plant(dir);
    // A FIFO with a reader opens without waiting; without one the open fails
    // at once (ENXIO). Both must be refused.
    const bool with_reader = std::string(c.name) == "FifoWithAReader";
    int reader = with_reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    ASSERT_EQ(reader >= 0, with_reader);
    {
        DriverStack stack({.ports = "simulated", .trace = path.c_str()});
        EXPECT_EQ(stack.driver().initialise(0, 0), 0x1954);
        stack.driver().set_dtr(0, 1);
        EXPECT_TRUE(driver_as<SimulatedModem>(stack.directory(), 0)->dtr());
        EXPECT_EQ(told_after_screen(stack), "linegate: cannot open the trace file " + path +
                                                ": it is " + c.kind + ", not a regular file\n");
    }
    if (reader >= 0) {
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO's reader got the trace";
        close(reader);
    }
    // The link's target is as it was, or still missing.
    const std::vector<std::string> left = fakes::entries_of(dir.path());
    if (std::string(c.name) == "LinkToAFile") {
        EXPECT_EQ(fakes::read_file(dir / "target"), "someone else's file\n");
        EXPECT_EQ(left, (std::vector<std::string>{"target", "trace"}));
    } else if (std::string(c.name) == "Device") {
        EXPECT_TRUE(left.empty());
    } else {
        EXPECT_EQ(left, std::vector<std::string>{"trace"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedTrace,
    testing::Values(PlantedCase{"LinkToAFile", link_to_a_file, "a symbolic link"},
                    PlantedCase{"LinkToNothing", link_to_nothing, "a symbolic link"},
                    PlantedCase{"FifoNobodyReads", fifo, "a FIFO"},
                    PlantedCase{"FifoWithAReader", fifo, "a FIFO"},
                    PlantedCase{"Directory", directory, "a directory"},
                    PlantedCase{"Device", device, "a character device"}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

TEST(Trace, NoTraceNoReport) {
    DriverStack stack({.ports = "simulated"});
    EXPECT_EQ(&stack.driver(), static_cast<FossilDriver*>(&stack.directory()));
    DriverStack empty({.ports = "simulated", .trace = ""});
    EXPECT_EQ(&empty.driver(), static_cast<FossilDriver*>(&empty.directory()));
    ::testing::internal::CaptureStderr();
    stack.report_after_screen();
    empty.report_after_screen();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
};

class NoteEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(NoteEscaping, NoteIsOnePrintableLine) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(escaped_text(c.text), c.escaped);
    TraceFile trace;
    {
        PortDirectory directory("simulated", {});
        TraceDriver driver(directory, trace.path().c_str());
        driver.note(c.text);
    }
    EXPECT_EQ(trace.lines(), std::vector<std::string>{"# " + c.escaped});
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoteEscaping,
    testing::Values(
        EscapeCase{"Plain", "/dev/ttyS0: served, 9600 8N1", "/dev/ttyS0: served, 9600 8N1"},
        EscapeCase{"Empty", "", ""}, EscapeCase{"Escape", "/dev/\x1b[2Jtty", "/dev/\\x1b[2Jtty"},
        EscapeCase{"LineEnds", "a\nb\rc", "a\\x0ab\\x0dc"},
        EscapeCase{"TabAndBell", "\t\a", "\\x09\\x07"},
        EscapeCase{"Nul", std::string("a\0b", 3), "a\\x00b"}, EscapeCase{"Delete", "\x7f", "\\x7f"},
        EscapeCase{"Backslash", "C:\\port", "C:\\\\port"},
        EscapeCase{"BackslashBeforeX", "\\x1b", "\\\\x1b"},
        EscapeCase{"HighBytes", "caf\xc3\xa9 \x9b\xff", "caf\xc3\xa9 \\x9b\\xff"},
        EscapeCase{"PrintableEdges", " ~", " ~"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// The LINEGATE_PORTS value in the trace's first note comes escaped too.
TEST(Trace, PortsValueIsEscapedInTheFirstNote) {
    TraceFile trace;
    { DriverStack stack({.ports = "simulated:\x1b]0;x\x07", .trace = trace.path().c_str()}); }
    std::vector<std::string> lines = trace.lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "# linegate pid=" + std::to_string(getpid()) +
                            " LINEGATE_PORTS=simulated:\\x1b]0;x\\x07");
}

}  // namespace
}  // namespace linegate::linux_platform
