// The benchmark: runs the built program on the simulated board in a terminal
// of its own, several times for each road, and prints one table of what the
// program costs (median and spread of each figure, its target beside it).
//
//   linegate_bench [--runs N] [--help-wait SECONDS] [--table FILE] PROGRAM
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pty_process.h"
#include "send_trace.h"
#include "series.h"
#include "terminal_screen.h"

namespace linegate::bench {
namespace {

constexpr int ROWS = 25;
constexpr int COLUMNS = 80;
constexpr std::uint64_t MS = 1'000'000;
constexpr std::uint64_t SECOND = 1'000 * MS;
constexpr char32_t SHADE = U'\u2592';
// The banner pair (yellow on red) as the program's terminal colours.
constexpr int BANNER_FOREGROUND = 93;
constexpr int BANNER_BACKGROUND = 41;

struct Options {
    int runs = 11;
    double help_wait_seconds = 2;
    std::string table_path;
    std::string program;
};

struct Row {
    std::string measure;
    Series series;
    int decimals = 2;
    std::string unit;
    std::string target;  // empty: a figure without a target
    bool met = true;
};

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "linegate_bench: %s\n", why.c_str());
    std::exit(2);
}

bool banner_cell(const TerminalScreen& screen, int row, int column, bool shade) {
    const TerminalScreen::Cell& cell = screen.at(row, column);
    return cell.foreground == BANNER_FOREGROUND && cell.background == BANNER_BACKGROUND &&
           (!shade || cell.character == SHADE);
}

// The title box and its shadow stand complete on rows 1 to 3.
bool banner_complete(const TerminalScreen& screen) {
    if (screen.text(1, 6, 24) != " LINEGATE  version 1.0  ") {
        return false;
    }
    for (int column = 6; column <= 73; ++column) {
        if (!banner_cell(screen, 1, column, false) || !banner_cell(screen, 2, column, false)) {
            return false;
        }
    }
    for (int column = 8; column <= 75; ++column) {
        if (!banner_cell(screen, 3, column, true)) {
            return false;
        }
    }
    return banner_cell(screen, 2, 74, true) && banner_cell(screen, 2, 75, true);
}

bool shows_calling_syntax(const TerminalScreen& screen) {
    return screen.text(5, 1, 38) == " Calling syntax:   LINEGATE <PORT> <X>" &&
           screen.text(10, 1, 49) == " X   (optional)     -- restores ON HOOK condition";
}

bool shows_help_prompt(const TerminalScreen& screen) {
    return screen.text(5, 29, 22) == "Press any key for help";
}

bool shows_offhook_confirmation(const TerminalScreen& screen) {
    for (int row = 5; row <= ROWS; ++row) {
        if (screen.text(row, 1, COLUMNS).find("Offhook command sent.") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string exit_text(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + strsignal(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

std::vector<std::string> environment(const std::string& trace_path) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "LC_ALL=C.UTF-8",
        "LINEGATE_PORTS=simulated:simulated:simulated",
    };
    const char* term = std::getenv("TERM");
    env.push_back(std::string("TERM=") + (term != nullptr ? term : "xterm"));
    if (!trace_path.empty()) {
        env.push_back("LINEGATE_TRACE=" + trace_path);
    }
    return env;
}

// One run of the program with `arguments`, its output also shown on standard output.
struct Run {
    TerminalScreen screen{ROWS, COLUMNS};
    std::optional<std::uint64_t> banner_at_ns;
    PtyProcess process;

    Run()
        : process(ROWS, COLUMNS, STDOUT_FILENO, [this](std::string_view bytes, std::uint64_t at) {
              screen.feed(bytes);
              if (!banner_at_ns && banner_complete(screen)) {
                  banner_at_ns = at;
              }
          }) {}

    void start(const Options& options, const std::vector<std::string>& arguments,
               const std::string& trace_path) {
        std::vector<std::string> argv = {options.program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string error;
        if (!process.start(argv, environment(trace_path), error)) {
            give_up(error);
        }
    }

    ProcessResult finish(const char* road) {
        bool finished = false;
        ProcessResult result = process.finish(20 * SECOND, finished);
        if (!finished) {
            give_up(std::string(road) + ": the program did not end");
        }
        if (!WIFEXITED(result.wait_status) || WEXITSTATUS(result.wait_status) != 0) {
            give_up(std::string(road) + ": the program ended with " +
                    exit_text(result.wait_status));
        }
        return result;
    }
};

double to_ms(std::uint64_t ns) {
    return static_cast<double>(ns) / static_cast<double>(MS);
}
double to_mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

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

std::string pad(std::string text, std::size_t width) {
    // Widths count characters; the only non-ASCII character used is the one "≤".
    std::size_t shown = 0;
    for (unsigned char c : text) {
        shown += (c & 0xC0) != 0x80;
    }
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
    out += "linegate benchmark: " + options.program + "\n";
    out += "simulated board (LINEGATE_PORTS=simulated:simulated:simulated), " +
           std::to_string(COLUMNS) + "x" + std::to_string(ROWS) + " terminal, C.UTF-8; median of " +
           std::to_string(options.runs) + " runs, spread min-max\n";
    out += "machine: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
           " CPUs, 1-minute load average " + load_before + " before, " + load_average() +
           " after\n";
    if (!memory_exact) {
        out +=
            "(peak memory from the kernel's child accounting: tracing was not allowed,\n"
            " so it also counts the benchmark's pages the program was started from)\n";
    }
    out += "\n";
    constexpr std::size_t W_MEASURE = 52;
    constexpr std::size_t W_MEDIAN = 14;
    constexpr std::size_t W_SPREAD = 24;
    constexpr std::size_t W_TARGET = 13;
    out += pad("measure", W_MEASURE) + pad("median", W_MEDIAN) + pad("spread", W_SPREAD) +
           pad("target", W_TARGET) + "met\n";
    out += std::string(W_MEASURE + W_MEDIAN + W_SPREAD + W_TARGET + 3, '-') + "\n";
    for (const Row& row : rows) {
        const std::string unit = row.unit.empty() ? "" : " " + row.unit;
        out += pad(row.measure, W_MEASURE) +
               pad(number(row.series.median(), row.decimals) + unit, W_MEDIAN) +
               pad(number(row.series.min(), row.decimals) + "-" +
                       number(row.series.max(), row.decimals) + unit,
                   W_SPREAD) +
               pad(row.target.empty() ? "-" : row.target, W_TARGET) +
               (row.target.empty() ? "-"
                : row.met          ? "yes"
                                   : "NO") +
               "\n";
    }
    return out;
}

Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            options.runs = std::atoi(argv[++i]);
        } else if (a == "--help-wait" && i + 1 < argc) {
            options.help_wait_seconds = std::atof(argv[++i]);
        } else if (a == "--table" && i + 1 < argc) {
            options.table_path = argv[++i];
        } else if (!a.empty() && a[0] != '-' && options.program.empty()) {
            options.program = a;
        } else {
            give_up(
                "usage: linegate_bench [--runs N] [--help-wait SECONDS] [--table FILE] "
                "PROGRAM");
        }
    }
    if (options.program.empty() || options.runs < 1 || options.help_wait_seconds <= 0) {
        give_up("usage: linegate_bench [--runs N] [--help-wait SECONDS] [--table FILE] PROGRAM");
    }
    if (access(options.program.c_str(), X_OK) != 0) {
        give_up(options.program + " is not an executable program");
    }
    return options;
}

}  // namespace

int run(int argc, char** argv) {
    const Options options = read_options(argc, argv);
    const std::string load_before = load_average();
    char trace_dir_template[] = "/tmp/linegate-bench.XXXXXX";
    const char* trace_dir = mkdtemp(trace_dir_template);
    if (trace_dir == nullptr) {
        give_up("cannot make a directory for the traces");
    }

    Row first_screen{"start to first complete screen (no arguments)", {}, 2, "ms", "≤ 5 ms"};
    Row screen_bytes{"bytes to the terminal: banner + calling syntax", {}, 0, "", ""};
    Row memory_plain{"peak resident memory, no arguments", {}, 2, "MiB", "≤ 4 MiB"};
    Row help_cpu{"CPU while the help prompt waits (linegate 0)", {}, 3, "ms/s", "≤ 0.5 ms/s"};
    Row memory_help{"peak resident memory, help prompt", {}, 2, "MiB", "≤ 4 MiB"};
    Row send_wall{"send road (linegate 3): wall time", {}, 1, "ms", ""};
    Row send_pauses{"send road: sum of the four pauses (trace)", {}, 1, "ms", ""};
    Row send_overhead{"send road: wall time less the pauses", {}, 2, "ms", "≤ 5 ms"};
    Row send_cpu{"send road: CPU time, user + system", {}, 2, "ms", "≤ 10 ms"};
    Row pause_rows[4] = {
        {"send road: pause 1, DTR low", {}, 0, "ms", "934-989 ms"},
        {"send road: pause 2, DTR high before the command", {}, 0, "ms", "934-989 ms"},
        {"send road: pause 3, after the command", {}, 0, "ms", "934-989 ms"},
        {"send road: pause 4, before the release", {}, 0, "ms", "934-989 ms"},
    };
    Row memory_send{"peak resident memory, send road", {}, 2, "MiB", "≤ 4 MiB"};
    bool memory_exact = true;

    for (int i = 0; i < options.runs; ++i) {
        Run run;
        run.start(options, {}, "");
        const ProcessResult result = run.finish("no arguments");
        if (!run.banner_at_ns || !shows_calling_syntax(run.screen)) {
            give_up("no arguments: the banner and the calling syntax were not shown");
        }
        first_screen.series.add(to_ms(*run.banner_at_ns));
        screen_bytes.series.add(static_cast<double>(result.output.size()));
        memory_plain.series.add(to_mib(result.peak_rss_kib));
        memory_exact = memory_exact && result.peak_rss_exact;
    }

    for (int i = 0; i < options.runs; ++i) {
        Run run;
        run.start(options, {"0"}, "");
        if (!run.process.wait_until([&] { return shows_help_prompt(run.screen); }, 10 * SECOND)) {
            give_up("linegate 0: the help prompt was not shown");
        }
        // Let it settle into its wait, then watch it for a while.
        run.process.wait_until([] { return false; }, 100 * MS);
        std::uint64_t cpu_before = 0;
        std::uint64_t cpu_after = 0;
        const std::uint64_t from = monotonic_ns();
        const bool before = run.process.cpu_ns_so_far(cpu_before);
        run.process.wait_until([] { return false; },
                               static_cast<std::uint64_t>(options.help_wait_seconds * SECOND));
        if (!before || !run.process.cpu_ns_so_far(cpu_after)) {
            give_up("linegate 0: the program's CPU time cannot be read while it runs");
        }
        const double seconds = static_cast<double>(monotonic_ns() - from) / SECOND;
        if (run.process.ended()) {
            give_up("linegate 0: the program ended without a key");
        }
        run.process.type("k");
        const ProcessResult result = run.finish("linegate 0");
        if (!shows_calling_syntax(run.screen)) {
            give_up("linegate 0: the calling syntax did not follow the key");
        }
        help_cpu.series.add(to_ms(cpu_after - cpu_before) / seconds);
        memory_help.series.add(to_mib(result.peak_rss_kib));
        memory_exact = memory_exact && result.peak_rss_exact;
    }

    for (int i = 0; i < options.runs; ++i) {
        const std::string trace_path =
            std::string(trace_dir) + "/send-" + std::to_string(i) + ".trace";
        Run run;
        run.start(options, {"3"}, trace_path);
        const ProcessResult result = run.finish("linegate 3");
        if (!shows_offhook_confirmation(run.screen)) {
            give_up("linegate 3: the confirmation was not shown");
        }
        const SendPauses pauses = read_send_pauses(read_file(trace_path));
        unlink(trace_path.c_str());
        if (!pauses.found) {
            give_up("linegate 3: " + pauses.problem);
        }
        double sum = 0;
        for (int p = 0; p < 4; ++p) {
            pause_rows[p].series.add(static_cast<double>(pauses.milliseconds[p]));
            sum += static_cast<double>(pauses.milliseconds[p]);
        }
        send_wall.series.add(to_ms(result.wall_ns));
        send_pauses.series.add(sum);
        send_overhead.series.add(to_ms(result.wall_ns) - sum);
        send_cpu.series.add(to_ms(result.cpu_ns));
        memory_send.series.add(to_mib(result.peak_rss_kib));
        memory_exact = memory_exact && result.peak_rss_exact;
    }
    rmdir(trace_dir);

    first_screen.met = first_screen.series.median() <= 5;
    help_cpu.met = help_cpu.series.median() <= 0.5;
    send_overhead.met = send_overhead.series.median() <= 5;
    send_cpu.met = send_cpu.series.median() <= 10;
    for (Row* row : {&memory_plain, &memory_help, &memory_send}) {
        row->met = row->series.median() <= 4;
    }
    // Every pause of every run must lie in the window, not just the median.
    for (Row& row : pause_rows) {
        row.met = row.series.min() >= 934 && row.series.max() <= 989;
    }

    const std::vector<Row> rows = {
        first_screen,  screen_bytes,  memory_plain,  help_cpu,    memory_help,
        send_wall,     send_pauses,   send_overhead, send_cpu,    pause_rows[0],
        pause_rows[1], pause_rows[2], pause_rows[3], memory_send,
    };
    const std::string text = table(rows, options, memory_exact, load_before);
    if (options.table_path.empty()) {
        std::fputs(text.c_str(), stdout);
    } else {
        std::ofstream(options.table_path) << text;
    }
    for (const Row& row : rows) {
        if (!row.target.empty() && !row.met) {
            return 1;
        }
    }
    return 0;
}

}  // namespace linegate::bench

int main(int argc, char** argv) {
    return linegate::bench::run(argc, argv);
}
