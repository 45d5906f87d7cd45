/*
 * Measures how much of a colon-separated list is one device path, and builds a serial driver from
 * such an entry.
 */
#include "platform/linux/serial/serial_kind.h"

#include <memory>
#include <string>

#include "platform/linux/serial/lock_directories.h"
#include "platform/linux/serial/serial_driver.h"

namespace linegate::linux_platform {
namespace {

std::unique_ptr<PortDriver> serial_device(const DriverPlace& place) {
    return std::make_unique<SerialDriver>(std::string(place.entry),
                                          lock_directories_from(place.settings.lock_dir.c_str()),
                                          place.notes);
}

// A device path: its colons are its own, but one where the next entry begins.
std::size_t device_path(std::string_view list, EntryBegins begins) {
    for (std::size_t colon = list.find(':'); colon != std::string_view::npos;
         colon = list.find(':', colon + 1)) {
        // In "/dev/ttyS0:/dev/ttyS1" the colon at 10 ends the path if `begins` accepts
        // "/dev/ttyS1"; otherwise the whole list is one path.
        if (begins(list.substr(colon + 1))) {
            return colon;
        }
    }
    return list.size();
}

}  // namespace

// External only through the header's extern declaration; constexpr alone would make it local here.
constexpr DriverKind DEVICE_PATH_KIND = {"", false, device_path, serial_device};

}  // namespace linegate::linux_platform
