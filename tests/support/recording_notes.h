// A note sink for unit tests that keeps every note the drivers make, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/driver/note_sink.h"

namespace linegate::fakes {

class RecordingNotes : public linux_platform::NoteSink {
  public:
    void note(std::string_view text) override { notes.emplace_back(text); }
    // True when some note holds `part`.
    bool has(std::string_view part) const {
        for (const std::string& n : notes) {
            if (n.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Every note, one a line, for failure messages.
    std::string all() const {
        std::string joined;
        for (const std::string& n : notes) {
            joined += n + "\n";
        }
        return joined;
    }
    std::vector<std::string> notes;
};

}  // namespace linegate::fakes
