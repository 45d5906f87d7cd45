// The operating system under the console: whether standard input and output
// are the console, bytes to redirected standard output, the break-checking
// setting, and the end of the program.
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
    // Switches break checking off for the run (Ctrl+C and Ctrl+Break become keys).
    virtual void break_checking_off() = 0;
    // Gives back the break-checking setting and everything else taken at start.
    virtual void restore() = 0;
    // Ends the program with `status`; everything the platform took is given back first.
    [[noreturn]] virtual void exit(int status) = 0;
};

}  // namespace linegate
