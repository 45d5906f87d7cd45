/*
 * Collects what a driver has to tell about its port. Events go out as notes at once when a sink is
 * set, and are kept in fields for the end of the run. Transmitted characters gather in command_,
 * which the purge later pairs with the bytes it found waiting.
 */
#include "platform/linux/driver/port_driver.h"

#include <utility>

namespace linegate::linux_platform {

PortDriver::PortDriver(std::string name, NoteSink* notes) : name_(std::move(name)), notes_(notes) {}

void PortDriver::note(const std::string& text) {
    if (notes_ != nullptr) {
        notes_->note(name_ + ": " + text);
    }
}

void PortDriver::set_refusal(std::string reason) {
    refusal_ = std::move(reason);
}

std::uint16_t PortDriver::refuse(const std::string& reason) {
    // A port refused at initialise was not used: what the look for its other
    // users could not see does not matter to the run.
    blind_spot_.clear();
    set_refusal(reason);
    note(reason);
    return NOT_SERVED;
}

void PortDriver::command_sent(std::uint8_t character) {
    // Characters past the limit are ignored, so a long command keeps its first 64.
    if (command_.size() < COMMAND_LIMIT) {
        command_.push_back(static_cast<char>(character));
    }
}

void PortDriver::answer_taken(std::string_view bytes, std::size_t dropped) {
    if (command_.empty()) {
        return;  // no command went out: nothing to answer
    }
    answer_.taken = true;
    std::string_view command = command_;
    // "ATH1\r" is kept as "ATH1"; the loop also takes a CR LF pair.
    while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) {
        command.remove_suffix(1);
    }
    answer_.command = command;
    // Adds both losses: 600 bytes with 10 already dropped give 10 + 88 = 98. The size test keeps
    // the unsigned subtraction from wrapping.
    answer_.dropped = dropped + (bytes.size() > ANSWER_LIMIT ? bytes.size() - ANSWER_LIMIT : 0);
    answer_.bytes = bytes.substr(0, ANSWER_LIMIT);
    if (answer_.bytes.empty()) {
        note("the modem answered nothing");
        return;
    }
    std::string text = "the modem answered \"" + answer_.bytes + "\"";
    if (answer_.dropped > 0) {
        text += " and " + std::to_string(answer_.dropped) + " more bytes, dropped";
    }
    note(text);
}

void PortDriver::dsr_low() {
    dsr_low_ = true;
    note("DSR is low: the modem may be off or not connected");
}

}  // namespace linegate::linux_platform
