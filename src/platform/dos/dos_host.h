// The operating system under the console on DOS: device information of
// standard input and output, bytes to standard output, break checking and
// Ctrl+C, and the end of the program with a status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/host.h"
#include "platform/dos/interrupt_vector.h"
#include "platform/dos/key_watch.h"

namespace linegate::dos_platform {

class DosHost final : public Host {
  public:
    // `key_watch` is restored with everything else at the end.
    explicit DosHost(KeyWatch& key_watch) : key_watch_(key_watch) {}

    bool input_redirected() override;
    bool output_redirected() override;
    void write_output(const std::uint8_t* bytes, std::size_t count) override;
    // Remembers the break-checking setting and the Ctrl+C handler, switches break
    // checking off and lets Ctrl+C/Ctrl+Break pass without ending the program.
    void take_console() override;
    void release_console() override;
    [[noreturn]] void exit(int status) override;

  private:
    KeyWatch& key_watch_;
    bool break_taken_ = false;
    std::uint8_t break_setting_ = 0;
    FarAddress previous_break_handler_{};
};

}  // namespace linegate::dos_platform
