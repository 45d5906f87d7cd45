#include "platform/linux/serial/uucp_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/linux/process/number_text.h"
#include "platform/linux/process/write_all.h"
#include "platform/linux/serial/device_holders.h"

namespace linegate::linux_platform {
namespace {

// "in use by process PID", the start of a live lock's reason. Made of two short
// pieces: from one literal the compiler copies the first 16 bytes as a block,
// and the binary then holds "in use by proces", which spelling checks flag.
std::string in_use_by_process(const std::string& pid) {
    std::string text = "in use by ";
    text += "process ";
    text += pid;
    return text;
}

// Reads a decimal PID from a text lock: leading blanks, the digits, then the
// end or a blank (minicom and others add their name and user after one).
// 0 when the text is not of that form. Written by hand so that release()
// stays async-signal-safe.
pid_t parse_text_pid(const char* text, ssize_t length) {
    ssize_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    long value = 0;
    bool digits = false;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7FFFFFFF) {
            return 0;
        }
        digits = true;
        ++i;
    }
    if (!digits) {
        return 0;
    }
    if (i < length && text[i] != '\n' && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
        return 0;
    }
    return static_cast<pid_t>(value);
}

// The PID in a lock file's bytes, text or the older binary form; 0 when none.
pid_t parse_lock(const char* bytes, ssize_t length) {
    if (length <= 0) {
        return 0;
    }
    // The older binary form is the PID as a native int. A PID is below 2^24, so that
    // int has a zero byte, which the text form never holds; without that test a
    // binary PID whose low byte is a digit would be read as a small decimal number.
    if (length == static_cast<ssize_t>(sizeof(int)) &&
        std::memchr(bytes, 0, sizeof(int)) != nullptr) {
        int binary = 0;
        std::memcpy(&binary, bytes, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return parse_text_pid(bytes, length);
}

// Reads up to `capacity` bytes from an open file; -1 on an error.
ssize_t read_up_to(int fd, char* buffer, size_t capacity) {
    ssize_t total = 0;
    while (static_cast<size_t>(total) < capacity) {
        ssize_t n = read(fd, buffer + total, capacity - static_cast<size_t>(total));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        total += n;
    }
    return total;
}

// Opens a lock path for reading without following a link and without waiting
// (a FIFO opens at once with O_NONBLOCK).
int open_lock(const char* path) {
    return open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a plain file";
}

std::string lock_file_in(const std::string& directory, const std::string& name) {
    return directory + "/LCK.." + name;
}

std::string last_component(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Letters and digits from the kernel's random source, for a temporary name
// nobody can make ahead of us.
std::string random_suffix() {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12] = {};
    ssize_t got = getrandom(bytes, sizeof bytes, GRND_NONBLOCK);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        // Only the name's unpredictability is lost here, not its safety:
        // O_EXCL still refuses a name that exists.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                            (static_cast<unsigned long>(getpid()) << 20) ^
                            static_cast<unsigned long>(now.tv_sec);
        for (unsigned char& byte : bytes) {
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
            byte = static_cast<unsigned char>(byte ^ (mix >> 33));
        }
    }
    std::string suffix;
    for (unsigned char byte : bytes) {
        suffix += ALPHABET[byte % (sizeof ALPHABET - 1)];
    }
    return suffix;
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
        name = last_component(device_path);
    }
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

std::vector<std::string> lock_names_for(const std::string& given, const std::string& resolved,
                                        const std::vector<std::string>& aliases) {
    constexpr std::string_view DEV = "/dev/";
    std::vector<std::string> names;
    auto add = [&names](const std::string& name) {
        if (name.empty()) {
            return;
        }
        for (const std::string& known : names) {
            if (known == name) {
                return;
            }
        }
        names.push_back(name);
    };
    auto add_both = [&add, DEV](const std::string& path) {
        if (path.compare(0, DEV.size(), DEV) == 0) {
            add(lock_name_for(path));
        }
        add(last_component(path));
    };
    add_both(resolved);
    add_both(given);
    for (const std::string& alias : aliases) {
        add_both(alias);
    }
    return names;
}

LockFinding examine_lock(const std::string& path) {
    LockFinding finding;
    auto live = [&finding, &path](const std::string& why) {
        finding.state = LockFinding::State::live;
        finding.reason = "in use: the lock file " + path + " " + why;
        return finding;
    };
    struct stat link_info {};
    if (lstat(path.c_str(), &link_info) != 0) {
        if (errno == ENOENT) {
            return finding;
        }
        return live(std::string("cannot be examined (") + std::strerror(errno) + ")");
    }
    // A device, FIFO or link at a lock path is never opened (an open could
    // wait, or do something to a device): it cannot be judged.
    if (!S_ISREG(link_info.st_mode)) {
        return live(std::string("is ") + kind_of(link_info.st_mode) + ", not a regular file");
    }
    int fd = open_lock(path.c_str());
    if (fd < 0) {
        if (errno == ENOENT) {
            return finding;
        }
        return live(std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    struct stat info {};
    char bytes[64];
    ssize_t length = -1;
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISREG(info.st_mode)) {
        length = read_up_to(fd, bytes, sizeof bytes);
        if (length < 0) {
            error = errno;
        }
    }
    close(fd);
    if (error != 0) {
        return live(std::string("cannot be read (") + std::strerror(error) + ")");
    }
    if (!S_ISREG(info.st_mode)) {
        return live(std::string("is ") + kind_of(info.st_mode) + ", not a regular file");
    }
    finding.device = info.st_dev;
    finding.inode = info.st_ino;
    finding.pid = parse_lock(bytes, length);
    if (finding.pid <= 0) {
        finding.pid = 0;
        return live(length == 0 ? "is empty" : "names no process");
    }
    const std::string process = std::to_string(finding.pid);
    if (kill(finding.pid, 0) == 0) {
        finding.state = LockFinding::State::live;
        finding.reason = in_use_by_process(process) + " (" + path + ")";
        return finding;
    }
    if (errno == ESRCH) {
        finding.state = LockFinding::State::stale;
        return finding;
    }
    finding.state = LockFinding::State::live;
    finding.reason =
        in_use_by_process(process) +
        (errno == EPERM ? ", which this user may not signal (" : ", which cannot be checked (") +
        path + ")";
    return finding;
}

pid_t read_lock_pid(const char* path) {
    int fd = open_lock(path);
    if (fd < 0) {
        return 0;
    }
    char bytes[64];
    struct stat info {};
    ssize_t length = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        length = read_up_to(fd, bytes, sizeof bytes);
    }
    close(fd);
    return parse_lock(bytes, length);
}

UucpLock::UucpLock(std::vector<std::string> directories, std::vector<std::string> names,
                   dev_t device, std::string proc)
    : directories_(std::move(directories)),
      names_(std::move(names)),
      device_(device),
      proc_(std::move(proc)) {}

UucpLock::~UucpLock() {
    release();
}

bool UucpLock::find_live(std::string* reason) const {
    for (const std::string& directory : directories_) {
        for (const std::string& name : names_) {
            LockFinding finding = judge(lock_file_in(directory, name));
            if (finding.state == LockFinding::State::live) {
                if (reason != nullptr) {
                    *reason = finding.reason;
                }
                return true;
            }
        }
    }
    return false;
}

namespace {

// The note for a lock whose process is not the one seen to hold the device:
// `holder` is, as this /proc numbers it.
std::string held_elsewhere(const DeviceHolder& holder, const std::string& path, pid_t named) {
    const std::string process = std::to_string(named);
    if (holder.own_pid == named) {
        return "in use by process " + std::to_string(holder.pid) + " (the lock file " + path +
               " names it as process " + process + ", in its own PID namespace)";
    }
    return "in use by process " + std::to_string(holder.pid) +
           ", which has the device open (the lock file " + path + " names process " + process +
           ", not running here)";
}

}  // namespace

LockFinding UucpLock::judge(const std::string& path) const {
    LockFinding finding = examine_lock(path);
    if (finding.state != LockFinding::State::stale || device_ == 0) {
        return finding;
    }
    std::vector<DeviceHolder> holders =
        pass_ != nullptr ? pass_->holders(getpid()) : device_holders(device_, getpid(), proc_);
    std::erase_if(holders, [this](const DeviceHolder& holder) {
        return std::find(passed_over_.begin(), passed_over_.end(), holder.pid) !=
               passed_over_.end();
    });
    if (holders.empty()) {
        return finding;
    }
    // The lock's own process, seen from here, if it is among them.
    const DeviceHolder* holder = &holders.front();
    for (const DeviceHolder& candidate : holders) {
        if (candidate.own_pid == finding.pid) {
            holder = &candidate;
            break;
        }
    }
    finding.state = LockFinding::State::live;
    finding.reason = held_elsewhere(*holder, path, finding.pid);
    return finding;
}

bool UucpLock::find_live_by_other_name(std::string* reason) const {
    constexpr std::string_view PREFIX = "LCK..";
    if (device_ == 0) {
        return false;
    }
    const pid_t self = getpid();
    // Only a process with the device open makes such a lock count: when the
    // pass found none, the other locks need not be read.
    if (pass_ != nullptr && !pass_->anyone_has_open(self)) {
        return false;
    }
    std::vector<DeviceHolder> holders;
    bool holders_known = false;
    for (const std::string& directory : directories_) {
        DIR* listing = opendir(directory.c_str());
        if (listing == nullptr) {
            continue;
        }
        std::vector<std::string> others;
        while (dirent* entry = readdir(listing)) {
            std::string_view file = entry->d_name;
            if (file.substr(0, PREFIX.size()) != PREFIX) {
                continue;
            }
            std::string name(file.substr(PREFIX.size()));
            bool ours = false;
            for (const std::string& known : names_) {
                ours = ours || known == name;
            }
            if (!ours) {
                others.push_back(lock_file_in(directory, name));
            }
        }
        closedir(listing);
        for (const std::string& path : others) {
            LockFinding finding = examine_lock(path);
            if (finding.state == LockFinding::State::absent || finding.pid <= 0 ||
                finding.pid == self) {
                continue;
            }
            if (finding.state == LockFinding::State::live &&
                (pass_ != nullptr ? pass_->has_open(finding.pid)
                                  : has_device_open(finding.pid, device_, proc_))) {
                if (reason != nullptr) {
                    *reason = in_use_by_process(std::to_string(finding.pid)) + " (" + path +
                              "), which has the device open";
                }
                return true;
            }
            // Its process may be one in another PID namespace: known there by
            // the PID the lock names.
            if (!holders_known) {
                holders =
                    pass_ != nullptr ? pass_->holders(self) : device_holders(device_, self, proc_);
                holders_known = true;
            }
            for (const DeviceHolder& holder : holders) {
                if (holder.own_pid == finding.pid && holder.pid != finding.pid) {
                    if (reason != nullptr) {
                        *reason = held_elsewhere(holder, path, finding.pid);
                    }
                    return true;
                }
            }
        }
    }
    return false;
}

UucpLock::Outcome UucpLock::take_name(const std::string& temporary, const std::string& path,
                                      std::string* note) {
    // A few rounds: a lock that goes away, or a stale one another program
    // replaces, is looked at again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (link(temporary.c_str(), path.c_str()) == 0) {
            // Read back: the name must be our file, naming our process.
            struct stat info {};
            if (lstat(path.c_str(), &info) == 0 && info.st_dev == own_device_ &&
                info.st_ino == own_inode_ && read_lock_pid(path.c_str()) == getpid()) {
                std::memcpy(held_paths_[held_count_], path.c_str(), path.size() + 1);
                ++held_count_;
                return Outcome::held;
            }
            *note = "in use: the lock file " + path + " does not read back as ours";
            return Outcome::in_use;
        }
        if (errno != EEXIST) {
            *note = "no lock file " + path + ": " + std::strerror(errno);
            return Outcome::failed;
        }
        LockFinding finding = judge(path);
        if (finding.state == LockFinding::State::absent) {
            continue;
        }
        if (finding.state == LockFinding::State::live) {
            *note = finding.reason;
            return Outcome::in_use;
        }
        if (stale_read_ != nullptr) {
            stale_read_(path, stale_read_context_);
        }
        // Stale: removed only while the name still holds the file that was
        // read, so that a fresh lock put there meanwhile is left alone.
        struct stat now {};
        if (lstat(path.c_str(), &now) != 0 || now.st_dev != finding.device ||
            now.st_ino != finding.inode) {
            continue;
        }
        // A name whose lock cannot be removed is one the device's other
        // users check and we would not hold: the port is refused.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            *note = "a stale lock " + path + " of process " + std::to_string(finding.pid) +
                    " cannot be removed (" + std::strerror(errno) + ")";
            return Outcome::in_use;
        }
        *note = "replaced the stale lock " + path + " of process " + std::to_string(finding.pid);
    }
    *note = "in use: the lock file " + path + " keeps changing";
    return Outcome::in_use;
}

UucpLock::Outcome UucpLock::acquire(std::vector<std::string>* notes) {
    auto report = [notes](std::string text) {
        if (notes != nullptr && !text.empty()) {
            notes->push_back(std::move(text));
        }
    };
    const std::string* directory = nullptr;
    for (const std::string& candidate : directories_) {
        if (access(candidate.c_str(), W_OK | X_OK) == 0) {
            directory = &candidate;
            break;
        }
    }
    if (directory == nullptr) {
        return Outcome::no_directory;
    }
    // The lock is written to a file of our own first and then linked to each
    // name, so that nobody ever reads a half-written lock file. Its name is
    // random and made with O_EXCL, so nobody can make it ours ahead of us.
    const pid_t self = getpid();
    const std::string content = padded_decimal(self, 10) + "\n";
    std::string temporary;
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && fd < 0 && error == EEXIST; ++attempt) {
        temporary = *directory + "/LTMP." + random_suffix();
        fd = open(temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        report("no lock file: cannot create " + temporary + ": " + std::strerror(error));
        return Outcome::failed;
    }
    if (created_ != nullptr) {
        created_(temporary, created_context_);
    }
    struct stat info {};
    // Readable by every program that checks locks, whatever the umask.
    bool written = fchmod(fd, 0644) == 0 && write_all(fd, content.data(), content.size()) &&
                   fstat(fd, &info) == 0;
    error = errno;
    close(fd);
    if (!written) {
        unlink(temporary.c_str());
        report("no lock file: cannot write " + temporary + ": " + std::strerror(error));
        return Outcome::failed;
    }
    own_device_ = info.st_dev;
    own_inode_ = info.st_ino;
    Outcome outcome = Outcome::held;
    for (const std::string& name : names_) {
        const std::string path = lock_file_in(*directory, name);
        std::string note;
        Outcome taken;
        if (path.size() >= PATH_MAX) {
            taken = Outcome::failed;
            note = "no lock file " + path + ": name too long";
        } else if (held_count_ >= MAX_NAMES) {
            taken = Outcome::failed;
            note = "no lock file " + path + ": more names than " + std::to_string(MAX_NAMES);
        } else {
            taken = take_name(temporary, path, &note);
        }
        report(note);
        if (taken == Outcome::in_use) {
            outcome = Outcome::in_use;
            break;
        }
    }
    unlink(temporary.c_str());
    if (outcome == Outcome::in_use) {
        release();
        return outcome;
    }
    return held_count_ > 0 ? Outcome::held : Outcome::failed;
}

void UucpLock::release() {
    const pid_t self = getpid();
    for (int i = held_count_ - 1; i >= 0; --i) {
        const char* path = held_paths_[i];
        struct stat info {};
        if (lstat(path, &info) == 0 && info.st_dev == own_device_ && info.st_ino == own_inode_ &&
            read_lock_pid(path) == self) {
            unlink(path);
        }
        held_paths_[i][0] = '\0';
    }
    held_count_ = 0;
}

}  // namespace linegate::linux_platform
