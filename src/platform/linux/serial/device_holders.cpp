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
#include <vector>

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

enum class Descriptors { none_on_it, on_it, far_end, unreadable };

// What a descriptor names: another file, the device, the pty multiplexor
// (/dev/ptmx or /dev/pts/ptmx: a pty's master), or a link that may not be
// followed (the folder can be listed by its owner's user, but following its
// links takes the right to look into the process).
enum class Named { other, device, pty_master, unreadable };

// The device number of /dev/ptmx and of every devpts instance's ptmx.
constexpr unsigned PTMX_MAJOR = 5;
constexpr unsigned PTMX_MINOR = 2;
// Unix98 pty slaves: one major, the pty's index as the minor.
constexpr unsigned PTY_SLAVE_MAJOR = 136;

// What the descriptor link `name` in the folder `fds` names; a descriptor
// closed meanwhile names nothing of ours. AT_STATX_DONT_SYNC: the attributes
// as cached, so that a descriptor on a network or FUSE mount whose server
// hangs cannot make us wait.
Named descriptor_names(int fds, const char* name, dev_t device) {
    struct statx info {};
    if (statx(fds, name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0) {
        return errno == EACCES || errno == EPERM ? Named::unreadable : Named::other;
    }
    if (!S_ISCHR(info.stx_mode)) {
        return Named::other;
    }
    if (makedev(info.stx_rdev_major, info.stx_rdev_minor) == device) {
        return Named::device;
    }
    return info.stx_rdev_major == PTMX_MAJOR && info.stx_rdev_minor == PTMX_MINOR
               ? Named::pty_master
               : Named::other;
}

// Reads up to `capacity - 1` bytes of the file `name` under the open folder
// `folder` into `text`, ended with a NUL; the length read, or -1 with errno
// set when it cannot be opened. With `one_line`, the file is taken to be one
// line and read no further than its end.
long read_small_file_at(int folder, const char* name, char* text, std::size_t capacity,
                        bool one_line = false) {
    int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        text[0] = '\0';
        return -1;
    }
    std::size_t length = 0;
    while (length < capacity - 1) {
        ssize_t n = read(fd, text + length, capacity - 1 - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
        // A file of one line (a stat file) is whole once its line end has
        // come: the call that would read nothing more is saved.
        if (one_line && text[length - 1] == '\n') {
            break;
        }
    }
    close(fd);
    text[length] = '\0';
    return static_cast<long>(length);
}

// Reads up to `capacity - 1` bytes of the /proc file `path` into `text`,
// ended with a NUL; the length read (0 when it cannot be read).
std::size_t read_small_file(const std::string& path, char* text, std::size_t capacity) {
    long length = read_small_file_at(AT_FDCWD, path.c_str(), text, capacity);
    return length < 0 ? 0 : static_cast<std::size_t>(length);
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

// The index of the pty whose master descriptor `fd` of process `pid` is, from
// the "tty-index:" line of its fdinfo; -1 when it is not told.
long pty_index_of_master(int proc, pid_t pid, int fd) {
    char name[64];
    if (std::snprintf(name, sizeof name, "%d/fdinfo/%d", static_cast<int>(pid), fd) <= 0) {
        return -1;
    }
    char text[512];
    if (read_small_file_at(proc, name, text, sizeof text) <= 0) {
        return -1;
    }
    const char* line = std::strstr(text, "tty-index:");
    if (line == nullptr) {
        return -1;
    }
    return std::strtol(line + std::strlen("tty-index:"), nullptr, 10);
}

// The pty index of `device` when it is a pty's slave, else -1.
long pty_index_of(dev_t device) {
    return major(device) == PTY_SLAVE_MAJOR ? static_cast<long>(minor(device)) : -1;
}

// Whether process `pid` has a descriptor on `device`, holds the master of the
// pty `pty_index` (-1: the device is no pty) beside it, or its descriptors may
// not be read (a process that ended meanwhile has none). `proc` is the /proc
// folder, open: each step is one call relative to it, no path is built.
Descriptors descriptors_of(int proc, pid_t pid, dev_t device, long pty_index) {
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
    bool on_device = false;
    bool unreadable = false;
    // The descriptors on a pty's master. Which pty each one is (its fdinfo)
    // is read only when the process has the device too: a process that holds
    // many masters and not the device (a terminal server's, a harness's)
    // costs one call a descriptor, like any other.
    std::vector<int> masters;
    // Done at the first descriptor on the device, unless the device is a pty,
    // whose master may come later in the listing.
    auto done = [&] { return unreadable || (on_device && pty_index < 0); };
    for (;;) {
        long length = syscall(SYS_getdents64, fds, block, sizeof block);
        if (length <= 0) {
            break;
        }
        for (long at = 0; at < length && !done();) {
            EntryHead head{};
            std::memcpy(&head, block + at, sizeof head);
            const char* entry = block + at + NAME_AT;
            if (entry[0] != '.') {
                switch (descriptor_names(fds, entry, device)) {
                    case Named::device:
                        on_device = true;
                        break;
                    case Named::pty_master:
                        if (pty_index >= 0) {
                            masters.push_back(static_cast<int>(pid_named(entry)));
                        }
                        break;
                    case Named::unreadable:
                        unreadable = true;
                        break;
                    case Named::other:
                        break;
                }
            }
            if (head.length == 0) {
                break;  // never given; a loop without it would not end
            }
            at += head.length;
        }
        // The kernel fills the block until the next entry does not fit: with
        // room left for the longest (a ten-digit name takes 32 bytes), the
        // listing is complete, and the call that would say so is saved.
        if (done() || sizeof block - static_cast<std::size_t>(length) >= LONGEST_ENTRY) {
            break;
        }
    }
    close(fds);
    if (unreadable) {
        return Descriptors::unreadable;
    }
    if (!on_device) {
        return Descriptors::none_on_it;
    }
    // The master's holder is the line's far end (the "modem" of a pty pair);
    // the slave it holds too does not make it a user of the line.
    for (int master : masters) {
        if (pty_index_of_master(proc, pid, master) == pty_index) {
            return Descriptors::far_end;
        }
    }
    return Descriptors::on_it;
}

// What process `pid`'s stat file tells (world-readable, unless /proc is
// mounted to hide it): its controlling terminal, in the kernel's encoding (the
// minor's low 8 bits, the major's 12, the minor's high 12 bits; 0: none), and
// whether it is a kernel thread, which has no descriptors of a user's.
struct StatFields {
    unsigned long terminal = 0;
    bool kernel_thread = false;
};
constexpr unsigned long PF_KTHREAD_FLAG = 0x00200000;

StatFields stat_of(int proc, pid_t pid) {
    StatFields fields;
    char name[32];
    if (std::snprintf(name, sizeof name, "%d/stat", static_cast<int>(pid)) <= 0) {
        return fields;
    }
    char text[1024];
    if (read_small_file_at(proc, name, text, sizeof text, true) <= 0) {
        return fields;  // gone, or hidden from this user
    }
    // The command name, in parentheses, may hold anything: the fields start
    // after the last ')'. Then: state, parent, group, session, terminal, its
    // foreground group, flags.
    const char* c = std::strrchr(text, ')');
    if (c == nullptr) {
        return fields;
    }
    ++c;
    unsigned long values[7] = {};
    for (unsigned long& value : values) {
        while (*c == ' ') {
            ++c;
        }
        value = std::strtoul(c, nullptr, 10);
        while (*c != ' ' && *c != '\0') {
            ++c;
        }
    }
    fields.terminal = values[4];
    fields.kernel_thread = (values[6] & PF_KTHREAD_FLAG) != 0;
    return fields;
}

bool is_terminal(unsigned long number, dev_t device) {
    if (number == 0) {
        return false;
    }
    const unsigned terminal_major = (number >> 8) & 0xFFF;
    const unsigned terminal_minor = (number & 0xFF) | ((number >> 12) & 0xFFF00);
    return makedev(terminal_major, terminal_minor) == device;
}

}  // namespace

bool has_device_open(pid_t pid, dev_t device, const std::string& proc) {
    int folder = open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    bool found = descriptors_of(folder, pid, device, pty_index_of(device)) == Descriptors::on_it;
    close(folder);
    return found;
}

std::vector<DeviceHolder> device_holders(dev_t device, pid_t except, const std::string& proc) {
    std::vector<DeviceHolder> holders;
    DIR* listing = opendir(proc.c_str());
    if (listing == nullptr) {
        return holders;
    }
    const long pty_index = pty_index_of(device);
    while (dirent* entry = readdir(listing)) {
        pid_t pid = pid_named(entry->d_name);
        if (pid > 0 && pid != except &&
            descriptors_of(dirfd(listing), pid, device, pty_index) == Descriptors::on_it) {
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

namespace {

// How one process uses the device, as a look through /proc sees it.
struct ProcessSeen {
    DeviceUse use = DeviceUse::none;
    bool far_end = false;     // it holds the pty's master beside the device
    bool unreadable = false;  // its descriptors may not be read
    bool other_user = false;  // and it belongs to another user
};

// Looks at process `pid`, the entry `name` of the open /proc folder `proc`:
// its descriptors, and its controlling terminal when they cannot be read or
// when `terminals` asks for every process's. Asked for every process's, the
// stat file is read first, and a kernel thread's descriptors are not listed.
ProcessSeen look_at(int proc, const char* name, pid_t pid, dev_t device, long pty_index,
                    Terminals terminals) {
    ProcessSeen seen;
    StatFields fields;
    if (terminals == Terminals::every_process) {
        fields = stat_of(proc, pid);
        if (fields.kernel_thread) {
            return seen;
        }
    }
    const Descriptors descriptors = descriptors_of(proc, pid, device, pty_index);
    if (descriptors == Descriptors::far_end) {
        seen.far_end = true;
        return seen;
    }
    if (descriptors == Descriptors::on_it) {
        seen.use = DeviceUse::open;
        return seen;
    }
    if (descriptors == Descriptors::unreadable) {
        seen.unreadable = true;
        struct stat owner {};
        seen.other_user = fstatat(proc, name, &owner, 0) == 0 && owner.st_uid != geteuid();
        if (terminals != Terminals::every_process) {
            fields = stat_of(proc, pid);
        }
    }
    if (is_terminal(fields.terminal, device)) {
        seen.use = DeviceUse::controlling_terminal;
    }
    return seen;
}

bool among(const std::vector<pid_t>& processes, pid_t pid) {
    return std::find(processes.begin(), processes.end(), pid) != processes.end();
}

}  // namespace

HolderScan scan_for_other_holder(dev_t device, const std::vector<pid_t>& passed_over,
                                 const std::string& proc, Terminals terminals) {
    HolderScan scan;
    DIR* listing = opendir(proc.c_str());
    if (listing == nullptr) {
        return scan;
    }
    const long pty_index = pty_index_of(device);
    while (dirent* entry = readdir(listing)) {
        pid_t pid = pid_named(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        const ProcessSeen seen =
            look_at(dirfd(listing), entry->d_name, pid, device, pty_index, terminals);
        scan.unreadable += seen.unreadable ? 1 : 0;
        scan.unreadable_others += seen.other_user ? 1 : 0;
        if (seen.far_end) {
            scan.far_ends.push_back(holder(proc, pid));
            continue;
        }
        if (seen.use == DeviceUse::none) {
            continue;
        }
        if (among(passed_over, pid)) {
            scan.passed_over.push_back(holder(proc, pid));
            continue;
        }
        scan.other = holder(proc, pid);
        scan.other_use = seen.use;
        break;
    }
    closedir(listing);
    return scan;
}

HolderPass HolderPass::take(dev_t device, const std::string& proc) {
    HolderPass pass;
    pass.device_ = device;
    pass.proc_ = proc;
    DIR* listing = opendir(proc.c_str());
    if (listing == nullptr) {
        return pass;
    }
    pass.taken_ = true;
    while (dirent* entry = readdir(listing)) {
        if (pid_t pid = pid_named(entry->d_name); pid > 0) {
            pass.listed_.push_back(pid);
        }
    }
    std::sort(pass.listed_.begin(), pass.listed_.end());
    // Each run starts at a point of its own and goes round: runs started at
    // the same moment (a bank of lines busied out at once) would otherwise
    // go through the processes side by side, every one waiting for the same
    // process's descriptor table as the others look at it.
    const std::size_t count = pass.listed_.size();
    const std::size_t start =
        count == 0
            ? 0
            : static_cast<std::size_t>(static_cast<std::uint32_t>(getpid()) * 2654435761u) % count;
    const long pty_index = pty_index_of(device);
    for (std::size_t step = 0; step < count; ++step) {
        const pid_t pid = pass.listed_[(start + step) % count];
        char name[16];
        if (std::snprintf(name, sizeof name, "%d", static_cast<int>(pid)) <= 0) {
            continue;
        }
        const ProcessSeen seen =
            look_at(dirfd(listing), name, pid, device, pty_index, Terminals::every_process);
        pass.unreadable_ += seen.unreadable ? 1 : 0;
        pass.unreadable_others_ += seen.other_user ? 1 : 0;
        if (seen.far_end || seen.use != DeviceUse::none) {
            pass.seen_.push_back({pid, seen.use, seen.far_end});
        }
    }
    closedir(listing);
    // Told in the order of the PIDs, whatever the starting point.
    std::sort(pass.seen_.begin(), pass.seen_.end(),
              [](const Seen& a, const Seen& b) { return a.pid < b.pid; });
    return pass;
}

bool HolderPass::has_open(pid_t pid) const {
    for (const Seen& each : seen_) {
        if (each.pid == pid) {
            return each.use == DeviceUse::open;
        }
    }
    // Not in the listing: a thread's ID, which /proc answers to without
    // listing it, or a process that came after the pass. It is looked at on
    // its own.
    if (!taken_ || !std::binary_search(listed_.begin(), listed_.end(), pid)) {
        return has_device_open(pid, device_, proc_);
    }
    return false;
}

std::vector<DeviceHolder> HolderPass::holders(pid_t except) const {
    if (!taken_) {
        return device_holders(device_, except, proc_);
    }
    std::vector<DeviceHolder> found;
    for (const Seen& each : seen_) {
        if (each.use == DeviceUse::open && each.pid != except) {
            found.push_back(holder(proc_, each.pid));
        }
    }
    return found;
}

bool HolderPass::anyone_has_open(pid_t except) const {
    if (!taken_) {
        return true;
    }
    return std::any_of(seen_.begin(), seen_.end(), [except](const Seen& each) {
        return each.use == DeviceUse::open && each.pid != except;
    });
}

HolderScan HolderPass::other_holder(const std::vector<pid_t>& passed_over) const {
    if (!taken_) {
        return scan_for_other_holder(device_, passed_over, proc_);
    }
    HolderScan scan;
    scan.unreadable = unreadable_;
    scan.unreadable_others = unreadable_others_;
    // Every far end and every process passed over is told, also those that
    // come after the first other user in the listing.
    for (const Seen& each : seen_) {
        if (each.far_end) {
            scan.far_ends.push_back(holder(proc_, each.pid));
        } else if (among(passed_over, each.pid)) {
            scan.passed_over.push_back(holder(proc_, each.pid));
        } else if (scan.other.pid == 0) {
            scan.other = holder(proc_, each.pid);
            scan.other_use = each.use;
        }
    }
    return scan;
}

std::string hidden_processes(const std::string& proc) {
    // The mount's line: "ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS ... - TYPE
    // SOURCE SUPER_OPTIONS"; hidepid is one of the super options.
    int folder = open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (folder < 0) {
        return "";
    }
    // Its PID 1 seen: nothing is hidden from this user (root, or a member of
    // the mount's gid= group), and the mount table need not be read.
    if (faccessat(folder, "1", F_OK, 0) == 0) {
        close(folder);
        return "";
    }
    std::string table;
    int fd = openat(folder, "self/mountinfo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    close(folder);
    if (fd >= 0) {
        char chunk[4096];
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            table.append(chunk, static_cast<std::size_t>(n));
        }
        close(fd);
    }
    std::string found;
    std::size_t at = 0;
    while (at < table.size()) {
        std::size_t end = table.find('\n', at);
        if (end == std::string::npos) {
            end = table.size();
        }
        const std::string line = table.substr(at, end - at);
        at = end + 1;
        // The fifth field is the mount point.
        std::size_t field = 0;
        for (int skip = 0; skip < 4 && field != std::string::npos; ++skip) {
            field = line.find(' ', field);
            if (field != std::string::npos) {
                ++field;
            }
        }
        if (field == std::string::npos || line.compare(field, proc.size(), proc) != 0 ||
            (line.size() > field + proc.size() && line[field + proc.size()] != ' ')) {
            continue;
        }
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos) {
            continue;
        }
        // The last mount on the point is the one seen.
        found.clear();
        for (const char* option :
             {"hidepid=invisible", "hidepid=ptraceable", "hidepid=2", "hidepid=4"}) {
            const std::size_t where = line.find(option, separator);
            const std::size_t after = where + std::strlen(option);
            if (where != std::string::npos && (after == line.size() || line[after] == ',')) {
                found = option;
            }
        }
    }
    return found;
}

}  // namespace linegate::linux_platform
