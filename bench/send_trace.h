// The four one-second pauses of the send path as the driver trace shows them:
// DTR low, DTR high before the command, after the command, before the release.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace linegate::bench {

struct SendPauses {
    bool found = false;
    std::string problem;  // why they were not found
    // In the trace's milliseconds: each from the call before the pause to the call
    // after it.
    std::array<long, 4> milliseconds{};
};

// Reads the pauses from the text of a trace of one run of the send path.
SendPauses read_send_pauses(std::string_view trace);

}  // namespace linegate::bench
