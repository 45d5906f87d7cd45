// Writes the pause window, the bounds every test and the benchmark hold a
// one-second pause to, as a shell file for the shell tests to source and a
// header for the benchmark, both made at build time from the console's own
// tick rate and tick count, so that no test writes the numbers again.
//
// A one-second pause lasts the whole number of ticks nearest to a second
// (TICKS_PER_SECOND rounded), counted from the tick it starts in: a little
// more than one tick less than that when it starts just before a tick, the
// whole count when it starts right on one. The count is worked out here from
// the rate, not taken from the console's pause_ticks, so that a fault there
// shows in the tests as a pause out of the window. The trace stamps calls in whole milliseconds
// since the start (rounded down), so a pause shows there as the shortest
// rounded down to the longest rounded up. It never shows less, however
// loaded the machine: a pause never ends early.
//
// How much later a pause may show is the tests' one rule for a trace taken
// on this machine (see LATE_MS below); a trace taken through a network
// connection or in a guest adds an allowance of its own, written here or in
// that test from the same figures.
//
// Use: linegate_pause_window SHELL_FILE HEADER_FILE
#include <cmath>
#include <cstdio>

#include "console/clock.h"

namespace {

// What a loaded machine may add to a pause in a trace on this machine: the
// kernel wakes the program after the tick that ends the pause, and the call
// that ends it is stamped when it returns. Half a tick (27 ms): a pause one
// tick too long then shows beyond the bound in half its runs, so that it
// cannot hide behind the allowance over the suite's many pauses; a loaded
// machine added at most 6 ms (e2e, RFC 2217 and peer tests at -j15 beside
// stress-ng --cpu 15, 225 pauses).
const int LATE_MS = static_cast<int>(500.0 / linegate::TICKS_PER_SECOND);

// A call over an RFC 2217 connection returns when the server, also on this
// machine and also woken late under load, has confirmed it: the program's
// lateness and the server's.
const int NETWORK_LATE_MS = 2 * LATE_MS;

struct Window {
    int ticks;
    double shortest_ms;
    double longest_ms;
    int min_ms;
    int max_ms;
};

Window window() {
    Window w{};
    w.ticks = static_cast<int>(std::lround(linegate::TICKS_PER_SECOND));
    w.shortest_ms = (w.ticks - 1) * 1000.0 / linegate::TICKS_PER_SECOND;
    w.longest_ms = w.ticks * 1000.0 / linegate::TICKS_PER_SECOND;
    w.min_ms = static_cast<int>(std::floor(w.shortest_ms));
    w.max_ms = static_cast<int>(std::ceil(w.longest_ms));
    return w;
}

bool write_shell(const char* path, const Window& w) {
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file,
                 "# Made by linegate_pause_window (tests/tools/pause_window.cpp) from the\n"
                 "# console's tick rate and tick count at build time: do not edit.\n"
                 "# A pause is %d ticks from the tick it starts in: %.1f to %.1f ms; a trace,\n"
                 "# in whole ms, shows it as %d to %d ms.\n"
                 "# shellcheck disable=SC2034 # read by the tests that source this file\n"
                 "PAUSE_WINDOW_TICKS=%d\n"
                 "PAUSE_WINDOW_MIN_MS=%d\n"
                 "PAUSE_WINDOW_MAX_MS=%d\n"
                 "# What a loaded machine may add to a pause in a trace on this machine.\n"
                 "PAUSE_WINDOW_LATE_MS=%d\n"
                 "# The same through an RFC 2217 connection to a server on this machine.\n"
                 "PAUSE_WINDOW_NETWORK_LATE_MS=%d\n",
                 w.ticks, w.shortest_ms, w.longest_ms, w.min_ms, w.max_ms, w.ticks, w.min_ms,
                 w.max_ms, LATE_MS, NETWORK_LATE_MS);
    return std::fclose(file) == 0;
}

bool write_header(const char* path, const Window& w) {
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file,
                 "// Made by linegate_pause_window (tests/tools/pause_window.cpp) from the\n"
                 "// console's tick rate and tick count at build time: do not edit.\n"
                 "// A pause as the trace shows it, in whole ms.\n"
                 "#pragma once\n"
                 "\n"
                 "namespace linegate::pause_window {\n"
                 "inline constexpr int TICKS = %d;\n"
                 "inline constexpr int MIN_MS = %d;\n"
                 "inline constexpr int MAX_MS = %d;\n"
                 "inline constexpr int LATE_MS = %d;\n"
                 "}  // namespace linegate::pause_window\n",
                 w.ticks, w.min_ms, w.max_ms, LATE_MS);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "use: linegate_pause_window SHELL_FILE HEADER_FILE\n");
        return 2;
    }
    const Window w = window();
    if (w.ticks < 2 || !write_shell(argv[1], w) || !write_header(argv[2], w)) {
        std::fprintf(stderr, "linegate_pause_window: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
