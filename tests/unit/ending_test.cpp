// The end of the process: everything registered for giving back is given
// back, also when an ending signal (SIGTERM, SIGHUP, SIGQUIT) comes while it
// is being given back, and the process then dies of the signal. Each case
// runs in a child process of its own.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/linux/cleanup.h"
#include "platform/linux/linux_host.h"

namespace linegate::linux_platform {
namespace {

constexpr char GIVEN_BACK[] = "the first entry was given back\n";

void give_back_first(void*) {
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, GIVEN_BACK, sizeof GIVEN_BACK - 1);
}

// Stands in for a signal that arrives while the entries run.
void signal_arrives(void* signal_number) {
    raise(*static_cast<int*>(signal_number));
}

struct EndingCase {
    const char* name;
    int ending_signal;  // 0: the program ends normally, with status 0
    int arriving_signal;
    int dies_of;
};

class Ending : public testing::TestWithParam<EndingCase> {};

TEST_P(Ending, EverythingIsGivenBackAndTheProcessDiesOfTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const EndingCase c = GetParam();
    auto run = [&c] {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        install_signal_handlers();
        static int arriving = c.arriving_signal;
        register_cleanup(give_back_first, nullptr);  // runs last
        register_cleanup(signal_arrives, &arriving);
        LinuxHost host(-1, -1);
        if (c.ending_signal != 0) {
            raise(c.ending_signal);
        }
        host.exit(0);
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(c.dies_of), GIVEN_BACK);
}

INSTANTIATE_TEST_SUITE_P(
    SignalsWhileGivingBack, Ending,
    testing::Values(EndingCase{"TermDuringNormalEnd", 0, SIGTERM, SIGTERM},
                    EndingCase{"HupDuringNormalEnd", 0, SIGHUP, SIGHUP},
                    EndingCase{"QuitDuringNormalEnd", 0, SIGQUIT, SIGQUIT},
                    EndingCase{"HupDuringEndByTerm", SIGTERM, SIGHUP, SIGTERM},
                    EndingCase{"TermDuringEndByQuit", SIGQUIT, SIGTERM, SIGQUIT}),
    [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linegate::linux_platform
