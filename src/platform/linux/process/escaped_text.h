// Text from outside the program (device paths from LINEGATE_PORTS, file
// names) made safe to write to a terminal: control bytes come out as \xHH.
#pragma once

#include <string>
#include <string_view>

namespace linegate::linux_platform {

// `text` with every control byte (C0, DEL, and the C1 controls U+0080 to
// U+009F) and every byte that is not part of valid UTF-8 written as \xHH, and
// the backslash doubled; all else unchanged.
std::string escaped_text(std::string_view text);

}  // namespace linegate::linux_platform
