// Runs one shell test so that nothing it starts outlives it, and so that it
// can clean up even when ctest's timeout strikes: ctest then kills every
// descendant of the test with SIGKILL, which leaves no trap a chance to run,
// and misses what left the tree (a tmux server, a daemon).
//
// Use: linegate_test_reaper COMMAND [ARG...]
//
// The process ctest started only waits for the outcome. The command runs
// below a keeper that is outside ctest's tree (in a session of its own) and
// is a child subreaper, so that every process the test starts, even one that
// leaves its session, stays below it. The command runs in a session and
// process group of its own. When the command ends, or the keeper is told to
// stop (SIGTERM, SIGINT or SIGHUP to either process, or the end of the process
// ctest started, which is what ctest's timeout does), the command's group gets
// SIGTERM and five seconds to run its own traps (which remove its folders);
// then every process still below the keeper gets SIGTERM, and SIGKILL two
// seconds later.
//
// Exit status: the command's (128 + signal when a signal ended it), except
// that a passed or skipped test that left a process behind fails (status 1),
// each such process named on standard error.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int COMMAND_GRACE_MS = 5000;
constexpr int LEFTOVER_GRACE_MS = 2000;
constexpr int KILL_GRACE_MS = 2000;

const char* program = "linegate_test_reaper";

long long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct Process {
    pid_t pid;
    char state;
    std::string command;
};

// The whole of a small file under /proc, or "" once the process has gone.
// Read with read(2): a stream throws when the process goes mid-read.
std::string read_proc(const std::string& path) {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char bytes[4096];
    ssize_t n;
    while ((n = read(fd, bytes, sizeof bytes)) > 0) {
        content.append(bytes, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

// Every live (not zombie) process whose chain of parents leads to `root`.
std::vector<Process> descendants(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, Process> all;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (*end != '\0' || pid <= 0) {
                continue;
            }
            const std::string stat = read_proc(std::string("/proc/") + entry->d_name + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size()) {
                continue;
            }
            char state = '?';
            long ppid = 0;
            if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &ppid) != 2) {
                continue;
            }
            parent[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
            std::string args = read_proc(std::string("/proc/") + entry->d_name + "/cmdline");
            for (char& c : args) {
                c = c == '\0' ? ' ' : c;
            }
            all[static_cast<pid_t>(pid)] = Process{static_cast<pid_t>(pid), state, args};
        }
        closedir(proc);
    }
    std::vector<Process> found;
    for (const auto& [pid, process] : all) {
        pid_t up = parent[pid];
        for (int depth = 0; up > 1 && up != root && depth < 4096; ++depth) {
            up = parent.count(up) != 0 ? parent[up] : 0;
        }
        if (up == root && pid != root && process.state != 'Z') {
            found.push_back(process);
        }
    }
    return found;
}

// Reaps every child that has ended; returns true when `command` was one.
bool reap(pid_t command, int& status) {
    bool ended = false;
    int child_status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &child_status, WNOHANG)) > 0) {
        if (pid == command) {
            status = child_status;
            ended = true;
        }
    }
    return ended;
}

// The keeper's events: signals (SIGCHLD and the stops) through a signalfd,
// the end of the process ctest started as the end of a pipe, and the test's
// output, which passes through the keeper: once ctest has given up on the
// test its output has no reader, and a trap that writes must not die of that.
struct Events {
    int signals = -1;
    int parent = -1;
    int output = -1;
};

// Passes on what the test wrote; true while the pipe is open.
bool relay(int& output) {
    char bytes[4096];
    const ssize_t n = read(output, bytes, sizeof bytes);
    if (n > 0) {
        for (ssize_t done = 0; done < n;) {
            const ssize_t written =
                write(STDOUT_FILENO, bytes + done, static_cast<size_t>(n - done));
            if (written <= 0 && errno != EINTR) {
                break;  // nobody reads any more: dropped
            }
            done += written > 0 ? written : 0;
        }
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    close(output);
    output = -1;
    return false;
}

// Waits until the deadline for an event, passing on output meanwhile; returns
// the signal, -1 when the parent has ended (once), or 0 at the deadline.
int wait_event(Events& events, long long deadline_ms) {
    for (;;) {
        const long long left = std::max(0LL, deadline_ms - now_ms());
        pollfd fds[3] = {
            {events.signals, POLLIN, 0}, {events.parent, POLLIN, 0}, {events.output, POLLIN, 0}};
        const int ready = poll(fds, 3, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return 0;
        }
        if (events.output >= 0 && fds[2].revents != 0) {
            relay(events.output);
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(events.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                return static_cast<int>(info.ssi_signo);
            }
        }
        if (events.parent >= 0 && fds[1].revents != 0) {
            close(events.parent);
            events.parent = -1;
            return -1;
        }
    }
}

// Waits until no process is left below this one, or the deadline.
bool wait_for_none(Events& events, pid_t command, int& status, bool& command_ended, int ms) {
    const long long deadline = now_ms() + ms;
    for (;;) {
        command_ended = reap(command, status) || command_ended;
        if (descendants(getpid()).empty()) {
            return true;
        }
        // SIGCHLD comes only for this process's own children; the others
        // are polled.
        wait_event(events, std::min(deadline, now_ms() + 50));
        if (now_ms() >= deadline) {
            return descendants(getpid()).empty();
        }
    }
}

int keeper(int parent_end, char** command_argv) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::signal(SIGPIPE, SIG_IGN);

    sigset_t events_set, previous;
    sigemptyset(&events_set);
    for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&events_set, signal);
    }
    sigprocmask(SIG_BLOCK, &events_set, &previous);
    int output[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    Events events{signalfd(-1, &events_set, SFD_CLOEXEC), parent_end, output[0]};

    const pid_t command = fork();
    if (command == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        setsid();
        execvp(command_argv[0], command_argv);
        std::fprintf(stderr, "%s: cannot run %s: %s\n", program, command_argv[0],
                     std::strerror(errno));
        _exit(127);
    }
    close(output[1]);
    int status = 0;
    bool command_ended = command < 0;
    int stopped_by = 0;
    if (command < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", program, std::strerror(errno));
        status = 1 << 8;
    }
    while (!command_ended && stopped_by == 0) {
        const int event = wait_event(events, now_ms() + 60000);
        if (event == SIGCHLD) {
            command_ended = reap(command, status);
        } else if (event == -1) {
            stopped_by = SIGTERM;  // the process ctest started has ended
        } else if (event > 0) {
            stopped_by = event;
        }
    }

    // Told to stop: the command's group, so that its traps can run.
    if (!command_ended) {
        kill(-command, SIGTERM);
        const long long deadline = now_ms() + COMMAND_GRACE_MS;
        while (!(command_ended = reap(command, status)) && now_ms() < deadline) {
            wait_event(events, deadline);
        }
    }

    // What is left ends now: first of its own accord (a server that was told
    // to exit a moment ago), then with SIGTERM, then SIGKILL.
    std::vector<Process> left;
    if (!wait_for_none(events, command, status, command_ended, LEFTOVER_GRACE_MS)) {
        left = descendants(getpid());
        for (const Process& process : left) {
            kill(process.pid, SIGTERM);
        }
        for (int round = 0; round < 10; ++round) {
            if (wait_for_none(events, command, status, command_ended, KILL_GRACE_MS)) {
                break;
            }
            for (const Process& process : descendants(getpid())) {
                kill(process.pid, SIGKILL);
            }
        }
    }
    reap(command, status);
    // The rest of the output; no writer is left.
    for (;;) {
        errno = 0;
        if (events.output < 0 || !relay(events.output) || errno == EAGAIN) {
            break;
        }
    }

    int result = 1;
    if (stopped_by != 0) {
        result = 128 + stopped_by;
    } else if (WIFEXITED(status)) {
        result = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result = 128 + WTERMSIG(status);
    }
    if (!left.empty()) {
        std::fprintf(stderr, "%s: the test left %zu process(es) running; ended now:\n", program,
                     left.size());
        for (const Process& process : left) {
            std::fprintf(stderr, "  %d %s\n", static_cast<int>(process.pid),
                         process.command.c_str());
        }
        if (stopped_by == 0 && (result == 0 || result == 77)) {
            result = 1;
        }
    }
    return result;
}

// The write end of the pipe whose end tells the keeper to stop.
int keeper_life = -1;

void tell_keeper_to_stop(int) {
    if (keeper_life >= 0) {
        close(keeper_life);
        keeper_life = -1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARG...]\n", program);
        return 2;
    }
    // life: the keeper sees its end when this process ends, however it ends.
    // outcome: the keeper writes the exit status, once everything is done.
    int life[2], outcome[2];
    if (pipe2(life, O_CLOEXEC) != 0 || pipe2(outcome, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t middle = fork();
    if (middle < 0) {
        std::perror("fork");
        return 1;
    }
    if (middle == 0) {
        // The keeper leaves ctest's tree: the middle process ends at once.
        setsid();
        if (fork() == 0) {
            close(life[1]);
            close(outcome[0]);
            const int result = keeper(life[0], argv + 1);
            const unsigned char byte = static_cast<unsigned char>(result);
            ssize_t ignored = write(outcome[1], &byte, 1);
            (void)ignored;
            _exit(result);
        }
        _exit(0);
    }
    close(life[0]);
    close(outcome[1]);
    keeper_life = life[1];
    waitpid(middle, nullptr, 0);
    struct sigaction stop {};
    stop.sa_handler = tell_keeper_to_stop;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &stop, nullptr);
    }
    unsigned char byte = 0;
    ssize_t n;
    while ((n = read(outcome[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? byte : 1;
}
