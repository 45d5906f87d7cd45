// A modem's line for the tests that run the program, or the serial programs
// beside it, on a serial device: the master side of a new pseudo-terminal. It
// tells the slave's path, keeps the slave open (so that the pty lives on
// between the opens and closes of the programs under test) by a descriptor in
// flight in a socket of its own, not in its descriptor table (a modem on a
// UART is no process with the device open, and the program counts every
// process that has it open as a user), records every byte the slave side
// sends in LOG_FILE (opened for appending, so that a test may empty it
// between runs), and with --answer replies "OK" to each command line holding
// "AT", as a modem does for a getty's init strings. With --raw the slave is
// set raw, without HUPCL, as a serial programs' modem line is found. It ends
// on SIGTERM or SIGINT.
//
// Use: linegate_pty_modem [--raw] [--answer] PATH_FILE LOG_FILE
// PATH_FILE "-": the path on standard output, else written to PATH_FILE
// (complete when the file appears).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

int main(int argc, char** argv) {
    bool answer = false;
    bool raw_line = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--answer") == 0) {
            answer = true;
        } else if (std::strcmp(argv[i], "--raw") == 0) {
            raw_line = true;
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "use: %s [--raw] [--answer] PATH_FILE LOG_FILE\n", argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGHUP, SIG_IGN);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pty");
        return 1;
    }
    const std::string slave_path = ptsname(master);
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
    int keeper[2];
    if (!keep_in_flight(slave, keeper)) {
        std::perror("keeping the slave open");
        return 1;
    }
    close(slave);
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
    while (stop == 0) {
        pollfd wait_for{master, POLLIN, 0};
        int ready = poll(&wait_for, 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("poll");
            return 1;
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
        if (!answer) {
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\r') {
                if (line.find("AT") != std::string::npos || line.find("at") != std::string::npos) {
                    write_whole(master, "\r\nOK\r\n", 6);
                }
                line.clear();
            } else if (buffer[i] != '\n') {
                line += buffer[i];
            }
        }
    }
    close(keeper[0]);
    close(keeper[1]);
    close(master);
    return 0;
}
