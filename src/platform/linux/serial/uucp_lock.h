// The UUCP lock files of a serial device (LCK..<name> holding the owner's PID
// as ten characters and a newline): looked at under every name the device's
// other users may lock it by, in each lock directory, and held under all of
// those names in the first writable one while the device is in use.
#pragma once

#include <sys/types.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/serial/device_aliases.h"
#include "platform/linux/serial/device_holders.h"

namespace linegate::linux_platform {

// The lock directories used when none are given: /run/lock and /var/lock.
std::vector<std::string> default_lock_directories();

// A path's name below /dev with '/' turned into '_' (/dev/ttyUSB0: ttyUSB0,
// /dev/pts/3: pts_3); the last component for a path elsewhere.
std::string lock_name_for(const std::string& device_path);

// Every name the device is locked under by the programs that share it: for
// the path given, for the device it resolves to and for each of its
// `aliases` (its other names under /dev, from device_aliases), the last path
// component and the path below /dev with '/' turned into '_'; the resolved
// device's names first, then the given path's, then the aliases' in order; no
// name twice, empty names left out.
std::vector<std::string> lock_names_for(const std::string& given, const std::string& resolved,
                                        const std::vector<std::string>& aliases = {});

// What a lock file says about its port.
struct LockFinding {
    enum class State {
        absent,  // no file at the path
        stale,   // a well-formed lock naming a process that does not exist
        live,    // held: by a running process, or a file that cannot be judged
    };
    State state = State::absent;
    pid_t pid = 0;  // the process the file names, when it names one
    // For a live lock: why, as a note ("in use by process 4242 (/run/lock/LCK..ttyS0)").
    std::string reason;
    // The file that was read, so that a stale lock is removed only while it is
    // still that file.
    dev_t device = 0;
    ino_t inode = 0;
};

// Judges the lock file at `path` without ever waiting: it is opened with
// O_NONBLOCK and O_NOFOLLOW, and only when it is a regular file. A file that
// cannot be read, is not a regular file, holds no process number, or names a
// process this user may not signal counts as live.
LockFinding examine_lock(const std::string& path);

// The PID a lock file names (ten-character text or the older 4-byte binary
// form), or 0 when it names none or cannot be read.
pid_t read_lock_pid(const char* path);

class UucpLock {
  public:
    // Room for every name lock_names_for gives (see below).
    static constexpr int MAX_NAMES = 40;

    // `device` (0: not known) is the character device locked, looked for
    // among the open descriptors of the processes under `proc`.
    UucpLock(std::vector<std::string> directories, std::vector<std::string> names, dev_t device = 0,
             std::string proc = "/proc");
    ~UucpLock();
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // The processes (this one, its ancestors) whose descriptors on the device
    // do not make a stale lock live.
    void pass_over(std::vector<pid_t> processes) { passed_over_ = std::move(processes); }

    // The pass over /proc that the looks for the device's holders take their
    // answers from, instead of going through /proc each (nullptr: they do).
    // It must outlive its use, and be taken back once it no longer tells the
    // present (the device opened by this process, say).
    void use_pass(const HolderPass* pass) { pass_ = pass; }

    // Looks at every name in every directory; true when one is live (our own
    // process included), with `reason` set to its note. A lock naming a
    // process that does not run here is live too while another process has
    // the device open (its holder in another PID namespace wrote its PID
    // there).
    bool find_live(std::string* reason = nullptr) const;

    // Looks at the other lock files in the directories (names not ours): true
    // when one names a process that has the device open, by its PID here or
    // in its own PID namespace (it locked the device by a name we cannot
    // derive, such as a link outside /dev), with `reason` set. A process
    // whose descriptors this user may not see is not counted.
    bool find_live_by_other_name(std::string* reason = nullptr) const;

    enum class Outcome {
        held,          // locked under every name that could be taken
        in_use,        // a live lock under one of the names, or a stale one that
                       // cannot be removed: nothing is held
        no_directory,  // no writable lock directory
        failed,        // no lock file could be made
    };
    // Takes a lock file under every name in the first writable directory,
    // replacing stale ones. `notes` receives what there is to report: each
    // stale lock replaced, each name that could not be taken and why, or the
    // live lock that refused the port.
    Outcome acquire(std::vector<std::string>* notes = nullptr);

    // Called in a stale lock's takeover after the lock was read and judged
    // stale, before the name is looked at again and removed: where another
    // program may put a fresh lock in its place. For the tests that do so.
    using StaleReadHook = void (*)(const std::string& path, void* context);
    void on_stale_read(StaleReadHook hook, void* context) {
        stale_read_ = hook;
        stale_read_context_ = context;
    }

    // Called in acquire() once the file that is to hold our lock has been
    // created, before our PID is written to it: where a reader of the lock
    // names may come. For the tests that look at every name then.
    using CreatedHook = void (*)(const std::string& path, void* context);
    void on_created(CreatedHook hook, void* context) {
        created_ = hook;
        created_context_ = context;
    }

    bool held() const { return held_count_ > 0; }
    const char* path(int index) const { return held_paths_[index]; }

    // Removes every lock file still ours (the file we linked, naming our PID).
    // Async-signal-safe.
    void release();

  private:
    // examine_lock, with a stale lock judged live while a process other than
    // ours has the device open.
    LockFinding judge(const std::string& path) const;
    // Links `temporary` to `path`; the outcome, with a note when there is one.
    Outcome take_name(const std::string& temporary, const std::string& path, std::string* note);

    std::vector<std::string> directories_;
    std::vector<std::string> names_;
    dev_t device_;
    std::string proc_;
    std::vector<pid_t> passed_over_;
    const HolderPass* pass_ = nullptr;
    // Fixed storage so that release() needs no allocation.
    char held_paths_[MAX_NAMES][PATH_MAX] = {};
    int held_count_ = 0;
    dev_t own_device_ = 0;
    ino_t own_inode_ = 0;
    StaleReadHook stale_read_ = nullptr;
    void* stale_read_context_ = nullptr;
    CreatedHook created_ = nullptr;
    void* created_context_ = nullptr;
};

// lock_names_for gives at most two names for each path: the given one, the
// resolved one and each alias.
static_assert(UucpLock::MAX_NAMES >= 2 * (2 + MAX_ALIASES),
              "a lock is held under every name of a device");

}  // namespace linegate::linux_platform
