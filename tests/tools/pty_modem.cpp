// A modem's line for the tests that run the program, or the serial programs
// beside it, on a serial device: the master side of a new pseudo-terminal. It
// tells the slave's path, keeps the slave open (so that the pty lives on
// between the opens and closes of the programs under test) by a descriptor in
// flight in a socket of its own, not in its descriptor table (a modem on a
// UART is no process with the device open, and the program counts every
// process that has it open as a user), and records every byte the slave side
// sends in LOG_FILE (opened for appending, so that a test may empty it
// between runs). With --raw the slave is set raw, without HUPCL, as a serial
// programs' modem line is found. It ends on SIGTERM or SIGINT.
//
// With --answer it replies "OK" to each command line (ended by CR) holding
// "AT", as a modem does for a getty's init strings. With --answer=MODE it
// answers each command line as a modem's firmware does in MODE, for the tests
// of how the program judges the modem's answer (the slave is set raw, so that
// the line itself echoes nothing):
//   verbose-echo (E1 V1), verbose (E0 V1), numeric-echo (E1 V0), numeric
//   (E0 V0), quiet-echo (E1 Q1), quiet (E0 Q1); error (ERROR for a command
//   ending in H1, OK for the rest), numeric-error (4 for every command);
//   reset (the command arrives while the modem is still resetting after the
//   DTR drop, and is lost); late (the OK comes 1.6 s after the command, after
//   the program's purge); flood (3000 bytes and then OK); junk (binary bytes
//   and no result code); ring (an incoming call: RING, no result code);
//   ring-before (RING waits in the input before the command, then V1 OK).
// An echo comes at once, a result code 50 ms after the command's CR.
//
// With --line=DEVICE it makes no pty: DEVICE (the far side of a pty pair that
// another program, such as socat, relays) is the modem's line, opened and
// read and written as the master is otherwise; PATH_FILE then names DEVICE.
//
// Use: linegate_pty_modem [--raw] [--answer[=MODE]] [--line=DEVICE] PATH_FILE LOG_FILE
// PATH_FILE "-": the path on standard output, else written to PATH_FILE
// (complete when the file appears).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stop = 0;

void on_signal(int) {
    stop = 1;
}

bool write_whole(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Sends `fd` into a new socket pair, where it stays (never received) until
// both ends are closed: the file stays open while no process's table holds it.
bool keep_in_flight(int fd, int pair[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(pair[0], &message, 0) == 1;
}

std::int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Bytes to send to the program once their moment has come.
struct Reply {
    std::int64_t at_ms;
    std::string bytes;
};

constexpr const char* kVerboseOk = "\r\nOK\r\n";
constexpr std::int64_t kResultDelayMs = 50;
constexpr std::int64_t kLateDelayMs = 1600;

const char* const kModes[] = {"at-ok",         "verbose-echo", "verbose",    "numeric-echo",
                              "numeric",       "quiet-echo",   "quiet",      "error",
                              "numeric-error", "reset",        "late",       "flood",
                              "junk",          "ring",         "ring-before"};

bool known_mode(const std::string& mode) {
    return std::find(std::begin(kModes), std::end(kModes), mode) != std::end(kModes);
}

bool ends_off_hook(const std::string& command) {
    const std::size_t n = command.size();
    return n >= 2 && (command[n - 2] == 'H' || command[n - 2] == 'h') && command[n - 1] == '1';
}

// What the modem in MODE sends for COMMAND (a command line without its CR,
// received at `at_ms`), in order.
std::vector<Reply> replies_for(const std::string& mode, const std::string& command,
                               std::int64_t at_ms) {
    const Reply echo{at_ms, command + "\r"};
    const std::int64_t result_ms = at_ms + kResultDelayMs;
    if (mode == "at-ok") {
        if (command.find("AT") == std::string::npos && command.find("at") == std::string::npos) {
            return {};
        }
        return {{at_ms, kVerboseOk}};
    }
    if (mode == "verbose-echo") {
        return {echo, {result_ms, kVerboseOk}};
    }
    if (mode == "verbose" || mode == "ring-before") {
        return {{result_ms, kVerboseOk}};
    }
    if (mode == "numeric-echo") {
        return {echo, {result_ms, "0\r"}};
    }
    if (mode == "numeric") {
        return {{result_ms, "0\r"}};
    }
    if (mode == "quiet-echo") {
        return {echo};
    }
    if (mode == "error") {
        return {echo, {result_ms, ends_off_hook(command) ? "\r\nERROR\r\n" : kVerboseOk}};
    }
    if (mode == "numeric-error") {
        return {echo, {result_ms, "4\r"}};
    }
    if (mode == "late") {
        return {{at_ms + kLateDelayMs, kVerboseOk}};
    }
    if (mode == "flood") {
        return {{at_ms, std::string(3000, 'x') + kVerboseOk}};
    }
    if (mode == "junk") {
        return {{result_ms, std::string("\xff\x00\x81\x1b[2J\r\n", 9)}};
    }
    if (mode == "ring") {
        return {{result_ms, "\r\nRING\r\n"}};
    }
    return {};  // quiet, reset: nothing
}

// Sends every reply whose moment has come, in order; false on a failed write.
bool send_due(int master, std::vector<Reply>& pending, std::int64_t now) {
    while (!pending.empty() && pending.front().at_ms <= now) {
        if (!write_whole(master, pending.front().bytes.data(), pending.front().bytes.size())) {
            return false;
        }
        pending.erase(pending.begin());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode;  // empty: no answers
    bool raw_line = false;
    std::string line_device;  // empty: a pty of its own
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--answer") == 0) {
            mode = "at-ok";
        } else if (std::strncmp(argv[i], "--answer=", 9) == 0) {
            mode = argv[i] + 9;
            if (!known_mode(mode)) {
                std::fprintf(stderr, "%s: no answer mode \"%s\"\n", argv[0], mode.c_str());
                return 2;
            }
            raw_line = raw_line || mode != "at-ok";
        } else if (std::strcmp(argv[i], "--raw") == 0) {
            raw_line = true;
        } else if (std::strncmp(argv[i], "--line=", 7) == 0) {
            line_device = argv[i] + 7;
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr,
                     "use: %s [--raw] [--answer[=MODE]] [--line=DEVICE] PATH_FILE LOG_FILE\n",
                     argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGHUP, SIG_IGN);

    int master = -1;
    int keeper[2] = {-1, -1};
    std::string slave_path = line_device;
    if (!line_device.empty()) {
        master = open(line_device.c_str(), O_RDWR | O_NOCTTY);
        if (master < 0) {
            std::perror(line_device.c_str());
            return 1;
        }
        if (raw_line) {
            termios raw{};
            tcgetattr(master, &raw);
            cfmakeraw(&raw);
            raw.c_cflag &= ~HUPCL;
            tcsetattr(master, TCSANOW, &raw);
        }
    } else {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            std::perror("pty");
            return 1;
        }
        slave_path = ptsname(master);
        int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave < 0) {
            std::perror(slave_path.c_str());
            return 1;
        }
        if (raw_line) {
            termios raw{};
            tcgetattr(slave, &raw);
            cfmakeraw(&raw);
            raw.c_cflag &= ~HUPCL;
            tcsetattr(slave, TCSANOW, &raw);
        }
        if (!keep_in_flight(slave, keeper)) {
            std::perror("keeping the slave open");
            return 1;
        }
        close(slave);
    }
    if (mode == "ring-before" && !write_whole(master, "\r\nRING\r\n", 8)) {
        std::perror("ring");
        return 1;
    }
    const std::string& log_file = files[1];
    int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        std::perror(log_file.c_str());
        return 1;
    }
    const std::string& path_file = files[0];
    if (path_file == "-") {
        if (std::printf("%s\n", slave_path.c_str()) < 0 || std::fflush(stdout) != 0) {
            std::perror("standard output");
            return 1;
        }
    } else {
        const std::string path_new = path_file + ".new";
        FILE* out = std::fopen(path_new.c_str(), "w");
        if (out == nullptr || std::fprintf(out, "%s\n", slave_path.c_str()) < 0 ||
            std::fclose(out) != 0 || rename(path_new.c_str(), path_file.c_str()) != 0) {
            std::perror(path_file.c_str());
            return 1;
        }
    }

    std::string line;
    std::vector<Reply> pending;  // in the order they go out
    while (stop == 0) {
        int timeout = -1;
        if (!pending.empty()) {
            timeout = static_cast<int>(std::max<std::int64_t>(0, pending.front().at_ms - now_ms()));
        }
        pollfd wait_for{master, POLLIN, 0};
        int ready = poll(&wait_for, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("poll");
            return 1;
        }
        if (!send_due(master, pending, now_ms())) {
            std::perror("answer");
            return 1;
        }
        if (ready == 0) {
            continue;
        }
        char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            std::perror("read");
            return 1;
        }
        if (!write_whole(log, buffer, static_cast<size_t>(n))) {
            std::perror(log_file.c_str());
            return 1;
        }
        if (mode.empty()) {
            continue;
        }
        const std::int64_t received_ms = now_ms();
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\r') {
                line += buffer[i];
                continue;
            }
            // A command line without the line feeds around it (the LF after
            // the previous CR starts this one).
            const std::size_t first = line.find_first_not_of('\n');
            const std::size_t last = line.find_last_not_of('\n');
            const std::string command =
                first == std::string::npos ? "" : line.substr(first, last - first + 1);
            line.clear();
            if (command.empty()) {
                continue;
            }
            for (Reply& reply : replies_for(mode, command, received_ms)) {
                // Stable: a later reply never overtakes an earlier one due at the same moment.
                auto place = std::upper_bound(
                    pending.begin(), pending.end(), reply.at_ms,
                    [](std::int64_t at, const Reply& queued) { return at < queued.at_ms; });
                pending.insert(place, std::move(reply));
            }
        }
        if (!send_due(master, pending, now_ms())) {
            std::perror("answer");
            return 1;
        }
    }
    if (keeper[0] >= 0) {
        close(keeper[0]);
        close(keeper[1]);
    }
    close(master);
    return 0;
}
