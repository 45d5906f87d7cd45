# The pause window, for every shell test that reads pauses from a trace. A
# pause is 17 or 18 ticks of 1/18.2065 s (933.7 to 988.7 ms); the trace's
# stamps are whole milliseconds, so a pause shows as 933 to 989 ms there. It
# never shows less, whatever the load: a pause never ends early.
# Use: source this file.
PAUSE_WINDOW_MIN_MS=933
PAUSE_WINDOW_MAX_MS=989
# What a loaded machine may add to a pause in a trace on this machine: the
# program wakes late and its call that ends the pause is stamped when it
# returns. Tests whose trace comes through a guest or a network connection
# allow their own lateness instead.
PAUSE_WINDOW_LATE_MS=71
