// The processes that have a character device open, found through their
// descriptors under /proc by the device number of what each one names, so
// that every name of the device counts, in any mount namespace: a lock whose
// PID names no process here (one written in another PID namespace) is still
// seen to be held.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace linegate::linux_platform {

struct DeviceHolder {
    pid_t pid = 0;        // as the /proc looked at numbers it
    pid_t own_pid = 0;    // in its own (innermost) PID namespace; `pid` when not known
    std::string command;  // its command name (/proc/PID/comm); empty when not known
};

// True when process `pid` has a descriptor open on the character device
// `device`. A process whose descriptors this user may not read has none.
bool has_device_open(pid_t pid, dev_t device, const std::string& proc = "/proc");

// The processes in `proc` that have `device` open, `except` left out, in the
// order /proc lists them. Nothing is opened but /proc's own files, and a
// descriptor's file is looked at with the attributes the kernel has, never
// asked of a file system's server: no step waits.
std::vector<DeviceHolder> device_holders(dev_t device, pid_t except,
                                         const std::string& proc = "/proc");

// The ancestors of process `pid` as `proc` numbers them, parent first, from
// the PPid lines of their status files; at most 4096 of them (a loop in a
// fake tree ends there).
std::vector<pid_t> ancestors_of(pid_t pid, const std::string& proc = "/proc");

// What one look for another user of a device found.
struct HolderScan {
    // The first process found with the device open that is not among those
    // passed over; pid 0 when there is none.
    DeviceHolder other;
    // The processes passed over (this process, its ancestors) that were seen
    // with the device open before the look ended.
    std::vector<DeviceHolder> passed_over;
    // Processes whose descriptors this user may not read: they may hold the
    // device unseen.
    int unreadable = 0;
};

// Looks through `proc` for a process other than those in `passed_over` that
// has `device` open, and stops at the first one. Like device_holders, it
// never waits.
HolderScan scan_for_other_holder(dev_t device, const std::vector<pid_t>& passed_over,
                                 const std::string& proc = "/proc");

}  // namespace linegate::linux_platform
