// The processes that have a character device open, found through their
// descriptors under /proc by the device number of what each one names, so
// that every name of the device counts, in any mount namespace: a lock whose
// PID names no process here (one written in another PID namespace) is still
// seen to be held. Sessions whose controlling terminal is the device are
// found from /proc/PID/stat, which every user may read. When the device is a
// pty, the process that holds its master is its far end, not a user of it.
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
// `device`. A process whose descriptors this user may not read has none, and
// so has the far end of a pty (the process that holds its master).
bool has_device_open(pid_t pid, dev_t device, const std::string& proc = "/proc");

// The processes in `proc` that have `device` open, `except` and the far end
// of a pty left out, in the order /proc lists them. Nothing is opened but /proc's own files, and a
// descriptor's file is looked at with the attributes the kernel has, never
// asked of a file system's server: no step waits.
std::vector<DeviceHolder> device_holders(dev_t device, pid_t except,
                                         const std::string& proc = "/proc");

// The ancestors of process `pid` as `proc` numbers them, parent first, from
// the PPid lines of their status files; at most 4096 of them (a loop in a
// fake tree ends there).
std::vector<pid_t> ancestors_of(pid_t pid, const std::string& proc = "/proc");

// How a process was seen to use the device.
enum class DeviceUse {
    none,
    open,                  // it has a descriptor on the device
    controlling_terminal,  // its controlling terminal is the device
};

// What one look for another user of a device found.
struct HolderScan {
    // The first process found using the device that is not among those
    // passed over; pid 0 when there is none.
    DeviceHolder other;
    DeviceUse other_use = DeviceUse::none;
    // The processes passed over that were seen using the device before the
    // look ended.
    std::vector<DeviceHolder> passed_over;
    // The processes that hold the master of the pty that is the device: its
    // far end, never counted.
    std::vector<DeviceHolder> far_ends;
    // Processes whose descriptors this user may not read: they may hold the
    // device unseen (their controlling terminal is still looked at).
    int unreadable = 0;
    // Those of them that belong to another user (the ones an ordinary user
    // may not look into; root may look into every other user's).
    int unreadable_others = 0;
};

// Which processes' controlling terminals a look reads from their stat files.
enum class Terminals {
    every_process,    // a session on the line counts even when its leader has the device closed
    unreadable_only,  // where the descriptors tell (a later look: a newcomer has to open the
                      // device)
};

// Looks through `proc` for a process other than those in `passed_over` that
// has `device` open, or has it as its controlling terminal, and stops at the
// first one. Like device_holders, it never waits.
HolderScan scan_for_other_holder(dev_t device, const std::vector<pid_t>& passed_over,
                                 const std::string& proc = "/proc",
                                 Terminals terminals = Terminals::every_process);

// One look through every process of a /proc, from which every question asked
// of it before the device is opened is answered at the same moment: which
// processes hold the device, whether a lock's process has it open, who else
// uses it. Listing /proc once for all of them keeps many runs at once, each
// of which sees the others' processes and live locks, from going through
// every process's descriptors several times.
class HolderPass {
  public:
    // A pass not taken answers each question with a look of its own.
    HolderPass() = default;
    static HolderPass take(dev_t device, const std::string& proc = "/proc");

    // As has_device_open. A PID that the listing did not show (a thread's ID,
    // which /proc answers to without listing it) is looked at on its own.
    bool has_open(pid_t pid) const;
    // As device_holders.
    std::vector<DeviceHolder> holders(pid_t except) const;
    // False when the pass found no process but `except` with the device open
    // (a pass not taken cannot tell: true).
    bool anyone_has_open(pid_t except) const;
    // As scan_for_other_holder with Terminals::every_process, except that
    // every far end and every process passed over is told, not only those
    // listed before the first other user.
    HolderScan other_holder(const std::vector<pid_t>& passed_over) const;

  private:
    struct Seen {
        pid_t pid = 0;
        DeviceUse use = DeviceUse::none;
        bool far_end = false;
    };
    dev_t device_ = 0;
    std::string proc_ = "/proc";
    bool taken_ = false;
    std::vector<Seen> seen_;     // the processes using the device, and far ends, as listed
    std::vector<pid_t> listed_;  // every process listed, in order
    int unreadable_ = 0;
    int unreadable_others_ = 0;
};

// When `proc` is mounted so that it hides other users' processes from this
// one (hidepid=invisible or ptraceable, and its PID 1 cannot be seen), the
// mount's option as the mount table gives it ("hidepid=invisible"); empty
// otherwise. The mount table is `proc`/self/mountinfo.
std::string hidden_processes(const std::string& proc = "/proc");

}  // namespace linegate::linux_platform
