#include "platform/linux/process/cleanup.h"

#include <atomic>

namespace linegate::linux_platform {
namespace {

constexpr int MAX_ENTRIES = 32;

struct Entry {
    CleanupFunction function = nullptr;
    void* context = nullptr;
};

Entry entries[MAX_ENTRIES];
std::atomic<int> entry_count{0};
std::atomic<bool> running{false};

}  // namespace

int register_cleanup(CleanupFunction function, void* context) {
    int id = entry_count.load();
    if (id >= MAX_ENTRIES) {
        return -1;
    }
    entries[id].context = context;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entries[id].function = function;
    entry_count.store(id + 1);
    return id;
}

void unregister_cleanup(int id) {
    if (id < 0 || id >= MAX_ENTRIES) {
        return;
    }
    entries[id].function = nullptr;
    // Entries removed last in, first out free their places for new ones, so
    // that a process that opens and closes things again and again never runs
    // out. The places freed hold no function: a signal that comes meanwhile
    // finds nothing there to run.
    int count = entry_count.load();
    while (count > 0 && entries[count - 1].function == nullptr) {
        --count;
    }
    entry_count.store(count);
}

void run_cleanups() {
    // A signal arriving while the list runs must not run it a second time.
    if (running.exchange(true)) {
        return;
    }
    for (int i = entry_count.load() - 1; i >= 0; --i) {
        CleanupFunction function = entries[i].function;
        entries[i].function = nullptr;
        if (function != nullptr) {
            function(entries[i].context);
        }
    }
    running.store(false);
}

}  // namespace linegate::linux_platform
