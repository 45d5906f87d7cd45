#include "platform/linux/ports/driver_kinds.h"

#include <iterator>

#include "platform/linux/network/rfc2217_kind.h"
#include "platform/linux/serial/serial_kind.h"
#include "platform/linux/simulated/simulated_kinds.h"

namespace linegate::linux_platform {
namespace {

// The rows in the order they are tried: the first row that fits is taken, and
// the last, a device path, fits every entry. Each row is its driver's own
// (the prefix or name, the grammar, the factory).
constexpr const DriverKind* DRIVER_KINDS[] = {
    &IDLE_MODEM_KIND,
    &MODEM_WITH_CALL_KIND,
    &RFC2217_KIND,
    &DEVICE_PATH_KIND,
};
constexpr const DriverKind* ANY_PATH = DRIVER_KINDS[std::size(DRIVER_KINDS) - 1];

// Whether `kind` fits the entry `entry` (whole: the entry is known), or the
// start of `list` (the entry's end is not known yet: a whole name must end
// at a colon or the list's end).
bool fits(const DriverKind& kind, std::string_view entry) {
    return kind.whole ? entry == kind.text : entry.substr(0, kind.text.size()) == kind.text;
}
bool fits_start(const DriverKind& kind, std::string_view list) {
    if (!kind.whole) {
        return fits(kind, list);
    }
    return list.substr(0, kind.text.size()) == kind.text &&
           (list.size() == kind.text.size() || list[kind.text.size()] == ':');
}

// Whether an entry begins at the start of `rest`, just after a colon: an
// empty one, an absolute path, or one of a driver kind's prefix.
bool entry_begins(std::string_view rest) {
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') {
        return true;
    }
    for (const DriverKind* kind : DRIVER_KINDS) {
        if (kind != ANY_PATH && fits_start(*kind, rest)) {
            return true;
        }
    }
    return false;
}

// The length of the entry at the start of `list`.
std::size_t entry_length(std::string_view list) {
    if (list.empty() || list.front() == ':') {
        return 0;  // an empty entry
    }
    for (const DriverKind* kind : DRIVER_KINDS) {
        if (fits_start(*kind, list)) {
            return kind->whole ? kind->text.size() : kind->length(list, entry_begins);
        }
    }
    return list.size();  // not reached: the last row fits every entry
}

}  // namespace

std::unique_ptr<PortDriver> make_driver(const DriverPlace& place) {
    for (const DriverKind* kind : DRIVER_KINDS) {
        if (fits(*kind, place.entry)) {
            return kind->make(place);
        }
    }
    return nullptr;
}

std::vector<std::string_view> split_port_list(std::string_view ports) {
    std::vector<std::string_view> entries;
    for (;;) {
        const std::size_t length = entry_length(ports);
        entries.push_back(ports.substr(0, length));
        if (length >= ports.size()) {
            return entries;
        }
        ports.remove_prefix(length + 1);  // the entry and the colon that ends it
    }
}

}  // namespace linegate::linux_platform
