#include "platform/dos/fossil_interrupt.h"

#include "platform/dos/registers.h"

namespace linegate::dos_platform {
namespace {

std::uint16_t call_driver(std::uint8_t function, std::uint8_t al, std::uint16_t port,
                          std::uint16_t bx = 0) {
    Registers r;
    r.ax = make_word(function, al);
    r.bx = bx;
    r.dx = port;
    interrupt<0x14>(r);
    return r.ax;
}

}  // namespace

std::uint16_t FossilInterrupt::initialise(std::uint16_t port, std::uint16_t bx) {
    return call_driver(0x04, 0, port, bx);
}

std::uint16_t FossilInterrupt::set_line_parameters(std::uint16_t port, std::uint8_t parameters) {
    return call_driver(0x00, parameters, port);
}

void FossilInterrupt::set_flow_control(std::uint16_t port, std::uint8_t mask) {
    call_driver(0x0F, mask, port);
}

std::uint16_t FossilInterrupt::status(std::uint16_t port) {
    return call_driver(0x03, 0, port);
}

void FossilInterrupt::set_dtr(std::uint16_t port, std::uint8_t on) {
    call_driver(0x06, on, port);
}

std::uint16_t FossilInterrupt::transmit(std::uint16_t port, std::uint8_t character) {
    return call_driver(0x01, character, port);
}

void FossilInterrupt::purge_input(std::uint16_t port) {
    call_driver(0x0A, 0, port);
}

void FossilInterrupt::deinitialise(std::uint16_t port) {
    call_driver(0x05, 0, port);
}

}  // namespace linegate::dos_platform
