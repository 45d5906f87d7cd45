/*
 * Each driver call becomes one INT 14h: a method picks the function and its byte argument,
 * call_driver loads the registers and hands AX back. Nothing is remembered between calls, so the
 * port goes into DX every time.
 */
#include "platform/dos/fossil_interrupt.h"

#include "modem/driver_function.h"
#include "platform/dos/registers.h"

namespace linegate::dos_platform {
namespace {

// Only initialise passes its own bx; the other calls send zero. What the driver leaves in
// registers other than AX is dropped with r.
std::uint16_t call_driver(DriverFunction function, std::uint8_t al, std::uint16_t port,
                          std::uint16_t bx = 0) {
    Registers r;
    // The function number fills AH: number 4 with al 1 would make AX 0401h.
    r.ax = make_word(function_number(function), al);
    r.bx = bx;
    r.dx = port;
    interrupt<0x14>(r);
    return r.ax;
}

}  // namespace

std::uint16_t FossilInterrupt::initialise(std::uint16_t port, std::uint16_t bx) {
    return call_driver(DriverFunction::initialise, 0, port, bx);
}

std::uint16_t FossilInterrupt::set_line_parameters(std::uint16_t port, std::uint8_t parameters) {
    return call_driver(DriverFunction::set_line_parameters, parameters, port);
}

void FossilInterrupt::set_flow_control(std::uint16_t port, std::uint8_t mask) {
    call_driver(DriverFunction::set_flow_control, mask, port);
}

std::uint16_t FossilInterrupt::status(std::uint16_t port) {
    return call_driver(DriverFunction::status, 0, port);
}

void FossilInterrupt::set_dtr(std::uint16_t port, std::uint8_t on) {
    call_driver(DriverFunction::set_dtr, on, port);
}

std::uint16_t FossilInterrupt::transmit(std::uint16_t port, std::uint8_t character) {
    return call_driver(DriverFunction::transmit, character, port);
}

void FossilInterrupt::purge_input(std::uint16_t port) {
    call_driver(DriverFunction::purge_input, 0, port);
}

void FossilInterrupt::deinitialise(std::uint16_t port) {
    call_driver(DriverFunction::deinitialise, 0, port);
}

}  // namespace linegate::dos_platform
