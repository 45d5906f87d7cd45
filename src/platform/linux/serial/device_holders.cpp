#include "platform/linux/serial/device_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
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

// True when the descriptor link `link` names the character device `device`.
// AT_STATX_DONT_SYNC: the attributes as cached, so that a descriptor on a
// network or FUSE mount whose server hangs cannot make us wait.
bool names_device(const std::string& link, dev_t device) {
    struct statx info {};
    if (statx(AT_FDCWD, link.c_str(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &info) !=
        0) {
        return false;
    }
    return S_ISCHR(info.stx_mode) && makedev(info.stx_rdev_major, info.stx_rdev_minor) == device;
}

// The last PID of the "NSpid:" line of `pid`'s status (its PID in the
// innermost namespace it is in), or `pid` when there is none to read.
pid_t own_pid(const std::string& proc, pid_t pid) {
    const std::string path = proc + "/" + std::to_string(pid) + "/status";
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return pid;
    }
    char text[8192];
    std::size_t length = 0;
    while (length < sizeof text - 1) {
        ssize_t n = read(fd, text + length, sizeof text - 1 - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    close(fd);
    text[length] = '\0';
    const char* line = std::strstr(text, "\nNSpid:");
    if (line == nullptr) {
        return pid;
    }
    pid_t last = 0;
    const char* c = line + 7;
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
        last = value;
    }
    return last > 0 ? last : pid;
}

}  // namespace

bool has_device_open(pid_t pid, dev_t device, const std::string& proc) {
    const std::string fds = proc + "/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(fds.c_str());
    if (listing == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.' && names_device(fds + "/" + entry->d_name, device)) {
            found = true;
            break;
        }
    }
    closedir(listing);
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
        if (pid > 0 && pid != except && has_device_open(pid, device, proc)) {
            holders.push_back({pid, own_pid(proc, pid)});
        }
    }
    closedir(listing);
    return holders;
}

}  // namespace linegate::linux_platform
