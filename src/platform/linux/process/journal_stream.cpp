#include "platform/linux/process/journal_stream.h"

#include <sys/stat.h>

#include <limits>

namespace linegate::linux_platform {
namespace {

// Reads one decimal number from `text` up to the first byte that is not a digit;
// false when there is no digit or the number does not fit.
bool read_number(const char*& text, std::uint64_t& number) {
    constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint64_t>::max();
    if (*text < '0' || *text > '9') {
        return false;
    }
    number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const auto digit = static_cast<std::uint64_t>(*text - '0');
        if (number > (LIMIT - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    return true;
}

}  // namespace

bool names_journal_stream(const char* value, std::uint64_t device, std::uint64_t inode) {
    if (value == nullptr) {
        return false;
    }
    std::uint64_t named_device = 0;
    std::uint64_t named_inode = 0;
    const char* text = value;
    if (!read_number(text, named_device) || *text != ':') {
        return false;
    }
    ++text;
    if (!read_number(text, named_inode) || *text != '\0') {
        return false;
    }
    return named_device == device && named_inode == inode;
}

bool is_journal_stream(const char* value, int fd) {
    if (value == nullptr) {
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    return names_journal_stream(value, static_cast<std::uint64_t>(status.st_dev),
                                static_cast<std::uint64_t>(status.st_ino));
}

}  // namespace linegate::linux_platform
