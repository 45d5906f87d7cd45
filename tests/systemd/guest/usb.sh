# shellcheck shell=bash
# The units on a USB serial adapter by the names udev gives it, sourced by
# scenario.sh (which defines run and fact): the host's QEMU shows an FTDI
# device with a fixed serial number on an xHCI controller, udev loads xhci-pci
# and ftdi_sio for it and names /dev/ttyUSB0 under /dev/serial/by-id/ (by the
# serial number) and /dev/serial/by-path/ (by its place on the bus).
# usb_runs busies out and releases the line by each name, with LINEGATE_PORTS
# set to it in /etc/default/linegate, which it restores after.
USB_PORT=/dev/ttyUSB0

# usb_name KIND: the link under /dev/serial/KIND/ to the adapter's port (the
# first, by name, of those without a USB revision in it).
usb_name() {
    local link
    for link in /dev/serial/"$1"/*; do
        [[ $link == *-usbv[0-9]-* ]] && continue
        if [[ -L $link && $(readlink -f "$link") == "$USB_PORT" ]]; then
            echo "$link"
            return
        fi
    done
}

usb_runs() {
    local tries=0 kind name port=$PORT lock=$LOCK
    # udev's links come when the adapter's driver has bound (30 s at most).
    udevadm settle --timeout=30
    while [[ $tries -lt 300 && ( -z $(usb_name by-id) || -z $(usb_name by-path) ) ]]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    find /dev/serial -type l -printf '%p -> %l\n' 2>&1 | sort | dump links usb
    fact modules usb "$(cut -d ' ' -f 1 /proc/modules | grep -E '^(usb_common|usbcore|xhci_hcd|xhci_pci|usbserial|ftdi_sio)$' | sort | tr '\n' ' ')"
    cp /etc/default/linegate /root/test/default.saved
    PORT=$USB_PORT
    LOCK=/run/lock/LCK..${USB_PORT#/dev/}
    for kind in by-id by-path; do
        name=$(usb_name $kind)
        fact usb-name $kind "$name"
        [[ -n $name ]] || continue
        cp /root/test/default.saved /etc/default/linegate
        echo "LINEGATE_PORTS=$name" >>/etc/default/linegate
        run "usb-$kind-busy" linegate-busy@1.service
        run "usb-$kind-release" linegate-release@1.service
    done
    cp /root/test/default.saved /etc/default/linegate
    PORT=$port
    LOCK=$lock
    systemctl reset-failed
}
