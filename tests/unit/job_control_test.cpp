// Job control: the order in which the terminal's users give it up and take it
// again, what a continue in the background does, and the real stop and
// continue of a child process (a stop request runs the releases before the
// process stops; the continue runs the retakes; once the program ends, a stop
// is a plain stop).
#include "platform/linux/process/job_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace linegate::linux_platform {
namespace {

struct Recorder {
    std::string log;
    char name;
    static void release(void* context) {
        auto* r = static_cast<Recorder*>(context);
        r->log += std::string("release ") + r->name + ";";
    }
    static void retake(void* context) {
        auto* r = static_cast<Recorder*>(context);
        r->log += std::string("retake ") + r->name + ";";
    }
};

TEST(JobControl, GivenUpInReverseOrderAndTakenAgainInOrder) {
    Recorder first{"", 'a'};
    Recorder second{"", 'b'};
    Recorder gone{"", 'x'};
    const int a = register_terminal_user(Recorder::release, Recorder::retake, &first);
    const int x = register_terminal_user(Recorder::release, Recorder::retake, &gone);
    const int b = register_terminal_user(Recorder::release, Recorder::retake, &second);
    unregister_terminal_user(x);
    const auto both = [&] { return first.log + "|" + second.log; };

    ASSERT_TRUE(terminal_held());
    give_up_terminal();
    EXPECT_FALSE(terminal_held());
    EXPECT_EQ(both(), "release a;|release b;");
    // A second stop request while given up releases nothing again.
    give_up_terminal();
    EXPECT_EQ(both(), "release a;|release b;");

    // Continued in the background: nothing is taken.
    continued(false);
    EXPECT_FALSE(terminal_held());
    EXPECT_EQ(both(), "release a;|release b;");

    continued(true);
    EXPECT_TRUE(terminal_held());
    EXPECT_EQ(both(), "release a;retake a;|release b;retake b;");
    // Continued in the foreground without a stop request first (SIGSTOP): the
    // terminal is taken again all the same, as the shell may have changed it.
    continued(true);
    EXPECT_EQ(both(), "release a;retake a;retake a;|release b;retake b;retake b;");
    // A continue in the background without a stop request lets the terminal go
    // without touching it.
    continued(false);
    EXPECT_FALSE(terminal_held());
    EXPECT_EQ(both(), "release a;retake a;retake a;|release b;retake b;retake b;");
    EXPECT_TRUE(gone.log.empty());

    continued(true);
    unregister_terminal_user(b);
    unregister_terminal_user(a);
}

TEST(JobControl, ContinuationNotesTheStopAndTheContinue) {
    const Continuation before = last_continuation();
    give_up_terminal();
    continued(true);
    const Continuation after = last_continuation();
    EXPECT_EQ(after.count, before.count + 1);
    EXPECT_NE(after.stopped_ns, 0u);
    EXPECT_GE(after.continued_ns, after.stopped_ns);
    // A continue with no stop request before it (SIGSTOP) has no stop time.
    continued(true);
    EXPECT_EQ(last_continuation().stopped_ns, 0u);
}

// In a child of its own process group: SIGTSTP, then SIGCONT. The child's user
// writes "R" when it releases and "T" when it retakes; the child ends with
// status 0 once it has been continued and holds the terminal.
void stop_and_continue_child(bool ending, const char* expected_before, const char* expected_after) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        install_job_control(-1);
        static int out = pipe_fds[1];
        register_terminal_user([](void*) { [[maybe_unused]] auto n = write(out, "R", 1); },
                               [](void*) { [[maybe_unused]] auto n = write(out, "T", 1); },
                               nullptr);
        if (ending) {
            end_job_control();
        }
        // Continues that earlier tests of this process counted are not this one.
        const unsigned before = last_continuation().count;
        [[maybe_unused]] auto n = write(out, "S", 1);
        for (;;) {
            ContinueHeld hold;
            if (last_continuation().count > before) {
                break;
            }
            ppoll(nullptr, 0, nullptr, hold.during_wait());
        }
        const Continuation c = last_continuation();
        _exit(terminal_held() && c.stopped_ns != 0 && c.continued_ns >= c.stopped_ns ? 0 : 1);
    }
    close(pipe_fds[1]);
    char byte = 0;
    ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'S');
    ASSERT_EQ(kill(child, SIGTSTP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child did not stop: status " << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    std::string before;
    // The child is stopped: what it wrote is all there is.
    char buffer[16];
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
        before.assign(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(before, expected_before);
    ASSERT_EQ(kill(child, SIGCONT), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    fcntl(pipe_fds[0], F_SETFL, 0);
    std::string after;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        after.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(after, expected_after);
    close(pipe_fds[0]);
}

TEST(JobControl, StopRequestReleasesBeforeTheStopAndContinueRetakes) {
    stop_and_continue_child(false, "R", "T");
}

TEST(JobControl, OnceTheProgramEndsAStopIsAPlainStop) {
    stop_and_continue_child(true, "", "");
}

}  // namespace
}  // namespace linegate::linux_platform
