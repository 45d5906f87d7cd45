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
    pid_t pid = 0;      // as the /proc looked at numbers it
    pid_t own_pid = 0;  // in its own (innermost) PID namespace; `pid` when not known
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

}  // namespace linegate::linux_platform
