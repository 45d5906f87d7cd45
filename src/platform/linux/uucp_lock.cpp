/*
 * Takes, inspects and drops the files that mark a serial device as in use. Acquiring prepares a
 * private file in the first writable directory and links it to the lock's name; whoever meets an
 * existing lock reads its PID and tests whether that process lives, which separates a held lock
 * from a stale one. held_path_ is the object's whole record of ownership: a successful acquire()
 * fills it, and release(), which the destructor also calls, does nothing while it is empty.
 */
#include "platform/linux/uucp_lock.h"
#include "platform/linux/write_all.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace linegate::linux_platform {
namespace {

// Reads a decimal PID from text, skipping leading blanks; 0 when there is none.
// Written by hand so that release() stays async-signal-safe.
pid_t parse_pid(const char* text, ssize_t length) {
    ssize_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    long value = 0;
    bool digits = false;
    // For PID 1234 the file holds six blanks, the digits and a newline: the blanks are skipped
    // above and the newline ends this loop.
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7FFFFFFF) {
            return 0;
        }
        digits = true;
        ++i;
    }
    return digits ? static_cast<pid_t>(value) : 0;
}

// Reads up to `capacity` bytes of a file; -1 when it cannot be opened.
ssize_t read_small_file(const char* path, char* buffer, size_t capacity) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    ssize_t total = 0;
    // A read may return less than asked, so this goes on until the buffer is full, the file ends
    // or an error comes; bytes read before an error still count.
    while (static_cast<size_t>(total) < capacity) {
        ssize_t n = read(fd, buffer + total, capacity - static_cast<size_t>(total));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += n;
    }
    close(fd);
    return total;
}

std::string lock_file_in(const std::string& directory, const std::string& name) {
    return directory + "/LCK.." + name;
}

}  // namespace

std::vector<std::string> default_lock_directories() {
    return {"/run/lock", "/var/lock"};
}

std::string lock_name_for(const std::string& device_path) {
    constexpr std::string_view DEV = "/dev/";
    std::string name;
    if (device_path.compare(0, DEV.size(), DEV) == 0) {
        name = device_path.substr(DEV.size());
    } else {
        std::size_t slash = device_path.rfind('/');
        name = slash == std::string::npos ? device_path : device_path.substr(slash + 1);
    }
    // A slash left in the name would point into a subdirectory of the lock directory.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

pid_t read_lock_pid(const char* path) {
    char buffer[64];
    ssize_t length = read_small_file(path, buffer, sizeof buffer);
    // An empty or unreadable file gives 0, which process_alive() takes as no process.
    if (length <= 0) {
        return 0;
    }
    // The older binary form is the PID as a native int. A PID is below 2^24, so that
    // int has a zero byte, which the text form never holds; without that test a
    // binary PID whose low byte is a digit would be read as a small decimal number.
    if (length == static_cast<ssize_t>(sizeof(int)) &&
        std::memchr(buffer, 0, sizeof(int)) != nullptr) {
        int binary = 0;
        // Copied because the character buffer need not be aligned for an int.
        std::memcpy(&binary, buffer, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return parse_pid(buffer, length);
}

bool process_alive(pid_t pid) {
    // To kill(), zero and negative numbers mean process groups, so they must not reach it.
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone
    // else.
    return kill(pid, 0) == 0 || errno == EPERM;
}

UucpLock::UucpLock(std::vector<std::string> directories, std::string name)
    : directories_(std::move(directories)), name_(std::move(name)) {}

UucpLock::~UucpLock() {
    release();
}

pid_t UucpLock::live_holder(std::string* where) const {
    for (const std::string& directory : directories_) {
        std::string path = lock_file_in(directory, name_);
        pid_t pid = read_lock_pid(path.c_str());
        if (process_alive(pid)) {
            if (where != nullptr) {
                *where = path;
            }
            return pid;
        }
    }
    return 0;
}

UucpLock::Outcome UucpLock::acquire(std::string* detail) {
    const std::string* directory = nullptr;
    for (const std::string& candidate : directories_) {
        // Creating, linking and removing files in a directory takes both write and search
        // permission.
        if (access(candidate.c_str(), W_OK | X_OK) == 0) {
            directory = &candidate;
            break;
        }
    }
    if (directory == nullptr) {
        return Outcome::no_directory;
    }
    const std::string path = lock_file_in(*directory, name_);
    // Checked before any file is made; it leaves room for the terminating null that is copied into
    // held_path_ below.
    if (path.size() >= sizeof held_path_) {
        if (detail != nullptr) {
            *detail = "lock file name too long";
        }
        return Outcome::failed;
    }
    // The lock is written to a file of our own first and then linked into
    // place, so that nobody ever reads a half-written lock file.
    const pid_t self = getpid();
    // It lies in the lock's own directory because a hard link cannot cross file systems.
    const std::string temporary = *directory + "/LTMP." + std::to_string(self);
    char content[16];
    int length = std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(self));
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (detail != nullptr) {
            *detail = "cannot create " + temporary + ": " + std::strerror(errno);
        }
        return Outcome::failed;
    }
    bool written = write_all(fd, content, static_cast<size_t>(length));
    close(fd);
    if (!written) {
        unlink(temporary.c_str());
        if (detail != nullptr) {
            *detail = "cannot write " + temporary;
        }
        return Outcome::failed;
    }
    Outcome outcome = Outcome::failed;
    // The second attempt is for the name freed by removing a stale lock; if another live process
    // has taken it meanwhile, that attempt ends as in_use.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // link() fails with EEXIST instead of replacing a file, so only one of several contenders
        // gets the name.
        if (link(temporary.c_str(), path.c_str()) == 0) {
            outcome = Outcome::held;
            break;
        }
        int error = errno;
        if (error != EEXIST) {
            if (detail != nullptr) {
                *detail = "cannot create " + path + ": " + std::strerror(error);
            }
            break;
        }
        pid_t holder = read_lock_pid(path.c_str());
        if (process_alive(holder)) {
            if (detail != nullptr) {
                *detail = "in use by process " + std::to_string(holder) + " (" + path + ")";
            }
            outcome = Outcome::in_use;
            break;
        }
        if (unlink(path.c_str()) == 0 && detail != nullptr) {
            *detail = "replaced the stale lock " + path + " of process " + std::to_string(holder);
        }
    }
    // The lock is a second link to the same file, so it outlives this name.
    unlink(temporary.c_str());
    if (outcome == Outcome::held) {
        std::memcpy(held_path_, path.c_str(), path.size() + 1);
    }
    return outcome;
}

void UucpLock::release() {
    if (held_path_[0] == '\0') {
        return;
    }
    char buffer[64];
    ssize_t length = read_small_file(held_path_, buffer, sizeof buffer);
    // A lock that now names another process is left in place.
    if (length > 0 && parse_pid(buffer, length) == getpid()) {
        unlink(held_path_);
    }
    held_path_[0] = '\0';
}

}  // namespace linegate::linux_platform
