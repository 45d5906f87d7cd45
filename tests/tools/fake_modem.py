#!/usr/bin/env python3
"""A modem's firmware on the master side of a pseudo-terminal, for the tests
of how the program judges the modem's answer to its command.

    fake_modem.py MODE READY_FILE RECORD_FILE

Writes the slave's path to READY_FILE once the line is up, keeps the slave
open (raw, so nothing is echoed by the line itself), appends every byte the
program sends to RECORD_FILE, and answers each command line (ended by CR) as
MODE says. Ends on SIGTERM, or by itself after 60 s.

Modes: verbose-echo (E1 V1), verbose (E0 V1), numeric-echo (E1 V0), numeric
(E0 V0), quiet-echo (E1 Q1), quiet (E0 Q1), error (ERROR for H1, OK for the
rest), numeric-error, reset (the command arrives while the modem is still
resetting after the DTR drop, and is lost), late (the OK comes 1.6 s after the
command, after the program's purge), flood (3000 bytes and then OK), junk
(binary bytes and no result code), ring (an incoming call: RING, no result
code), ring-before (RING waits in the input before the command; then V1 OK).
"""
import os
import select
import signal
import sys
import time
import tty

OK_V1 = b"\r\nOK\r\n"


def answers(mode, command):
    """The (delay in seconds, bytes) the modem sends for COMMAND (no CR)."""
    echo = [(0.0, command + b"\r")]
    off_hook = command.upper().endswith(b"H1")
    table = {
        "verbose-echo": echo + [(0.05, OK_V1)],
        "verbose": [(0.05, OK_V1)],
        "ring-before": [(0.05, OK_V1)],
        "numeric-echo": echo + [(0.05, b"0\r")],
        "numeric": [(0.05, b"0\r")],
        "quiet-echo": echo,
        "quiet": [],
        "error": echo + [(0.05, b"\r\nERROR\r\n" if off_hook else OK_V1)],
        "numeric-error": echo + [(0.05, b"4\r")],
        "reset": [],
        "late": [(1.6, OK_V1)],
        "flood": [(0.0, b"x" * 3000 + OK_V1)],
        "junk": [(0.05, b"\xff\x00\x81\x1b[2J\r\n")],
        "ring": [(0.05, b"\r\nRING\r\n")],
    }
    return table[mode]


def main():
    mode, ready_file, record_file = sys.argv[1:4]
    answers(mode, b"AT")  # an unknown mode fails here, before the line is up
    master, slave = os.openpty()
    tty.setraw(slave)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if mode == "ring-before":
        os.write(master, b"\r\nRING\r\n")
    record = open(record_file, "ab", buffering=0)
    with open(ready_file + ".tmp", "w") as ready:
        ready.write(os.ttyname(slave) + "\n")
    os.rename(ready_file + ".tmp", ready_file)
    deadline = time.monotonic() + 60
    line = b""
    pending = []  # (when, bytes), in order
    while time.monotonic() < deadline:
        timeout = 0.5
        if pending:
            timeout = max(0.0, min(timeout, pending[0][0] - time.monotonic()))
        readable, _, _ = select.select([master], [], [], timeout)
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            os.write(master, pending.pop(0)[1])
        if not readable:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            continue  # no slave open at this moment
        record.write(data)
        for byte in data:
            if byte == 0x0D:
                command = line.strip(b"\n")
                line = b""
                if command:
                    pending += [(now + delay, sent) for delay, sent in answers(mode, command)]
                    pending.sort(key=lambda item: item[0])
            else:
                line += bytes([byte])


if __name__ == "__main__":
    main()
