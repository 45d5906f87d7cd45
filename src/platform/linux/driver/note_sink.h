// Where the drivers tell why a port is not served or what happened to a
// device: one line of text per note, without the line end.
#pragma once

#include <string_view>

namespace linegate::linux_platform {

class NoteSink {
  public:
    virtual ~NoteSink() = default;
    virtual void note(std::string_view text) = 0;
};

}  // namespace linegate::linux_platform
