// The unit tests' main: GoogleTest's, with one listener more. ctest shows no
// output of a skipped test, so when LINEGATE_SKIP_DIR names a folder, each
// skipped case leaves its name and GTEST_SKIP's message there as a file,
// which ctest's post-test step (tests/ci/skip_reasons.sh) lists after the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class SkipReasons : public ::testing::EmptyTestEventListener {
  public:
    explicit SkipReasons(std::string dir) : dir_(std::move(dir)) {}

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.skipped()) {
            reason_ = result.message();
        }
    }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (info.result() == nullptr || !info.result()->Skipped()) {
            reason_.clear();
            return;
        }
        std::string name = std::string(info.test_suite_name()) + "." + info.name();
        std::string file = name;
        for (char& c : file) {
            if (c == '/') {
                c = '_';
            }
        }
        for (char& c : reason_) {
            if (c == '\n') {
                c = ' ';
            }
        }
        std::ofstream(dir_ + "/" + file)
            << name << ": " << (reason_.empty() ? "(GTEST_SKIP gave no reason)" : reason_) << "\n";
        reason_.clear();
    }

  private:
    std::string dir_;
    std::string reason_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* dir = std::getenv("LINEGATE_SKIP_DIR"); dir != nullptr && *dir != '\0') {
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReasons(dir));
    }
    return RUN_ALL_TESTS();
}
