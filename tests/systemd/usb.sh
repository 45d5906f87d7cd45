# shellcheck shell=bash
# The USB serial adapter of the systemd guest, sourced by run_guest.sh: QEMU's
# usb-serial (an FTDI FT232 with a fixed serial number) on a qemu-xhci
# controller, its chardev on the same host pty as ttyS1 (the guest uses one
# at a time); and the checks of the units run by udev's names for it
# (guest/usb.sh).
USB_SERIAL=LG26MODEM
# shellcheck disable=SC2034 # the emulator's devices, for run_guest.sh
usb_devices=(-device "qemu-xhci,id=xhci" -chardev "serial,path=@MODEM_PTY@,id=usb"
    -device "usb-serial,id=modem,bus=xhci.0,chardev=usb,serial=$USB_SERIAL")
# The kinds of udev name the units are run by: by-id, made of the serial
# number (no colon in it), and by-path, made of the place on the bus, with
# colons (pci-0000:00:03.0-usb-0:1:1.0-port0).
USB_KINDS=(by-id by-path)

usb_checks() {
    expect "USB: the adapter's modules, loaded by udev" "$(facts modules usb)" \
        "ftdi_sio usb_common usbcore usbserial xhci_hcd xhci_pci "
    # The serial number makes the by-id name, with no colon in it.
    expect "USB: udev's by-id name" "$(facts usb-name by-id)" \
        "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_$USB_SERIAL-if00-port0"
    local by_path kind
    by_path=$(facts usb-name by-path)
    if [[ $by_path =~ ^/dev/serial/by-path/pci-0000:00:[0-9a-f]{2}\.[0-7]-usb-0:1:1\.0-port0$ ]]; then
        pass "USB: udev's by-path name: $by_path"
    else
        fail "USB: udev's by-path name: '$by_path'"$'\n'"$(facts links usb)"
    fi
    for kind in "${USB_KINDS[@]}"; do
        sent "usb-$kind-busy" "$ATH1" "Offhook command sent."
        sent "usb-$kind-release" "$ATH0" "Onhook command sent."
    done
}
