/*
 * Puts the driver's name before each note and drops notes when there is no sink; a refusal is
 * stored without the name, then noted.
 */
#include "platform/linux/base/port_driver.h"

#include <utility>

namespace linegate::linux_platform {

PortDriver::PortDriver(std::string name, NoteSink* notes) : name_(std::move(name)), notes_(notes) {}

void PortDriver::note(const std::string& text) {
    if (notes_ != nullptr) {
        notes_->note(name_ + ": " + text);
    }
}

std::uint16_t PortDriver::refuse(const std::string& reason) {
    refusal_ = reason;
    note(reason);
    return NOT_SERVED;
}

}  // namespace linegate::linux_platform
