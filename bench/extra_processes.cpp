/*
 * Forks children that block reading a shared pipe, and counts the processes under /proc. Nothing
 * is ever written to the pipe: closing its last write end gives the blocked reads end-of-file,
 * which releases the children together. The runner keeps that end in release_ and the child pids
 * in pids_, so end() can let go and then reap.
 */
#include "extra_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace linegate::bench {
namespace {

// In the child: only the pipe's read end and `descriptors - 1` more (on
// /dev/null) stay open; then it waits for the pipe to close.
[[noreturn]] void idle(int from_parent, int descriptors, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(0);  // the runner ended before the line above
    }
    // The inherited write end must go too: O_CLOEXEC acts only on exec, and a copy left open here
    // would hold off end-of-file.
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd != from_parent) {
            close(fd);
        }
    }
    // Counts from 1 because the pipe is the first descriptor: 5 asks for 4 opens.
    for (int i = 1; i < descriptors; ++i) {
        if (open("/dev/null", O_RDONLY) < 0) {
            _exit(1);
        }
    }
    char byte = 0;
    while (read(from_parent, &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

}  // namespace

bool ExtraProcesses::start(int count, int descriptors, std::string& error) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    release_ = pipe_fds[1];
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            idle(pipe_fds[0], descriptors, parent);
        }
        if (pid < 0) {
            error =
                "fork, after " + std::to_string(i) + " extra processes: " + std::strerror(errno);
            close(pipe_fds[0]);
            end();
            return false;
        }
        pids_.push_back(pid);
    }
    close(pipe_fds[0]);
    return true;
}

ExtraProcesses::~ExtraProcesses() {
    end();
}

void ExtraProcesses::end() {
    if (release_ >= 0) {
        // Must precede the waits, which would otherwise block on children still reading.
        close(release_);
        release_ = -1;
    }
    for (pid_t pid : pids_) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pids_.clear();
}

int process_count() {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(proc)) {
        // Pids have no leading zero, so the first character suffices: "17" counts, "self" does
        // not.
        count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9' ? 1 : 0;
    }
    closedir(proc);
    return count;
}

}  // namespace linegate::bench
