// The ending signals: everything registered for restoring is restored,
// also when an ending signal (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, the
// real-time signals, ...) comes while the cleanups run, and the process then
// dies of the signal. Every signal of the system is sorted into those
// that end the program this way, those it ignores and those left alone. Each
// case runs in a child process of its own.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/host/linux_host.h"
#include "platform/linux/ports/driver_stack.h"
#include "platform/linux/process/cleanup.h"
#include "platform/linux/process/ending_signals.h"
#include "support/temp_files.h"

namespace linegate::linux_platform {
namespace {

constexpr char RESTORED[] = "the first entry was restored\n";

void restore_first(void*) {
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, RESTORED, sizeof RESTORED - 1);
}

// Stands in for a signal that arrives while the entries run.
void signal_arrives(void* signal_number) {
    raise(*static_cast<int*>(signal_number));
}

struct SignalCleanupCase {
    const char* name;
    int ending_signal;  // 0: the program ends normally, with status 0
    int arriving_signal;
    int dies_of;
};

class CleanupsOnSignal : public testing::TestWithParam<SignalCleanupCase> {};

TEST_P(CleanupsOnSignal, EverythingIsRestoredAndTheProcessDiesOfTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SignalCleanupCase c = GetParam();
    auto run = [&c] {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        install_signal_handlers();
        static int arriving = c.arriving_signal;
        register_cleanup(restore_first, nullptr);  // runs last
        register_cleanup(signal_arrives, &arriving);
        LinuxHost host(-1, -1);
        if (c.ending_signal != 0) {
            raise(c.ending_signal);
        }
        host.exit(0);
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(c.dies_of), RESTORED);
}

INSTANTIATE_TEST_SUITE_P(
    SignalsWhileRestoring, CleanupsOnSignal,
    testing::Values(SignalCleanupCase{"TermDuringNormalEnd", 0, SIGTERM, SIGTERM},
                    SignalCleanupCase{"HupDuringNormalEnd", 0, SIGHUP, SIGHUP},
                    SignalCleanupCase{"QuitDuringNormalEnd", 0, SIGQUIT, SIGQUIT},
                    SignalCleanupCase{"Usr1DuringNormalEnd", 0, SIGUSR1, SIGUSR1},
                    SignalCleanupCase{"AlrmDuringNormalEnd", 0, SIGALRM, SIGALRM},
                    SignalCleanupCase{"IoDuringNormalEnd", 0, SIGIO, SIGIO},
                    SignalCleanupCase{"HupDuringEndByTerm", SIGTERM, SIGHUP, SIGTERM},
                    SignalCleanupCase{"TermDuringEndByQuit", SIGQUIT, SIGTERM, SIGQUIT},
                    SignalCleanupCase{"Usr2DuringEndByXcpu", SIGXCPU, SIGUSR2, SIGXCPU},
                    SignalCleanupCase{"ProfDuringEndByVtalrm", SIGVTALRM, SIGPROF, SIGVTALRM}),
    [](const testing::TestParamInfo<SignalCleanupCase>& info) {
        return std::string(info.param.name);
    });

// The real-time signals are numbers, not constants: they arrive by ending
// while the list runs, as the other ones do.
TEST(CleanupsOnRealTimeSignal, ARealTimeSignalDuringTheNormalEndWaitsForTheCleanups) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        install_signal_handlers();
        static int arriving = SIGRTMAX;
        register_cleanup(restore_first, nullptr);
        register_cleanup(signal_arrives, &arriving);
        LinuxHost host(-1, -1);
        host.exit(0);
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGRTMAX), RESTORED);
}

// What the program does with a signal sent to it from elsewhere.
enum class Disposition { ends_after_cleanups, ignored, left_alone };

struct SignalCase {
    int number;
    Disposition disposition;
};

std::string signal_name(int number) {
    if (number >= SIGRTMIN && number <= SIGRTMAX) {
        return number == SIGRTMIN ? "RTMIN" : "RTMINplus" + std::to_string(number - SIGRTMIN);
    }
    const char* name = sigabbrev_np(number);
    return name != nullptr ? name : "SIG" + std::to_string(number);
}

// Every signal number of the system; those not named below are left alone.
std::vector<SignalCase> all_signals() {
    const int ending[] = {SIGHUP,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                          SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
    const int ignored[] = {SIGINT, SIGPIPE, SIGXFSZ};
    std::vector<SignalCase> cases;
    for (int number = 1; number <= SIGRTMAX; ++number) {
        if (number > SIGSYS && number < SIGRTMIN) {
            continue;  // kept by the C library for itself
        }
        Disposition disposition = Disposition::left_alone;
        for (int e : ending) {
            disposition = e == number ? Disposition::ends_after_cleanups : disposition;
        }
        for (int i : ignored) {
            disposition = i == number ? Disposition::ignored : disposition;
        }
        if (number >= SIGRTMIN) {
            disposition = Disposition::ends_after_cleanups;
        }
        cases.push_back({number, disposition});
    }
    return cases;
}

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << "signal " << c.number;
}

class EverySignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EverySignal, IsSortedAsExpected) {
    const SignalCase c = GetParam();
    EXPECT_EQ(is_ending_signal(c.number), c.disposition == Disposition::ends_after_cleanups);
    sigset_t ending = ending_signals();
    EXPECT_EQ(sigismember(&ending, c.number) == 1,
              c.disposition == Disposition::ends_after_cleanups);
}

// Sent while the program runs, an ending signal runs the cleanups and the
// process dies of it; an ignored one changes nothing; the others keep the
// disposition the process had.
TEST_P(EverySignal, SentFromElsewhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SignalCase c = GetParam();
    auto run = [&c] {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction before {};
        sigaction(c.number, nullptr, &before);
        install_signal_handlers();
        register_cleanup(restore_first, nullptr);
        struct sigaction after {};
        sigaction(c.number, nullptr, &after);
        if (c.disposition == Disposition::left_alone) {
            // Only its disposition is looked at: many of these stop the
            // process or dump core (a sanitizer may have its own handler).
            std::_Exit(after.sa_handler == before.sa_handler ? 3 : 4);
        }
        kill(getpid(), c.number);
        std::_Exit(5);
    };
    switch (c.disposition) {
        case Disposition::ends_after_cleanups:
            EXPECT_EXIT(run(), testing::KilledBySignal(c.number), RESTORED);
            break;
        case Disposition::ignored:
            EXPECT_EXIT(run(), testing::ExitedWithCode(5), "");
            break;
        case Disposition::left_alone:
            EXPECT_EXIT(run(), testing::ExitedWithCode(3), "");
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EverySignal, testing::ValuesIn(all_signals()),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return signal_name(info.param.number);
                         });

// The hold: an ending signal sent while it lives is delivered when it ends.
TEST(SignalGuard, HoldsEveryEndingSignalUntilReleased) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        install_signal_handlers();
        register_cleanup(restore_first, nullptr);
        SignalGuard held;
        for (int number = 1; number <= SIGRTMAX; ++number) {
            if (is_ending_signal(number)) {
                kill(getpid(), number);
            }
        }
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, "still here\n", 11);
        held.release();
        std::_Exit(6);
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGHUP), "still here\n" + std::string(RESTORED));
}

// A modem command goes out whole or not at all: the drivers hold the ending
// signals from its begin to its end, with the trace in front of them or not.
class CommandHold : public testing::TestWithParam<bool> {};

TEST_P(CommandHold, AnEndingSignalDuringACommandWaitsForItsEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fakes::TempDir dir("linegate-command-hold");
    const std::string trace = dir / "trace";
    const bool traced = GetParam();
    auto run = [&dir, &trace, traced] {
        install_signal_handlers();
        register_cleanup(restore_first, nullptr);
        DriverStack drivers({.ports = "simulated", .trace = traced ? trace.c_str() : nullptr});
        // The death test's child runs the test again from its start, folder
        // and all, and ends by the signal, past any destructor: it removes
        // its own folder here, the trace (if open) staying open unlinked.
        unlink(trace.c_str());
        rmdir(dir.path().c_str());
        FossilDriver& driver = drivers.driver();
        driver.initialise(0, 0);
        driver.begin_command();
        kill(getpid(), SIGUSR1);
        kill(getpid(), SIGRTMIN + 2);
        driver.transmit(0, 'A');
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, "whole\n", 6);
        driver.end_command();
        std::_Exit(6);
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGUSR1), "whole\n" + std::string(RESTORED));
}

INSTANTIATE_TEST_SUITE_P(Drivers, CommandHold, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Traced" : "Untraced");
                         });

// Drivers that connect and close again and again, as a test process's do,
// never fill the fixed list: what is removed last in, first out frees its
// place; an entry still held keeps its own.
TEST(Cleanups, RemovedEntriesFreeTheirPlaces) {
    const int held = register_cleanup(restore_first, nullptr);
    ASSERT_GE(held, 0);
    for (int i = 0; i < 1000; ++i) {
        const int first = register_cleanup(restore_first, nullptr);
        const int second = register_cleanup(restore_first, nullptr);
        ASSERT_GE(first, 0) << i;
        ASSERT_GE(second, 0) << i;
        unregister_cleanup(second);
        unregister_cleanup(first);
    }
    // Removed out of order, the places come free once the later one goes too.
    const int a = register_cleanup(restore_first, nullptr);
    const int b = register_cleanup(restore_first, nullptr);
    unregister_cleanup(a);
    EXPECT_EQ(register_cleanup(restore_first, nullptr), b + 1);
    unregister_cleanup(b + 1);
    unregister_cleanup(b);
    EXPECT_EQ(register_cleanup(restore_first, nullptr), a);
    unregister_cleanup(a);
    unregister_cleanup(held);
}

}  // namespace
}  // namespace linegate::linux_platform
