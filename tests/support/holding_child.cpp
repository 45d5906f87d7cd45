/*
 * Runs a child process in step with the test through two pipes. The first brings back one byte,
 * 'y' or 'n', for which the constructor waits; the second carries no data, and closing it lets the
 * child go.
 */
#include "support/holding_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace linegate::fakes {

HoldingChild::HoldingChild(const std::function<bool()>& take) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0) {
        return;
    }
    if (pipe(release) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // If the child kept this write end, its read below would never see end of file and release
        // would wait for ever.
        close(release[1]);
        char c = take() ? 'y' : 'n';
        [[maybe_unused]] const ssize_t written = write(ready[1], &c, 1);
        while (read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    // With the parent's copy closed, a child that dies before answering gives end of file here
    // instead of a hang.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    ssize_t n;
    while ((n = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    holding_ = pid_ > 0 && n == 1 && c == 'y';
}

HoldingChild::~HoldingChild() {
    release();
}

void HoldingChild::release() {
    if (release_ >= 0) {
        close(release_);
        release_ = -1;
    }
    // A second release, as from the destructor, must not wait again.
    if (pid_ > 0 && !reaped_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    holding_ = false;
}

pid_t gone_pid() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

}  // namespace linegate::fakes
