#!/usr/bin/env python3
"""A scripted RFC 2217 server on a loopback port, for the faults a real server
shows rarely or never: silence, a refused option, a connection closed mid-run,
and hostile replies (floods, endless, huge or malformed subnegotiations,
option storms).

    fake_server.py --port-file FILE --log FILE MODE [--close-after-dtr N]
                   [--carrier] [--report-delay SECONDS] [--no-flow-answer]
    fake_server.py --port-file FILE --log FILE inetd -- COMMAND...

It binds 127.0.0.1 on a port the kernel picks, writes the port to FILE, then
serves one client after another until it is killed. The log gets one line per
event: "accept", "dtr 0|1", "flow N" (a flow control set, or told when asked
for), "purge N", "data <hex>" (the client's data bytes),
"closed" (the client went), "hung-up" (the server closed).

Modes:
  answer        a well-behaved server: agrees to COM-PORT-OPTION, binary and
                suppress-go-ahead, refuses the rest, confirms every command and
                reports the modem state DSR CTS (with --carrier also carrier
                detect) when the mask is set, --report-delay seconds later;
                it tells no flow control when asked for it (none with
                --no-flow-answer, which leaves the request unanswered)
  silent        accepts and never sends a byte
  refuse        answers WILL COM-PORT-OPTION with DONT
  flood         as answer, while sending data bytes as fast as the client takes them
  endless-sb    agrees, then opens a subnegotiation and never ends it
  huge-sb       agrees, then sends subnegotiations of 1 MiB each, without end
  malformed     agrees, sends broken and truncated subnegotiations, then
                nothing: never a modem state the client could trust
  malformed-then-answer
                the broken subnegotiations first, then as answer
  storm         sends WILL, WONT, DO and DONT for every option but
                COM-PORT-OPTION, without end
  inetd         runs COMMAND for each client with the connection as its standard
                input and output, as inetd does (for servers such as sredird)
"""

import argparse
import os
import select
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, SGA, COM_PORT = 0, 3, 44
# Client-to-server commands and the server's answer codes (+100).
SET_CONTROL, NOTIFY_MODEMSTATE, SET_MODEMSTATE_MASK, PURGE_DATA = 5, 7, 11, 12
SERVER = 100
MODEM_DSR_CTS = 0x30


def sb(command, value):
    body = bytes([COM_PORT, command]) + bytes(value)
    return bytes([IAC, SB]) + body.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


MALFORMED = b"".join([
    bytes([IAC, SE]),                                      # an end with no start
    bytes([IAC, SB, IAC, SE]),                             # no option at all
    bytes([IAC, SB, COM_PORT, IAC, SE]),                   # no command
    bytes([IAC, SB, COM_PORT, SERVER + NOTIFY_MODEMSTATE, IAC, SE]),  # no value
    bytes([IAC, SB, COM_PORT, 250, 1, 2, 3, IAC, SE]),     # an unknown command
    bytes([IAC, SB, COM_PORT, SERVER + SET_CONTROL, IAC, IAC, IAC, SE]),  # value 255
    bytes([IAC, 7]),                                       # IAC and no command
    bytes([IAC, SB, COM_PORT, SERVER + NOTIFY_MODEMSTATE, 0xB0, IAC, 0x41]),  # broken end
    bytes([IAC, SE]),
])


class Client:
    def __init__(self, sock, mode, log, close_after_dtr, modem_state=MODEM_DSR_CTS,
                 report_delay=0.0, no_flow_answer=False):
        self.sock = sock
        self.no_flow_answer = no_flow_answer
        self.modem_state = modem_state
        self.report_delay = report_delay
        self.scheduled = []  # (monotonic time, bytes) to send then
        self.mode = mode
        self.log = log
        self.close_after_dtr = close_after_dtr
        self.dtr_commands = 0
        self.pending = bytearray()
        self.out = bytearray()
        self.state = "data"
        self.sb_body = bytearray()
        self.agreed = False
        self.answering = mode in ("answer", "flood", "malformed-then-answer")
        self.flood_block = bytes(range(0x20, 0x7F)) * 64
        self.storm_option = 0
        if mode == "malformed-then-answer":
            self.out += MALFORMED

    def send_option(self, verb, option):
        self.out += bytes([IAC, verb, option])

    def on_option(self, verb, option):
        if self.mode == "silent":
            return
        if verb == WILL:
            if option == COM_PORT and self.mode == "refuse":
                self.send_option(DONT, option)
            elif option in (COM_PORT, BINARY, SGA):
                self.send_option(DO, option)
                if option == COM_PORT:
                    self.agree()
            else:
                self.send_option(DONT, option)
        elif verb == DO:
            if option in (BINARY, SGA):
                self.send_option(WILL, option)
            else:
                self.send_option(WONT, option)
        # WONT and DONT need no answer: the option stays off.

    def agree(self):
        if self.agreed:
            return
        self.agreed = True
        if self.mode == "endless-sb":
            self.out += bytes([IAC, SB, COM_PORT, SERVER + NOTIFY_MODEMSTATE])
        elif self.mode == "malformed":
            self.out += MALFORMED

    def on_subnegotiation(self, body):
        if len(body) < 2 or body[0] != COM_PORT or not self.answering:
            return
        command, value = body[1], body[2:]
        if command == SET_CONTROL and value in (b"\x08", b"\x09"):
            self.log("dtr %d" % (1 if value == b"\x08" else 0))
            self.dtr_commands += 1
            if self.close_after_dtr and self.dtr_commands >= self.close_after_dtr:
                self.out += sb(SERVER + command, value)
                self.flush_blocking()
                raise ConnectionAbortedError
        if command == PURGE_DATA:
            self.log("purge %d" % (value[0] if value else -1))
        if command == SET_CONTROL and value == b"\x00":
            self.log("flow asked")
            if self.no_flow_answer:
                return
            value = b"\x01"  # asked for the flow control: none
        if command == SET_CONTROL and value in (b"\x01", b"\x02", b"\x03"):
            self.log("flow %d" % value[0])
        self.out += sb(SERVER + command, value)
        if command == SET_MODEMSTATE_MASK:
            self.scheduled.append((time.monotonic() + self.report_delay,
                                   sb(SERVER + NOTIFY_MODEMSTATE, [self.modem_state])))

    def take(self, data):
        plain = bytearray()
        for byte in data:
            if self.state == "data":
                if byte == IAC:
                    self.state = "iac"
                else:
                    plain.append(byte)
            elif self.state == "iac":
                if byte == IAC:
                    plain.append(IAC)
                    self.state = "data"
                elif byte in (WILL, WONT, DO, DONT):
                    self.verb = byte
                    self.state = "option"
                elif byte == SB:
                    self.sb_body = bytearray()
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.on_option(self.verb, byte)
                self.state = "data"
            elif self.state == "sb":
                if byte == IAC:
                    self.state = "sb-iac"
                elif len(self.sb_body) < 4096:
                    self.sb_body.append(byte)
            elif self.state == "sb-iac":
                if byte == SE:
                    self.state = "data"
                    self.on_subnegotiation(bytes(self.sb_body))
                else:
                    self.sb_body.append(byte)
                    self.state = "sb"
        if plain:
            self.log("data " + plain.hex())

    def produce(self):
        """The endless output of the hostile modes, a block at a time."""
        if self.mode == "flood" and self.agreed:
            self.out += self.flood_block
        elif self.mode == "endless-sb" and self.agreed:
            self.out += b"\x01" * 4096
        elif self.mode == "huge-sb" and self.agreed:
            self.out += bytes([IAC, SB, COM_PORT, SERVER + NOTIFY_MODEMSTATE])
            self.out += b"\x30" * (1 << 20) + bytes([IAC, SE])
        elif self.mode == "storm":
            # Every option but COM-PORT-OPTION itself, whose refusal would end
            # the negotiation at once.
            for verb in (WILL, DO, WONT, DONT):
                for option in range(256):
                    if option != COM_PORT:
                        self.send_option(verb, option)

    def wants_to_write(self):
        if self.out:
            return True
        return self.mode == "storm" or (
            self.agreed and self.mode in ("flood", "endless-sb", "huge-sb"))

    def flush_blocking(self):
        self.sock.setblocking(True)
        self.sock.sendall(bytes(self.out))
        self.out.clear()


def serve(listener, mode, log, close_after_dtr, modem_state, report_delay, no_flow_answer):
    sock, _ = listener.accept()
    log("accept")
    client = Client(sock, mode, log, close_after_dtr, modem_state, report_delay, no_flow_answer)
    sock.setblocking(False)
    try:
        while True:
            now = time.monotonic()
            for entry in [e for e in client.scheduled if e[0] <= now]:
                client.scheduled.remove(entry)
                client.out += entry[1]
                log("reported")
            if client.wants_to_write() and not client.out:
                client.produce()
            writers = [sock] if client.out else []
            wait = min([e[0] - now for e in client.scheduled] + [1.0])
            readable, writable, _ = select.select([sock], writers, [], max(wait, 0))
            if readable:
                data = sock.recv(65536)
                if not data:
                    log("closed")
                    return
                client.take(data)
            if writable and client.out:
                try:
                    sent = sock.send(bytes(client.out[:1 << 16]))
                    del client.out[:sent]
                except BlockingIOError:
                    pass
    except ConnectionAbortedError:
        log("hung-up")
    except (ConnectionResetError, BrokenPipeError):
        log("closed")
    finally:
        sock.close()


def serve_inetd(listener, command, log):
    sock, _ = listener.accept()
    log("accept")
    child = os.fork()
    if child == 0:
        listener.close()
        os.dup2(sock.fileno(), 0)
        os.dup2(sock.fileno(), 1)
        sock.close()
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    sock.close()
    _, status = os.waitpid(child, 0)
    log("ended %d" % os.waitstatus_to_exitcode(status))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--close-after-dtr", type=int, default=0)
    parser.add_argument("--carrier", action="store_true")
    parser.add_argument("--report-delay", type=float, default=0.0)
    parser.add_argument("--no-flow-answer", action="store_true")
    parser.add_argument("mode", choices=["answer", "silent", "refuse", "flood", "endless-sb",
                                         "huge-sb", "malformed", "malformed-then-answer",
                                         "storm", "inetd"])
    parser.add_argument("command", nargs="*")
    options = parser.parse_args()
    log_file = open(options.log, "a", buffering=1)

    def log(event):
        log_file.write("%.6f %s\n" % (time.monotonic(), event))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port_file = options.port_file + ".new"
    with open(port_file, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file, options.port_file)
    while True:
        if options.mode == "inetd":
            serve_inetd(listener, options.command, log)
        else:
            serve(listener, options.mode, log, options.close_after_dtr,
                  MODEM_DSR_CTS | (0x80 if options.carrier else 0), options.report_delay,
                  options.no_flow_answer)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
