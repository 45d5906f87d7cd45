# shellcheck shell=dash
# Sourced in the guests of the tests that boot QEMU (tests/vm's busybox
# /init, tests/systemd's scenario), which print what they see as "@@KIND NAME
# value" lines on the console for the host to judge (see guest.sh there). A
# POSIX shell's with "local": busybox's runs it too. PORT is the UART that the host's pty
# plays the modem for, ttyS1.

fact() {
    local kind="$1" name="$2"
    shift 2
    echo "@@$kind $name $*"
}
# dump KIND NAME: standard input's lines as facts, carriage returns left out.
dump() { tr -d '\r' | while IFS= read -r line; do echo "@@$1 $2 $line"; done; }

# The modem lines of ttyS1 as the UART shows them, e.g. "RTS|DTR|DSR|CD"
# (the last word of its line in /proc/tty/driver/serial).
port_lines() { sed -n 's/^1: .* \([A-Z|]*\)$/\1/p' /proc/tty/driver/serial; }

# want WORDS: asks the host to make the modem's lines WORDS (among "CD DSR CTS
# RI"), then waits (ten seconds at most) until the UART shows carrier detect
# as asked; "@@error lines ..." when it never does. The UART's modem status is
# brought up to date when the port's modem control changes, so each look opens
# and closes the port with HUPCL set, which drops and raises DTR.
want() {
    local want_cd=no want_tries=0
    case " $* " in *" CD "*) want_cd=yes ;; esac
    echo "@@want lines $*"
    while [ $want_tries -lt 100 ]; do
        stty -F "$PORT" hupcl
        case "$(port_lines)" in
            *CD*) [ $want_cd = yes ] && return 0 ;;
            *) [ $want_cd = no ] && return 0 ;;
        esac
        sleep 0.1
        want_tries=$((want_tries + 1))
    done
    fact error lines "carrier detect never became $want_cd"
}
