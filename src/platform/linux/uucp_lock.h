// The UUCP lock file of a serial device (LCK..<name> holding the owner's PID
// as ten characters and a newline), looked at in each lock directory and
// held in the first writable one while the device is in use.
#pragma once

#include <sys/types.h>

#include <climits>
#include <string>
#include <vector>

namespace linegate::linux_platform {

// The lock directories used when none are given: /run/lock and /var/lock.
std::vector<std::string> default_lock_directories();

// The name a device is locked under: its path below /dev with '/' turned into
// '_' (/dev/ttyUSB0: ttyUSB0, /dev/pts/3: pts_3); the file name elsewhere.
std::string lock_name_for(const std::string& device_path);

// The PID a lock file names (ten-character text or the older 4-byte binary
// form), or 0 when it cannot be read.
pid_t read_lock_pid(const char* path);

// True when `pid` names a process that is still running.
bool process_alive(pid_t pid);

class UucpLock {
  public:
    UucpLock(std::vector<std::string> directories, std::string name);
    ~UucpLock();
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // The PID of a running process that holds a lock on the name in any of the
    // directories (our own process included), else 0; `where` receives its file.
    pid_t live_holder(std::string* where = nullptr) const;

    enum class Outcome { held, in_use, no_directory, failed };
    // Takes the lock in the first writable directory, replacing a stale lock
    // file (one whose process is gone). `detail` receives what happened to
    // report: the stale lock replaced, the holder, or the error.
    Outcome acquire(std::string* detail = nullptr);

    bool held() const { return held_path_[0] != '\0'; }
    const char* path() const { return held_path_; }

    // Removes the lock file if it still holds our PID. Async-signal-safe.
    void release();

  private:
    std::vector<std::string> directories_;
    std::string name_;
    // Fixed storage so that release() needs no allocation.
    char held_path_[PATH_MAX] = {};
};

}  // namespace linegate::linux_platform
