// Idle processes for the rows that measure the program on a busier machine:
// each holds a given number of descriptors and sleeps in a read until it is
// let go. They end with the runner on every way out: their read returns when
// the runner's end of their pipe closes (at its exit, whatever ends it), and
// the kernel kills them when the runner dies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace linegate::bench {

class ExtraProcesses {
  public:
    // Starts `count` processes of `descriptors` descriptors each (at least
    // one: their pipe); false, with what failed in `error`, when not all
    // could be made (those made are ended).
    bool start(int count, int descriptors, std::string& error);
    ~ExtraProcesses();
    // Lets them go and reaps them.
    void end();
    int count() const { return static_cast<int>(pids_.size()); }

  private:
    std::vector<pid_t> pids_;
    int release_ = -1;  // the write end of their pipe
};

// The processes the machine runs now (the numbered entries of /proc).
int process_count();

}  // namespace linegate::bench
