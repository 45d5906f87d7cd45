// Things to restore before the process ends, on every way out: a normal
// exit, the fatal error report, and the signals that end the program. The
// list is fixed-size and run without allocating, so a signal handler may run
// it; each entry runs at most once.
#pragma once

namespace linegate::linux_platform {

using CleanupFunction = void (*)(void* context);

// Adds an entry; entries run in reverse order of registration. Returns an id.
int register_cleanup(CleanupFunction function, void* context);
// Removes an entry that has been restored already by other means. Its id
// may then be handed out again: call it once per id.
void unregister_cleanup(int id);
// Runs every registered entry not yet run. Async-signal-safe as long as the
// entries themselves are.
void run_cleanups();

}  // namespace linegate::linux_platform
