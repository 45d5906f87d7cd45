// The benchmark: runs the program on the simulated board in a terminal of its
// own, several times for each outcome, and prints one table of what the program
// costs (median and spread of each figure, its target beside it). Its start-up
// and peak memory are also taken for a baseline program in the same terminal
// (bench/run.sh gives a C++ program that does nothing, linked as the installed
// program is), the two started in turn so that both see the same machine.
//
//   linegate_bench [--runs N] [--help-wait SECONDS] [--baseline PROGRAM] [--table FILE]
//                  [--rfc2217 PORT] PROGRAM
//
// --rfc2217 PORT adds the network send path: an RFC 2217 server (ser2net,
// started by bench/run.sh) on 127.0.0.1:PORT whose device is idle. The time to
// the not-responding screen for a loopback port where nothing listens is
// measured in every run. --modem-lines LIB (the modem-lines preload library
// of the tests) adds the send path on a serial device, a pty of the runner's
// own: at the machine's own process count and with 2,000 extra idle
// processes of 5 descriptors each, since the program looks through every
// process's descriptors for another user of the device.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "extra_processes.h"
#include "pause_window.h"
#include "platform/linux/serial/device_holders.h"
#include "platform/linux/serial/open_watch.h"
#include "pty_process.h"
#include "send_trace.h"
#include "series.h"
#include "support/terminal_screen.h"

namespace linegate::bench {
namespace {

using fakes::TerminalScreen;

// The pseudo-terminal and the screen model are both made with this size, and the fixed rows and
// columns tested below count on it. Rows and columns are counted from 1.
constexpr int ROWS = 25;
constexpr int COLUMNS = 80;
// Times are held as whole nanoseconds. The longest limit used here, 20 * SECOND, is 20'000'000'000
// and needs more than 32 bits.
constexpr std::uint64_t MS = 1'000'000;
constexpr std::uint64_t SECOND = 1'000 * MS;
// The character a shadow cell must hold. The cells of the box itself are tested by colour alone.
constexpr char32_t SHADE = U'\u2592';
// The banner pair (yellow on red) as the program's terminal colours.
constexpr int BANNER_FOREGROUND = 93;
constexpr int BANNER_BACKGROUND = 41;

struct Options {
    int runs = 11;
    double help_wait_seconds = 2;
    std::string baseline = "/bin/true";
    std::string table_path;
    std::string program;
    int rfc2217_port = 0;     // 0: no network send path
    std::string modem_lines;  // empty: no serial send path
};

// A start-up takes about a millisecond, so it is timed more often than the other runs.
constexpr int STARTUP_RUNS_PER_RUN = 5;

// Exit statuses a run may end with.
// The exit statuses the runs must end with.
constexpr int SENT = 0;
// Also expected of the run with argument 0, which shows the calling syntax once a key has been
// typed.
constexpr int NO_PORT_NAMED = 1;
constexpr int NOT_RESPONDING = 2;

// What a row's figure must meet: the median, or every run's figure, at most
// `most` and, where `least` is given, at least `least`. Each target is written
// once, here or in its row, and gives both the printed text and the check.
struct Target {
    enum Which { MEDIAN, EVERY_RUN };
    Which which;
    std::optional<double> least;
    double most;
};

constexpr Target median_at_most(double most) {
    return {Target::MEDIAN, std::nullopt, most};
}
constexpr Target every_run_at_most(double most) {
    return {Target::EVERY_RUN, std::nullopt, most};
}
// A pause as the trace shows it, in every run (the window the build makes from
// the console's tick constants).
constexpr Target PAUSE_WINDOW = {Target::EVERY_RUN, pause_window::MIN_MS, pause_window::MAX_MS};

struct Row {
    std::string measure;
    Series series;
    int decimals = 2;
    std::string unit;
    std::optional<Target> target;  // none: a figure without a target

    bool met() const {
        if (!target) {
            return true;
        }
        const bool median = target->which == Target::MEDIAN;
        const double low = median ? series.median() : series.min();
        const double high = median ? series.median() : series.max();
        return high <= target->most && (!target->least || low >= *target->least);
    }
};

// Ends the benchmark with status 2, which keeps a run that could not be measured apart from status
// 1, a target that was missed.
[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "linegate_bench: %s\n", why.c_str());
    std::exit(2);
}

// With shade set, the cell must also hold the shadow character; without it, the colours are
// enough, so title text and blank cells of the box both pass.
bool banner_cell(const TerminalScreen& screen, int row, int column, bool shade) {
    const TerminalScreen::Cell& cell = screen.at(row, column);
    return cell.foreground == BANNER_FOREGROUND && cell.background == BANNER_BACKGROUND &&
           (!shade || cell.character == SHADE);
}

// The title box and its shadow stand complete on rows 1 to 3.
bool banner_complete(const TerminalScreen& screen) {
    // The length given must equal that of the text compared, here 24 characters in columns 6 to
    // 29. This cheap test comes first because the function runs after each piece of output until
    // the banner is complete.
    if (screen.text(1, 6, 24) != " LINEGATE  version 1.0  ") {
        return false;
    }
    // The box is 68 columns wide, 6 to 73, on rows 1 and 2.
    for (int column = 6; column <= 73; ++column) {
        if (!banner_cell(screen, 1, column, false) || !banner_cell(screen, 2, column, false)) {
            return false;
        }
    }
    // The shadow is as wide as the box but lies two columns to the right and one row lower:
    // columns 8 to 75 on row 3.
    for (int column = 8; column <= 75; ++column) {
        if (!banner_cell(screen, 3, column, true)) {
            return false;
        }
    }
    // The part of the shadow beside the box is two cells on row 2. Row 1 has none, as the shadow
    // starts one row down.
    return banner_cell(screen, 2, 74, true) && banner_cell(screen, 2, 75, true);
}

// Tests two lines, on rows 5 and 10, so that a screen that stops after its first line does not
// pass.
bool shows_calling_syntax(const TerminalScreen& screen) {
    return screen.text(5, 1, 38) == " Calling syntax:   LINEGATE <PORT> <X>" &&
           screen.text(10, 1, 49) == " X   (optional)     -- restores ON HOOK condition";
}

bool shows_help_prompt(const TerminalScreen& screen) {
    return screen.text(5, 29, 22) == "Press any key for help";
}

bool shows_not_responding(const TerminalScreen& screen) {
    return screen.text(5, 1, 33) == " The DigiBoard is not responding.";
}

// Unlike the tests of fixed positions, this one finds the text at any column of any row from 5
// down, so the confirmation may move with the number of lines printed before it.
bool shows_offhook_confirmation(const TerminalScreen& screen) {
    for (int row = 5; row <= ROWS; ++row) {
        if (screen.text(row, 1, COLUMNS).find("Offhook command sent.") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Turns a wait status into words. The kind must be tested before the value is taken out: a raw
// status of 256, for example, is a normal exit with status 1.
std::string exit_text(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + strsignal(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

// The table's heading spells this value out again, so a change here needs the same change there.
constexpr const char* SIMULATED_PORTS = "simulated:simulated:simulated";

std::vector<std::string> environment(const std::string& trace_path, const std::string& ports,
                                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "LC_ALL=C.UTF-8",
        "LINEGATE_PORTS=" + ports,
    };
    env.insert(env.end(), extra.begin(), extra.end());
    // The screen is measured as an xterm shows it: a dumb TERM of the caller's
    // (a CI runner's) would get the text form, and no screen to wait for.
    env.emplace_back("TERM=xterm");
    if (!trace_path.empty()) {
        env.push_back("LINEGATE_TRACE=" + trace_path);
    }
    return env;
}

// One run of the program with `arguments`, its output also shown on standard output.
struct Run {
    // Declared before process on purpose: members are destroyed in reverse order, so the screen
    // outlives the process whose handler writes to it.
    TerminalScreen screen{ROWS, COLUMNS};
    std::optional<std::uint64_t> banner_at_ns;
    std::optional<std::uint64_t> not_responding_at_ns;
    PtyProcess process;

    // The handler keeps a pointer to this object, so a Run must stay where it was made. Each piece
    // of output is fed to the screen before the tests, and only the first time a screen is seen
    // complete is kept. That time belongs to the read that completed it, counted from the
    // program's start.
    Run()
        : process(ROWS, COLUMNS, STDOUT_FILENO, [this](std::string_view bytes, std::uint64_t at) {
              screen.feed(bytes);
              if (!banner_at_ns && banner_complete(screen)) {
                  banner_at_ns = at;
              }
              if (!not_responding_at_ns && shows_not_responding(screen)) {
                  not_responding_at_ns = at;
              }
          }) {}

    void start(const Options& options, const std::vector<std::string>& arguments,
               const std::string& trace_path, const std::string& ports = SIMULATED_PORTS,
               const std::vector<std::string>& extra_environment = {}) {
        std::vector<std::string> argv = {options.program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string error;
        if (!process.start(argv, environment(trace_path, ports, extra_environment), error)) {
            give_up(error);
        }
    }

    // Waits up to 20 seconds for the end and insists on the expected exit status. Any other ending
    // stops the whole benchmark, so a failed run cannot slip into a median.
    ProcessResult finish(const char* what, int expected_status) {
        bool finished = false;
        ProcessResult result = process.finish(20 * SECOND, finished);
        if (!finished) {
            give_up(std::string(what) + ": the program did not end");
        }
        // The exit status has a meaning only after a normal exit, so WIFEXITED must be tested
        // first; a program killed by a signal fails here whatever status was expected.
        if (!WIFEXITED(result.wait_status) || WEXITSTATUS(result.wait_status) != expected_status) {
            give_up(std::string(what) + ": the program ended with " +
                    exit_text(result.wait_status));
        }
        return result;
    }
};

// One run of the baseline program, to its end.
ProcessResult run_baseline(const Options& options) {
    // A relay descriptor of -1 and no handler: the baseline's output is read but neither shown nor
    // examined. Its terminal size and environment are those of the measured program, which keeps
    // the two comparable.
    PtyProcess process(ROWS, COLUMNS, -1, nullptr);
    std::string error;
    if (!process.start({options.baseline}, environment("", SIMULATED_PORTS), error)) {
        give_up(error);
    }
    bool finished = false;
    const ProcessResult result = process.finish(20 * SECOND, finished);
    // The baseline must exit with 0, where the measured program's start-up run must exit with 1.
    if (!finished || !WIFEXITED(result.wait_status) || WEXITSTATUS(result.wait_status) != 0) {
        give_up(options.baseline + ": ended with " + exit_text(result.wait_status));
    }
    return result;
}

// Gives -1 when the file cannot be examined, and the table then prints that number.
long file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Divides as floating point to keep the fraction: 1'250'000 ns becomes 1.25 ms, where whole
// numbers would give 1.
double to_ms(std::uint64_t ns) {
    return static_cast<double>(ns) / static_cast<double>(MS);
}
double to_mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// A file that cannot be opened gives an empty string, so a missing trace reaches read_send_pauses
// as empty text.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string target_text(const Row& row) {
    if (!row.target) {
        return "-";
    }
    // At most as many decimals as the row's figures (a limit worked out from a
    // measured figure would have more), trailing zeros left out: 5, 0.5, 3.16.
    char most[32];
    std::snprintf(most, sizeof most, "%.*f", row.decimals, row.target->most);
    std::string limit = most;
    if (limit.find('.') != std::string::npos) {
        limit.erase(limit.find_last_not_of('0') + 1);
        if (limit.back() == '.') {
            limit.pop_back();
        }
    }
    std::string text;
    if (row.target->least) {
        char least[32];
        std::snprintf(least, sizeof least, "%g", *row.target->least);
        text = std::string(least) + "-" + limit;
    } else {
        text = "≤ " + limit;
    }
    return row.unit.empty() ? text : text + " " + row.unit;
}

// Widths count characters; the only non-ASCII character used is the one "≤".
std::size_t shown_width(const std::string& text) {
    std::size_t shown = 0;
    for (unsigned char c : text) {
        shown += (c & 0xC0) != 0x80;
    }
    return shown;
}

std::string pad(std::string text, std::size_t width) {
    const std::size_t shown = shown_width(text);
    if (shown < width) {
        text.append(width - shown, ' ');
    }
    return text;
}

// The 1-minute load average: the figures are only as quiet as the machine.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string load;
    in >> load;
    return load.empty() ? "unknown" : load;
}

std::string table(const std::vector<Row>& rows, const Options& options, bool memory_exact,
                  const std::string& load_before) {
    std::string out;
    out += "linegate benchmark: " + options.program + " (" +
           std::to_string(file_size(options.program)) + " bytes)\n";
    out += "simulated board (LINEGATE_PORTS=simulated:simulated:simulated), " +
           std::to_string(COLUMNS) + "x" + std::to_string(ROWS) + " terminal, C.UTF-8; median of " +
           std::to_string(options.runs) +
           " runs (start-up: " + std::to_string(options.runs * STARTUP_RUNS_PER_RUN) +
           ", in turn with " + options.baseline + "), spread min-max\n";
    if (options.rfc2217_port != 0) {
        out += "network rows: LINEGATE_PORTS=rfc2217://127.0.0.1:" +
               std::to_string(options.rfc2217_port) +
               " (ser2net, its device a pty with modem lines)\n";
    }
    out +=
        "not-responding row: LINEGATE_PORTS=rfc2217://127.0.0.1:<a port where nothing listens>\n";
    out += "machine: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
           " CPUs, 1-minute load average " + load_before + " before, " + load_average() +
           " after\n";
    if (!memory_exact) {
        out +=
            "(peak memory from the kernel's child accounting: tracing was not allowed,\n"
            " so it also counts the benchmark's pages the program was started from)\n";
    }
    out += "\n";
    // Each column as wide as its widest cell, two blanks apart.
    std::vector<std::array<std::string, 5>> cells{{"measure", "median", "spread", "target", "met"}};
    for (const Row& row : rows) {
        const std::string unit = row.unit.empty() ? "" : " " + row.unit;
        cells.push_back({row.measure, number(row.series.median(), row.decimals) + unit,
                         number(row.series.min(), row.decimals) + "-" +
                             number(row.series.max(), row.decimals) + unit,
                         target_text(row),
                         !row.target ? "-"
                         : row.met() ? "yes"
                                     : "NO"});
    }
    std::array<std::size_t, 5> widths{};
    for (const auto& line : cells) {
        for (std::size_t column = 0; column < line.size(); ++column) {
            widths[column] = std::max(widths[column], shown_width(line[column]));
        }
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string line;
        for (std::size_t column = 0; column + 1 < cells[i].size(); ++column) {
            line += pad(cells[i][column], widths[column] + 2);
        }
        out += line + cells[i].back() + "\n";
        if (i == 0) {
            std::size_t total = widths.back();
            for (std::size_t column = 0; column + 1 < widths.size(); ++column) {
                total += widths[column] + 2;
            }
            out += std::string(total, '-') + "\n";
        }
    }
    return out;
}

constexpr const char* USAGE =
    "usage: linegate_bench [--runs N] [--help-wait SECONDS] [--baseline PROGRAM] "
    "[--table FILE] [--rfc2217 PORT] [--modem-lines LIB] PROGRAM";

Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            options.runs = std::atoi(argv[++i]);
        } else if (a == "--help-wait" && i + 1 < argc) {
            options.help_wait_seconds = std::atof(argv[++i]);
        } else if (a == "--baseline" && i + 1 < argc) {
            options.baseline = argv[++i];
        } else if (a == "--table" && i + 1 < argc) {
            options.table_path = argv[++i];
        } else if (a == "--rfc2217" && i + 1 < argc) {
            options.rfc2217_port = std::atoi(argv[++i]);
            if (options.rfc2217_port <= 0 || options.rfc2217_port > 65535) {
                give_up("--rfc2217 wants a TCP port");
            }
        } else if (a == "--modem-lines" && i + 1 < argc) {
            options.modem_lines = argv[++i];
        } else if (!a.empty() && a[0] != '-' && options.program.empty()) {
            options.program = a;
        } else {
            give_up(USAGE);
        }
    }
    if (options.program.empty() || options.runs < 1 || options.help_wait_seconds <= 0) {
        give_up(USAGE);
    }
    for (const std::string& program : {options.program, options.baseline}) {
        if (access(program.c_str(), X_OK) != 0) {
            give_up(program + " is not an executable program");
        }
    }
    return options;
}

// A loopback port where nothing listens: one the kernel gave a socket that is
// closed again at once (no other program takes it in the moment that follows).
int unused_loopback_port() {
    // The address leaves the port at 0, which asks the kernel to choose one; getsockname then
    // reads back which it was. The socket never listens, so nothing accepts connections on the
    // port.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        give_up("cannot find a free loopback port");
    }
    close(fd);
    // The kernel gives the port in network byte order; the entry built from it needs the plain
    // number.
    return ntohs(address.sin_port);
}

std::string rfc2217_entry(int port) {
    return "rfc2217://127.0.0.1:" + std::to_string(port);
}

// What the measures share: the options, a folder for the traces, and the
// peak memory of every run so far (for the row over all runs).
struct Bench {
    const Options& options;
    std::string trace_dir;
    Series memory_any;
    bool memory_exact = true;

    void count_memory(const ProcessResult& result) {
        memory_any.add(to_mib(result.peak_rss_kib));
        memory_exact = memory_exact && result.peak_rss_exact;
    }
    std::string trace_path(const std::string& name, int run) const {
        return trace_dir + "/" + name + "-" + std::to_string(run) + ".trace";
    }
};

// The four pauses of a send path, from its trace (removed after reading).
SendPauses pauses_of(const std::string& what, const std::string& trace_path) {
    const SendPauses pauses = read_send_pauses(read_file(trace_path));
    unlink(trace_path.c_str());
    if (!pauses.found) {
        give_up(what + ": " + pauses.problem);
    }
    return pauses;
}

double sum_of(const SendPauses& pauses) {
    double sum = 0;
    for (int p = 0; p < 4; ++p) {
        sum += static_cast<double>(pauses.milliseconds[p]);
    }
    return sum;
}

// Each measure runs the program for one outcome and adds its rows to the
// table, in the table's order.
using Measure = void (*)(Bench& bench, std::vector<Row>& rows);

void measure_no_arguments(Bench& bench, std::vector<Row>& rows) {
    Row first_screen{
        "start to first complete screen (no arguments)", {}, 2, "ms", median_at_most(5)};
    Row screen_bytes{"bytes to the terminal: banner + calling syntax", {}, 0, "", {}};
    Row memory{"peak resident memory, no arguments", {}, 2, "MiB", median_at_most(4)};
    for (int i = 0; i < bench.options.runs; ++i) {
        Run run;
        run.start(bench.options, {}, "");
        const ProcessResult result = run.finish("no arguments", NO_PORT_NAMED);
        if (!run.banner_at_ns || !shows_calling_syntax(run.screen)) {
            give_up("no arguments: the banner and the calling syntax were not shown");
        }
        first_screen.series.add(to_ms(*run.banner_at_ns));
        screen_bytes.series.add(static_cast<double>(result.output.size()));
        memory.series.add(to_mib(result.peak_rss_kib));
        bench.count_memory(result);
    }
    rows.insert(rows.end(), {first_screen, screen_bytes, memory});
}

void measure_help_prompt(Bench& bench, std::vector<Row>& rows) {
    Row cpu{"CPU while the help prompt waits (linegate 0)", {}, 3, "ms/s", median_at_most(0.5)};
    Row memory{"peak resident memory, help prompt", {}, 2, "MiB", median_at_most(4)};
    for (int i = 0; i < bench.options.runs; ++i) {
        Run run;
        run.start(bench.options, {"0"}, "");
        if (!run.process.wait_until([&] { return shows_help_prompt(run.screen); }, 10 * SECOND)) {
            give_up("linegate 0: the help prompt was not shown");
        }
        // Let it settle into its wait, then watch it for a while.
        run.process.wait_until([] { return false; }, 100 * MS);
        std::uint64_t cpu_before = 0;
        std::uint64_t cpu_after = 0;
        const std::uint64_t from = monotonic_ns();
        const bool before = run.process.cpu_ns_so_far(cpu_before);
        run.process.wait_until([] { return false; }, static_cast<std::uint64_t>(
                                                         bench.options.help_wait_seconds * SECOND));
        if (!before || !run.process.cpu_ns_so_far(cpu_after)) {
            give_up("linegate 0: the program's CPU time cannot be read while it runs");
        }
        const double seconds = static_cast<double>(monotonic_ns() - from) / SECOND;
        if (run.process.ended()) {
            give_up("linegate 0: the program ended without a key");
        }
        run.process.type("k");
        const ProcessResult result = run.finish("linegate 0", NO_PORT_NAMED);
        if (!shows_calling_syntax(run.screen)) {
            give_up("linegate 0: the calling syntax did not follow the key");
        }
        cpu.series.add(to_ms(cpu_after - cpu_before) / seconds);
        memory.series.add(to_mib(result.peak_rss_kib));
        bench.count_memory(result);
    }
    rows.insert(rows.end(), {cpu, memory});
}

void measure_send_path(Bench& bench, std::vector<Row>& rows) {
    Row wall{"send path (linegate 3): wall time", {}, 1, "ms", {}};
    Row pauses_sum{"send path: sum of the four pauses (trace)", {}, 1, "ms", {}};
    Row overhead{"send path: wall time less the pauses", {}, 2, "ms", median_at_most(5)};
    Row cpu{"send path: CPU time, user + system", {}, 2, "ms", median_at_most(10)};
    Row pause_rows[4] = {
        {"send path: pause 1, DTR low", {}, 0, "ms", PAUSE_WINDOW},
        {"send path: pause 2, DTR high before the command", {}, 0, "ms", PAUSE_WINDOW},
        {"send path: pause 3, after the command", {}, 0, "ms", PAUSE_WINDOW},
        {"send path: pause 4, before the release", {}, 0, "ms", PAUSE_WINDOW},
    };
    Row memory{"peak resident memory, send path", {}, 2, "MiB", median_at_most(4)};
    for (int i = 0; i < bench.options.runs; ++i) {
        const std::string trace_path = bench.trace_path("send", i);
        Run run;
        run.start(bench.options, {"3"}, trace_path);
        const ProcessResult result = run.finish("linegate 3", SENT);
        if (!shows_offhook_confirmation(run.screen)) {
            give_up("linegate 3: the confirmation was not shown");
        }
        const SendPauses pauses = pauses_of("linegate 3", trace_path);
        for (int p = 0; p < 4; ++p) {
            pause_rows[p].series.add(static_cast<double>(pauses.milliseconds[p]));
        }
        const double sum = sum_of(pauses);
        wall.series.add(to_ms(result.wall_ns));
        pauses_sum.series.add(sum);
        overhead.series.add(to_ms(result.wall_ns) - sum);
        cpu.series.add(to_ms(result.cpu_ns));
        memory.series.add(to_mib(result.peak_rss_kib));
        bench.count_memory(result);
    }
    rows.insert(rows.end(), {wall, pauses_sum, overhead, cpu});
    rows.insert(rows.end(), std::begin(pause_rows), std::end(pause_rows));
    rows.push_back(memory);
}

// The extra processes of the busier machine's row, and the descriptors each holds.
constexpr int EXTRA_PROCESSES = 2000;
constexpr int EXTRA_DESCRIPTORS = 5;

// The send path on a serial device: a pty whose master the runner holds (no
// process has the device itself open), given modem lines by the preload
// library, its locks in the traces' folder. Its overhead over the pauses,
// against the simulated board's: at the machine's own process count, then
// with the extra processes, which the program's look for another user of the
// device reads through.
void measure_serial_send_path(Bench& bench, std::vector<Row>& rows) {
    if (bench.options.modem_lines.empty()) {
        return;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        give_up("cannot make a pty for the serial send path");
    }
    const std::string device = ptsname(master);
    const std::vector<std::string> extra = {"LD_PRELOAD=" + bench.options.modem_lines,
                                            "LINEGATE_VM_PTY=" + device,
                                            "LINEGATE_LOCK_DIR=" + bench.trace_dir};
    const std::string ports = "simulated:simulated:" + device;
    Row own{"serial send path (pty): less the pauses", {}, 2, "ms", {}};
    Row own_count{"serial send path: processes running", {}, 0, "", {}};
    Row own_look{"serial: the looks before the open, in all (one pass over /proc)",
                 {},
                 2,
                 "ms",
                 median_at_most(3)};
    Row own_again{"serial: the two looks again (the watch on the device read)",
                  {},
                  3,
                  "ms",
                  median_at_most(3)};
    Row own_rescan{"serial: a look again through /proc (an open seen)", {}, 2, "ms", {}};
    Row busy{"serial send path, +2000 processes: less the pauses", {}, 2, "ms", {}};
    Row busy_count{"serial send path, +2000: processes running", {}, 0, "", {}};
    Row busy_look{
        "serial, +2000: the looks before the open, in all", {}, 2, "ms", median_at_most(50)};
    Row busy_again{"serial, +2000: the two looks again (the watch read)", {}, 3, "ms", {}};
    Row busy_rescan{"serial, +2000: a look again through /proc", {}, 2, "ms", {}};
    // Drains what the program sent, so that the pty's buffer never fills.
    auto drain = [master] {
        char bytes[256];
        while (read(master, bytes, sizeof bytes) > 0) {
        }
    };
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    struct stat node {};
    if (stat(device.c_str(), &node) != 0) {
        give_up("cannot look at " + device);
    }
    auto measure = [&](Row& overhead, Row& count, Row& look, Row& again, Row& rescan,
                       const char* name) {
        for (int i = 0; i < bench.options.runs; ++i) {
            const std::string trace_path = bench.trace_path(name, i);
            count.series.add(process_count());
            // The looks before the open as the program makes them: one pass
            // through every process (none has the device open) that answers
            // the lock looks and the look for another user (its ancestors
            // are passed over: here, this runner's).
            const std::uint64_t from = monotonic_ns();
            const linux_platform::HolderScan scan =
                linux_platform::HolderPass::take(node.st_rdev)
                    .other_holder(linux_platform::ancestors_of(getpid()));
            look.series.add(to_ms(monotonic_ns() - from));
            if (scan.other.pid != 0) {
                give_up(device + " is open in process " + std::to_string(scan.other.pid));
            }
            // The looks the program makes again once it holds the device
            // (after the locks, before the command): the watch on the
            // device's node set, and read twice, since nothing opens it.
            // Its close, which waits for the kernel to retire the watch,
            // comes after the port is let go, outside the looks.
            {
                linux_platform::OpenWatch watch;
                const std::uint64_t again_from = monotonic_ns();
                if (!watch.start(device.c_str())) {
                    give_up("cannot watch " + device);
                }
                for (int look_again = 0; look_again < 2; ++look_again) {
                    if (watch.opens() != 0) {
                        give_up(device + " was opened during the looks");
                    }
                }
                again.series.add(to_ms(monotonic_ns() - again_from));
            }
            // What one of them costs when the watch saw an open: the
            // descriptors of every process, the controlling terminal of those
            // whose descriptors cannot be read.
            const std::uint64_t rescan_from = monotonic_ns();
            linux_platform::scan_for_other_holder(node.st_rdev, {getpid()}, "/proc",
                                                  linux_platform::Terminals::unreadable_only);
            rescan.series.add(to_ms(monotonic_ns() - rescan_from));
            Run run;
            run.start(bench.options, {"3"}, trace_path, ports, extra);
            const ProcessResult result = run.finish("linegate 3 on a pty", SENT);
            if (!shows_offhook_confirmation(run.screen)) {
                give_up("linegate 3 on a pty: the confirmation was not shown");
            }
            overhead.series.add(to_ms(result.wall_ns) - sum_of(pauses_of(name, trace_path)));
            drain();
        }
    };
    measure(own, own_count, own_look, own_again, own_rescan, "serial");
    {
        ExtraProcesses idle;
        std::string error;
        if (!idle.start(EXTRA_PROCESSES, EXTRA_DESCRIPTORS, error)) {
            give_up("extra processes: " + error);
        }
        measure(busy, busy_count, busy_look, busy_again, busy_rescan, "serial-busy");
    }
    close(master);
    // The rise the extra processes bring to the whole send path, end to end.
    busy.target = median_at_most(own.series.median() + 50);
    rows.insert(rows.end(), {own, own_count, own_look, own_again, own_rescan, busy, busy_count,
                             busy_look, busy_again, busy_rescan});
}

// Many serial lines busied out at the same moment: `count` runs, each on a
// pty of its own given modem lines by the preload library, all with their
// locks in one directory (each run sees the others' live locks, and each
// one's look goes through the others' processes). They are started, then let
// go together; the wall time is from that moment until the last has ended.
// Their output goes nowhere: a run needs no terminal.
constexpr int MANY_LINES_RUNS = 3;

double many_lines_at_once(const Bench& bench, int count, const std::string& locks) {
    struct Line {
        int master = -1;
        pid_t pid = -1;
    };
    std::vector<Line> lines(static_cast<std::size_t>(count));
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        give_up("many lines: no pipe");
    }
    auto end_all = [&lines] {
        for (Line& line : lines) {
            if (line.pid > 0) {
                kill(line.pid, SIGKILL);
                waitpid(line.pid, nullptr, 0);
            }
            if (line.master >= 0) {
                close(line.master);
            }
        }
    };
    for (Line& line : lines) {
        line.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0) {
            end_all();
            give_up("many lines: cannot make pty number " + std::to_string(&line - &lines[0]));
        }
        const std::string device = ptsname(line.master);
        const std::vector<std::string> env =
            environment("", "simulated:simulated:" + device,
                        {"LD_PRELOAD=" + bench.options.modem_lines, "LINEGATE_VM_PTY=" + device,
                         "LINEGATE_LOCK_DIR=" + locks});
        std::vector<char*> envp;
        for (const std::string& each : env) {
            envp.push_back(const_cast<char*>(each.c_str()));
        }
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(bench.options.program.c_str()), const_cast<char*>("3"),
                        nullptr};
        line.pid = fork();
        if (line.pid < 0) {
            end_all();
            give_up("many lines: cannot fork");
        }
        if (line.pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // Waits for the moment all are let go: the pipe's end, once the
            // runner closes its write end (this copy of it closed first).
            close(go[1]);
            char byte = 0;
            while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }
    close(go[0]);
    const std::uint64_t from = monotonic_ns();
    close(go[1]);
    bool failed = false;
    for (Line& line : lines) {
        int status = 0;
        while (waitpid(line.pid, &status, 0) < 0 && errno == EINTR) {
        }
        line.pid = -1;
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != SENT;
    }
    const double wall = to_ms(monotonic_ns() - from);
    end_all();
    if (failed) {
        give_up("many lines: a run of " + std::to_string(count) + " did not send its command");
    }
    return wall;
}

void measure_many_lines(Bench& bench, std::vector<Row>& rows) {
    if (bench.options.modem_lines.empty()) {
        return;
    }
    // Two descriptors a line here (its master, for a moment the pipe) and a
    // pty each: the descriptor limit raised as far as it goes.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const std::string locks = bench.trace_dir + "/many-lines";
    if (mkdir(locks.c_str(), 0755) != 0) {
        give_up("many lines: cannot make " + locks);
    }
    const struct {
        int count;
        double goal_ms;
    } sizes[] = {{128, 4100}, {512, 4500}};
    for (const auto& size : sizes) {
        Row wall{std::to_string(size.count) + " serial lines at once (pty): wall time of all",
                 {},
                 0,
                 "ms",
                 median_at_most(size.goal_ms)};
        for (int i = 0; i < MANY_LINES_RUNS; ++i) {
            wall.series.add(many_lines_at_once(bench, size.count, locks));
        }
        rows.push_back(wall);
    }
    rmdir(locks.c_str());
}

// Start-up: the baseline and the program with no arguments in turn, each
// pair's ratio taken from two runs a moment apart. Then the peak memory over
// every run of every outcome so far, the start-ups too.
void measure_start_up(Bench& bench, std::vector<Row>& rows) {
    const Options& options = bench.options;
    const std::string baseline = std::filesystem::path(options.baseline).filename().string();
    Row baseline_wall{"start-up: " + baseline + ", start to end", {}, 2, "ms", {}};
    Row startup_wall{"start-up: linegate (no arguments), start to end", {}, 2, "ms", {}};
    Row startup_ratio{
        "start-up: linegate / " + baseline + ", run in turn", {}, 2, "", median_at_most(1.2)};
    Row baseline_memory{"peak resident memory, " + baseline, {}, 2, "MiB", {}};
    for (int i = 0; i < options.runs * STARTUP_RUNS_PER_RUN; ++i) {
        const ProcessResult baseline = run_baseline(options);
        const std::uint64_t baseline_ns = baseline.wall_ns;
        baseline_memory.series.add(to_mib(baseline.peak_rss_kib));
        Run run;
        run.start(options, {}, "");
        const ProcessResult result = run.finish("start-up", NO_PORT_NAMED);
        if (!shows_calling_syntax(run.screen)) {
            give_up("start-up: the calling syntax was not shown");
        }
        baseline_wall.series.add(to_ms(baseline_ns));
        startup_wall.series.add(to_ms(result.wall_ns));
        startup_ratio.series.add(static_cast<double>(result.wall_ns) /
                                 static_cast<double>(baseline_ns));
        bench.count_memory(result);
    }
    // The target holds for every run: at most half a MiB above the baseline's largest.
    const Row memory_any{"peak resident memory, largest of any run (" + baseline + " + 0.5)",
                         bench.memory_any, 2, "MiB",
                         every_run_at_most(baseline_memory.series.max() + 0.5)};
    rows.insert(rows.end(),
                {baseline_wall, startup_wall, startup_ratio, memory_any, baseline_memory});
}

void measure_network_send_path(Bench& bench, std::vector<Row>& rows) {
    if (bench.options.rfc2217_port == 0) {
        return;
    }
    Row wall{"network send path (ser2net, loopback): wall time", {}, 1, "ms", {}};
    Row pauses_sum{"network send path: sum of the four pauses (trace)", {}, 1, "ms", {}};
    Row overhead{"network send path: wall time less the pauses", {}, 2, "ms", median_at_most(5)};
    Row cpu{"network send path: CPU time, user + system", {}, 2, "ms", median_at_most(10)};
    const std::string what = "linegate 1 on the network port";
    for (int i = 0; i < bench.options.runs; ++i) {
        // ser2net closes its device after a client has gone and serves the
        // next one late while it does: each run comes as a lone run would.
        usleep(300'000);
        const std::string trace_path = bench.trace_path("network", i);
        Run run;
        run.start(bench.options, {"1"}, trace_path, rfc2217_entry(bench.options.rfc2217_port));
        const ProcessResult result = run.finish(what.c_str(), SENT);
        if (!shows_offhook_confirmation(run.screen)) {
            give_up(what + ": the confirmation was not shown");
        }
        const double sum = sum_of(pauses_of(what, trace_path));
        wall.series.add(to_ms(result.wall_ns));
        pauses_sum.series.add(sum);
        overhead.series.add(to_ms(result.wall_ns) - sum);
        cpu.series.add(to_ms(result.cpu_ns));
    }
    rows.insert(rows.end(), {wall, pauses_sum, overhead, cpu});
}

void measure_nothing_listening(Bench& bench, std::vector<Row>& rows) {
    Row refused{
        "nothing listening: start to not-responding screen", {}, 2, "ms", median_at_most(10)};
    for (int i = 0; i < bench.options.runs; ++i) {
        Run run;
        run.start(bench.options, {"1"}, "", rfc2217_entry(unused_loopback_port()));
        run.finish("linegate 1 with nothing listening", NOT_RESPONDING);
        if (!run.not_responding_at_ns) {
            give_up("linegate 1 with nothing listening: the not-responding screen was not shown");
        }
        refused.series.add(to_ms(*run.not_responding_at_ns));
    }
    rows.push_back(refused);
}

// The table's rows, each group from one measure. The start-up comes after
// the outcomes whose memory its "any run" row takes in.
constexpr Measure MEASURES[] = {
    measure_no_arguments,      measure_help_prompt, measure_send_path,
    measure_serial_send_path,  measure_start_up,    measure_network_send_path,
    measure_nothing_listening, measure_many_lines,
};

}  // namespace

int run(int argc, char** argv) {
    const Options options = read_options(argc, argv);
    const std::string load_before = load_average();
    char trace_dir_template[] = "/tmp/linegate-bench.XXXXXX";
    const char* trace_dir = mkdtemp(trace_dir_template);
    if (trace_dir == nullptr) {
        give_up("cannot make a directory for the traces");
    }
    Bench bench{options, trace_dir, {}, true};
    std::vector<Row> rows;
    for (Measure measure : MEASURES) {
        measure(bench, rows);
    }
    rmdir(trace_dir);

    const std::string text = table(rows, options, bench.memory_exact, load_before);
    if (options.table_path.empty()) {
        std::fputs(text.c_str(), stdout);
    } else {
        std::ofstream(options.table_path) << text;
    }
    for (const Row& row : rows) {
        if (!row.met()) {
            return 1;
        }
    }
    return 0;
}

}  // namespace linegate::bench

int main(int argc, char** argv) {
    return linegate::bench::run(argc, argv);
}
