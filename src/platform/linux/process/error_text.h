// A system error number as the notes and the reason lines give it: the C
// library's text for it ("Permission denied").
#pragma once

#include <string>

namespace linegate::linux_platform {

std::string error_text(int error);

}  // namespace linegate::linux_platform
