// The fuzz harnesses' one way to report a broken rule: the rule and where it
// was checked on standard error, then an abort that libFuzzer records as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace linegate::fuzz {

[[noreturn]] inline void rule_broken(const char* rule, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, rule);
    std::abort();
}

}  // namespace linegate::fuzz

#define FUZZ_CHECK(condition)           \
    ((condition) ? static_cast<void>(0) \
                 : ::linegate::fuzz::rule_broken(#condition, __FILE__, __LINE__))
