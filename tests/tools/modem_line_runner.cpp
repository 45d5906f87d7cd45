// Runs the emulator with a host pty as the modem on the guest's second UART,
// and keeps one timeline of what happens on the line: the bytes the modem
// receives ("<seconds> rx <hex>"), the guest's console lines that start with
// "@@" ("<seconds> mark <rest>"), and, from the preloaded modem-lines library,
// the guest's DTR and RTS. A boot that outlives its time is killed.
//
// Use: linegate_modem_line_runner --timeline FILE --received FILE --console FILE --control FILE
//                                  --preload LIBRARY --seconds N -- EMULATOR ARGS...
// "@MODEM_PTY@" in an argument is replaced by the pty's path. Exit status: the
// emulator's, or 124 when the boot timed out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "linegate_modem_line_runner: %s: %s\n", what.c_str(),
                 std::strerror(errno));
    std::exit(2);
}

double now_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string stamp() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(now.tv_sec),
                  now.tv_nsec / 1000);
    return text;
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            die("write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

int open_output(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        die(path);
    }
    return fd;
}

class Timeline {
  public:
    explicit Timeline(const std::string& path) : fd_(open_output(path)) {}
    // One write per line: the preloaded library appends to the same file.
    void add(const std::string& event) {
        std::string line = stamp() + " " + event + "\n";
        write_all(fd_, line.data(), line.size());
    }

  private:
    int fd_;
};

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    int first = 1;
    for (; first + 1 < argc && std::strcmp(argv[first], "--") != 0; first += 2) {
        options[argv[first]] = argv[first + 1];
    }
    const char* needed[] = {"--timeline", "--received", "--console",
                            "--control",  "--preload",  "--seconds"};
    for (const char* name : needed) {
        if (options.count(name) == 0) {
            std::fprintf(stderr, "linegate_modem_line_runner: %s is missing\n", name);
            return 2;
        }
    }
    if (first >= argc || std::strcmp(argv[first], "--") != 0 || first + 1 >= argc) {
        std::fprintf(stderr, "linegate_modem_line_runner: no emulator command after --\n");
        return 2;
    }

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        die("pty");
    }
    const std::string pty_path = ptsname(master);
    // Held for the whole run: with no slave open the master reads fail, and the
    // emulator must find the pty there when it opens it.
    int slave = open(pty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        die(pty_path);
    }
    termios raw{};
    if (tcgetattr(slave, &raw) != 0) {
        die("tcgetattr");
    }
    cfmakeraw(&raw);
    if (tcsetattr(slave, TCSANOW, &raw) != 0) {
        die("tcsetattr");
    }

    int console_pipe[2];
    if (pipe2(console_pipe, O_CLOEXEC) != 0) {
        die("pipe");
    }
    std::vector<std::string> arguments;
    for (int i = first + 1; i < argc; ++i) {
        std::string argument = argv[i];
        for (std::size_t at = argument.find("@MODEM_PTY@"); at != std::string::npos;
             at = argument.find("@MODEM_PTY@")) {
            argument.replace(at, 11, pty_path);
        }
        arguments.push_back(argument);
    }

    Timeline timeline(options["--timeline"]);
    int received = open_output(options["--received"]);
    int console = open_output(options["--console"]);
    pid_t emulator = fork();
    if (emulator < 0) {
        die("fork");
    }
    if (emulator == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(console_pipe[1], STDOUT_FILENO);
        setenv("LD_PRELOAD", options["--preload"].c_str(), 1);
        setenv("LINEGATE_VM_PTY", pty_path.c_str(), 1);
        setenv("LINEGATE_VM_CONTROL", options["--control"].c_str(), 1);
        setenv("LINEGATE_VM_TIMELINE", options["--timeline"].c_str(), 1);
        std::vector<char*> exec_arguments;
        for (std::string& argument : arguments) {
            exec_arguments.push_back(argument.data());
        }
        exec_arguments.push_back(nullptr);
        execvp(exec_arguments[0], exec_arguments.data());
        std::fprintf(stderr, "linegate_modem_line_runner: %s: %s\n", exec_arguments[0],
                     std::strerror(errno));
        _exit(127);
    }
    close(console_pipe[1]);

    // What the modem receives goes to its file and, in hex, to the timeline.
    auto take_received = [&]() {
        char bytes[512];
        ssize_t n = read(master, bytes, sizeof bytes);
        if (n <= 0) {
            return false;
        }
        write_all(received, bytes, static_cast<std::size_t>(n));
        std::string hex = "rx ";
        for (ssize_t i = 0; i < n; ++i) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[i]));
            hex += digits;
        }
        timeline.add(hex);
        return true;
    };

    const double deadline = now_seconds() + std::atof(options["--seconds"].c_str());
    bool timed_out = false;
    std::string console_line;
    // The console pipe reaches its end when the emulator is gone.
    for (;;) {
        double left = deadline - now_seconds();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd watched[2] = {{console_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
        int ready = poll(watched, 2, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno != EINTR) {
            die("poll");
        }
        if ((watched[1].revents & POLLIN) != 0) {
            take_received();
        }
        if ((watched[0].revents & (POLLIN | POLLHUP)) != 0) {
            char text[4096];
            ssize_t n = read(console_pipe[0], text, sizeof text);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            write_all(console, text, static_cast<std::size_t>(n));
            for (ssize_t i = 0; i < n; ++i) {
                if (text[i] == '\n') {
                    if (console_line.rfind("@@", 0) == 0) {
                        timeline.add("mark " + console_line.substr(2));
                    }
                    console_line.clear();
                } else if (text[i] != '\r') {
                    console_line += text[i];
                }
            }
        }
    }
    if (timed_out) {
        kill(emulator, SIGKILL);
        std::fprintf(stderr, "linegate_modem_line_runner: the boot took longer than %s s; killed\n",
                     options["--seconds"].c_str());
    }
    int status = 0;
    while (waitpid(emulator, &status, 0) < 0 && errno == EINTR) {
    }
    // Whatever the modem got last.
    fcntl(master, F_SETFL, O_NONBLOCK);
    while (take_received()) {
    }
    if (timed_out) {
        return 124;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
