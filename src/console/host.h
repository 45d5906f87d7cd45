// The operating system under the console: whether standard input and output
// are the console, bytes to redirected standard output, taking the console for
// the run (the break-checking setting, the terminal mode), and the end of the
// program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace linegate {

class Host {
  public:
    virtual ~Host() = default;
    virtual bool input_redirected() = 0;
    virtual bool output_redirected() = 0;
    // Writes bytes to standard output as they are; write errors are ignored.
    virtual void write_output(const std::uint8_t* bytes, std::size_t count) = 0;
    // Takes the console for the run, so that Ctrl+C and Ctrl+Break become keys: on DOS
    // break checking goes off, a terminal goes into raw mode.
    virtual void take_console() = 0;
    // Restores what take_console changed and everything else taken at start.
    virtual void release_console() = 0;
    // Ends the program with `status`; everything the platform took is restored first.
    [[noreturn]] virtual void exit(int status) = 0;
};

}  // namespace linegate
