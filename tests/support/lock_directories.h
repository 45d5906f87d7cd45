// The fixture of the tests that make lock files: two lock directories, as
// /run/lock and /var/lock stand on a system, in a temporary directory of
// their own that goes with everything in it.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_files.h"

namespace linegate::fakes {

struct LockDirectories : ::testing::Test {
    LockDirectories() {
        mkdir(first.c_str(), 0755);
        mkdir(second.c_str(), 0755);
    }
    TempDir dir;
    std::string first = dir / "run-lock";
    std::string second = dir / "var-lock";
};

}  // namespace linegate::fakes
