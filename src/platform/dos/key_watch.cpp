/*
 * Swaps the INT 09h vector for a handler and reads the press flag that both sides share.
 */
#include "platform/dos/key_watch.h"

#include <cstdint>

// Defined beside the handler in interrupt_handlers.S.
extern "C" {
void key_watch_handler();
extern volatile std::uint8_t key_watch_pressed;
extern linegate::dos_platform::FarAddress key_watch_previous;
}

namespace linegate::dos_platform {
namespace {
constexpr std::uint8_t KEYBOARD_INTERRUPT = 0x09;
}

void KeyWatch::install() {
    // A second install would save our own handler as the previous one, and remove could no longer
    // restore the original.
    if (installed_) {
        return;
    }
    // Saved before the vector changes, because a key may arrive as soon as the handler is in
    // place.
    key_watch_previous = get_interrupt_vector(KEYBOARD_INTERRUPT);
    key_watch_pressed = 0;
    set_interrupt_vector(KEYBOARD_INTERRUPT, own_address(key_watch_handler));
    installed_ = true;
}

void KeyWatch::remove() {
    if (!installed_) {
        return;
    }
    set_interrupt_vector(KEYBOARD_INTERRUPT, key_watch_previous);
    installed_ = false;
}

void KeyWatch::arm() {
    key_watch_pressed = 0;
}

bool KeyWatch::pressed() const {
    return key_watch_pressed != 0;
}

}  // namespace linegate::dos_platform
