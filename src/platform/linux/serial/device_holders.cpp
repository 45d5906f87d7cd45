#include "platform/linux/serial/device_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace linegate::linux_platform {
namespace {

// The PID a /proc entry's name is, or 0 for the entries that are not processes.
pid_t pid_named(const char* name) {
    long value = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > 0x7FFFFFF) {
            return 0;
        }
        value = value * 10 + (*c - '0');
    }
    return static_cast<pid_t>(value);
}

// The head of an entry as getdents64 gives it; its name follows the type.
struct EntryHead {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
};
constexpr std::size_t NAME_AT = offsetof(EntryHead, type) + 1;
static_assert(NAME_AT == 19, "getdents64's entry layout");
// A descriptor's entry at its longest: head, ten digits and the NUL, rounded
// up to 8 bytes; doubled for the margin.
constexpr std::size_t LONGEST_ENTRY = 2 * ((NAME_AT + 10 + 1 + 7) / 8 * 8);

enum class Descriptors { none_on_it, on_it, unreadable };

// Whether the descriptor link `name` in the folder `fds` names the character
// device `device`: on_it, none_on_it (another file, or a descriptor closed
// meanwhile), or unreadable when the link may not be followed (the folder
// can be listed by its owner's user, but following its links takes the right
// to look into the process). AT_STATX_DONT_SYNC: the attributes as cached, so
// that a descriptor on a network or FUSE mount whose server hangs cannot make
// us wait.
Descriptors descriptor_on(int fds, const char* name, dev_t device) {
    struct statx info {};
    if (statx(fds, name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0) {
        return errno == EACCES || errno == EPERM ? Descriptors::unreadable
                                                 : Descriptors::none_on_it;
    }
    return S_ISCHR(info.stx_mode) && makedev(info.stx_rdev_major, info.stx_rdev_minor) == device
               ? Descriptors::on_it
               : Descriptors::none_on_it;
}

// Reads up to `capacity - 1` bytes of the /proc file `path` into `text`,
// ended with a NUL; the length read (0 when it cannot be read).
std::size_t read_small_file(const std::string& path, char* text, std::size_t capacity) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    std::size_t length = 0;
    if (fd >= 0) {
        while (length < capacity - 1) {
            ssize_t n = read(fd, text + length, capacity - 1 - length);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            length += static_cast<std::size_t>(n);
        }
        close(fd);
    }
    text[length] = '\0';
    return length;
}

// The numbers on the status line `field` ("\nNSpid:") of `text`: the last one
// when `last`, else the first; 0 when there is none.
pid_t status_number(const char* text, const char* field, bool last) {
    const char* line = std::strstr(text, field);
    if (line == nullptr) {
        return 0;
    }
    pid_t found = 0;
    const char* c = line + std::strlen(field);
    while (*c != '\0' && *c != '\n') {
        if (*c < '0' || *c > '9') {
            ++c;
            continue;
        }
        pid_t value = 0;
        for (; *c >= '0' && *c <= '9'; ++c) {
            if (value < 0x7FFFFFF) {
                value = value * 10 + (*c - '0');
            }
        }
        found = value;
        if (!last) {
            break;
        }
    }
    return found;
}

std::string status_path(const std::string& proc, pid_t pid) {
    return proc + "/" + std::to_string(pid) + "/status";
}

// The last PID of the "NSpid:" line of `pid`'s status (its PID in the
// innermost namespace it is in), or `pid` when there is none to read.
pid_t own_pid(const std::string& proc, pid_t pid) {
    char text[8192];
    read_small_file(status_path(proc, pid), text, sizeof text);
    pid_t last = status_number(text, "\nNSpid:", true);
    return last > 0 ? last : pid;
}

// The command name of `pid` (its comm file, without the line end).
std::string command_of(const std::string& proc, pid_t pid) {
    char text[64];
    std::size_t length =
        read_small_file(proc + "/" + std::to_string(pid) + "/comm", text, sizeof text);
    std::string name(text, length);
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

DeviceHolder holder(const std::string& proc, pid_t pid) {
    return {pid, own_pid(proc, pid), command_of(proc, pid)};
}

// Whether process `pid` has a descriptor on `device`, or its descriptors may
// not be read (a process that ended meanwhile has none). `proc` is the /proc
// folder, open: each step is one call relative to it, no path is built.
Descriptors descriptors_of(int proc, pid_t pid, dev_t device) {
    char name[32];
    if (std::snprintf(name, sizeof name, "%d/fd", static_cast<int>(pid)) <= 0) {
        return Descriptors::none_on_it;
    }
    int fds = openat(proc, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fds < 0) {
        return errno == EACCES || errno == EPERM ? Descriptors::unreadable
                                                 : Descriptors::none_on_it;
    }
    // The entries read in blocks straight from the kernel: no stream to set
    // up for each process.
    alignas(8) char block[4096];
    Descriptors found = Descriptors::none_on_it;
    for (;;) {
        long length = syscall(SYS_getdents64, fds, block, sizeof block);
        if (length <= 0) {
            break;
        }
        for (long at = 0; at < length && found == Descriptors::none_on_it;) {
            EntryHead head{};
            std::memcpy(&head, block + at, sizeof head);
            const char* name = block + at + NAME_AT;
            if (name[0] != '.') {
                found = descriptor_on(fds, name, device);
            }
            if (head.length == 0) {
                break;  // never given; a loop without it would not end
            }
            at += head.length;
        }
        // The kernel fills the block until the next entry does not fit: with
        // room left for the longest (a ten-digit name takes 32 bytes), the
        // listing is complete, and the call that would say so is saved.
        if (found != Descriptors::none_on_it ||
            sizeof block - static_cast<std::size_t>(length) >= LONGEST_ENTRY) {
            break;
        }
    }
    close(fds);
    return found;
}

}  // namespace

bool has_device_open(pid_t pid, dev_t device, const std::string& proc) {
    int folder = open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    bool found = descriptors_of(folder, pid, device) == Descriptors::on_it;
    close(folder);
    return found;
}

std::vector<DeviceHolder> device_holders(dev_t device, pid_t except, const std::string& proc) {
    std::vector<DeviceHolder> holders;
    DIR* listing = opendir(proc.c_str());
    if (listing == nullptr) {
        return holders;
    }
    while (dirent* entry = readdir(listing)) {
        pid_t pid = pid_named(entry->d_name);
        if (pid > 0 && pid != except &&
            descriptors_of(dirfd(listing), pid, device) == Descriptors::on_it) {
            holders.push_back(holder(proc, pid));
        }
    }
    closedir(listing);
    return holders;
}

std::vector<pid_t> ancestors_of(pid_t pid, const std::string& proc) {
    std::vector<pid_t> ancestors;
    char text[8192];
    while (pid > 0 && ancestors.size() < 4096) {
        read_small_file(status_path(proc, pid), text, sizeof text);
        pid = status_number(text, "\nPPid:", false);
        if (pid > 0) {
            ancestors.push_back(pid);
        }
    }
    return ancestors;
}

HolderScan scan_for_other_holder(dev_t device, const std::vector<pid_t>& passed_over,
                                 const std::string& proc) {
    HolderScan scan;
    DIR* listing = opendir(proc.c_str());
    if (listing == nullptr) {
        return scan;
    }
    while (dirent* entry = readdir(listing)) {
        pid_t pid = pid_named(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        Descriptors descriptors = descriptors_of(dirfd(listing), pid, device);
        if (descriptors == Descriptors::unreadable) {
            ++scan.unreadable;
            continue;
        }
        if (descriptors == Descriptors::none_on_it) {
            continue;
        }
        if (std::find(passed_over.begin(), passed_over.end(), pid) != passed_over.end()) {
            scan.passed_over.push_back(holder(proc, pid));
            continue;
        }
        scan.other = holder(proc, pid);
        break;
    }
    closedir(listing);
    return scan;
}

}  // namespace linegate::linux_platform
