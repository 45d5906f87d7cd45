# The pause window, for every shell test that reads pauses from a trace:
# PAUSE_WINDOW_MIN_MS and PAUSE_WINDOW_MAX_MS (a pause as a trace in whole ms
# shows it; never less, whatever the load, as a pause never ends early),
# PAUSE_WINDOW_LATE_MS (what a loaded machine may add in a trace on this
# machine, the one rule of every such test) and PAUSE_WINDOW_NETWORK_LATE_MS
# (the same for a call over an RFC 2217 connection to a server on this
# machine). The build makes the file from the console's tick constants
# (tests/tools/pause_window.cpp); CTest names it in LINEGATE_PAUSE_WINDOW.
# Use: source this file.
[[ -n "${LINEGATE_PAUSE_WINDOW:-}" && -r "$LINEGATE_PAUSE_WINDOW" ]] || {
    echo "FAIL: LINEGATE_PAUSE_WINDOW does not name the build's pause window file (run the test with ctest)" >&2
    exit 1
}
# shellcheck source=/dev/null
source "$LINEGATE_PAUSE_WINDOW"
