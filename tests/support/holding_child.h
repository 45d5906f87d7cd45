// Another process for the tests that need one to hold something (a lock, a
// device): a child that runs `take`, tells the parent whether that worked, and
// then lives, holding it, until released. It also ends when the test process
// does, and is reaped at the latest when the object ends.
#pragma once

#include <sys/types.h>

#include <functional>

namespace linegate::fakes {

class HoldingChild {
  public:
    // Returns once the child has run `take`.
    explicit HoldingChild(const std::function<bool()>& take = [] { return true; });
    ~HoldingChild();
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    // True when the child runs and `take` succeeded in it.
    bool holding() const { return holding_; }
    // The child's PID (after release, that of a process that has ended).
    pid_t pid() const { return pid_; }
    // Lets the child end and reaps it.
    void release();

  private:
    pid_t pid_ = -1;
    int release_ = -1;  // the child ends when this end is closed
    bool holding_ = false;
    bool reaped_ = false;
};

// The PID of a process that has ended and been reaped.
pid_t gone_pid();

}  // namespace linegate::fakes
