// A folder laid out as /proc is for the code that looks for the processes
// that have a device open: <pid>/fd/<n> links naming what each descriptor
// has open, <pid>/status with the process's parent and its PIDs in its
// namespaces, and <pid>/comm with its command name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_files.h"

namespace linegate::fakes {

class FakeProc {
  public:
    FakeProc() : dir_("linegate-proc", 0755) {}

    const std::string& path() const { return dir_.path(); }

    // Process `pid` has descriptor `fd` open on `target`.
    void open_file(pid_t pid, int fd, const std::string& target) {
        add(pid);
        mkdir((dir_ / (std::to_string(pid) + "/fd")).c_str(), 0755);
        symlink(target.c_str(),
                (dir_ / (std::to_string(pid) + "/fd/" + std::to_string(fd))).c_str());
    }

    // Process `pid`'s status, with `pids` on its NSpid line (outermost first)
    // and `parent` on its PPid line.
    void namespaces(pid_t pid, const std::vector<pid_t>& pids, pid_t parent = 1) {
        add(pid);
        std::string line = "NSpid:";
        for (pid_t each : pids) {
            line += '\t';
            line += std::to_string(each);
        }
        write_file(dir_ / (std::to_string(pid) + "/status"),
                   "Name:\tcu\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" + std::to_string(pid) +
                       "\nNgid:\t0\nPid:\t" + std::to_string(pid) + "\nPPid:\t" +
                       std::to_string(parent) + "\nTracerPid:\t0\n" + line + "\nNSsid:\t1\n");
    }

    // Process `pid` runs `name`, as its comm file says.
    void command(pid_t pid, const std::string& name) {
        add(pid);
        write_file(dir_ / (std::to_string(pid) + "/comm"), name + "\n");
    }

  private:
    void add(pid_t pid) { mkdir((dir_ / std::to_string(pid)).c_str(), 0755); }

    TempDir dir_;
};

}  // namespace linegate::fakes
