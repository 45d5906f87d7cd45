// A folder laid out as /proc is for the code that looks for the processes
// that have a device open: <pid>/fd/<n> links naming what each descriptor
// has open, <pid>/status with the process's parent and its PIDs in its
// namespaces, <pid>/comm with its command name, <pid>/stat with its
// controlling terminal, <pid>/fdinfo/<n> for a pty master's descriptor, and
// self/mountinfo.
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

    // Process `pid` (command `name`, which may hold parentheses and spaces)
    // has the terminal numbered `tty_nr` in the kernel's encoding as its
    // controlling terminal (0: none), as its stat file says.
    void terminal(pid_t pid, const std::string& name, unsigned long tty_nr) {
        add(pid);
        const std::string id = std::to_string(pid);
        write_file(dir_ / (id + "/stat"), id + " (" + name + ") S 1 " + id + " " + id + " " +
                                              std::to_string(tty_nr) +
                                              " -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0\n");
    }

    // Process `pid` has descriptor `fd` open on the master of the pty numbered `index`.
    void pty_master(pid_t pid, int fd, long index) {
        open_file(pid, fd, "/dev/ptmx");
        mkdir((dir_ / (std::to_string(pid) + "/fdinfo")).c_str(), 0755);
        write_file(dir_ / (std::to_string(pid) + "/fdinfo/" + std::to_string(fd)),
                   "pos:\t0\nflags:\t02100002\nmnt_id:\t28\nino:\t85\ntty-index:\t" +
                       std::to_string(index) + "\n");
    }

    // The mount table that self/mountinfo gives.
    void mount_table(const std::string& text) {
        mkdir((dir_ / "self").c_str(), 0755);
        write_file(dir_ / "self/mountinfo", text);
    }

  private:
    void add(pid_t pid) { mkdir((dir_ / std::to_string(pid)).c_str(), 0755); }

    TempDir dir_;
};

}  // namespace linegate::fakes
