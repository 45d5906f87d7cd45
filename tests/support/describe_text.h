// A test text for failure messages: quoted, with its tabs, carriage returns,
// line feeds and NULs spelled out.
#pragma once

#include <string>

namespace linegate::fakes {

inline std::string describe(const std::string& text) {
    std::string shown;
    for (char c : text) {
        switch (c) {
            case '\t':
                shown += "<tab>";
                break;
            case '\r':
                shown += "<cr>";
                break;
            case '\n':
                shown += "<lf>";
                break;
            case '\0':
                shown += "<nul>";
                break;
            default:
                shown += c;
        }
    }
    return "'" + shown + "'";
}

}  // namespace linegate::fakes
