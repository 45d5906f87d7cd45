#!/usr/bin/env python3
"""An RFC 2217 server for one serial device, built on python3-serial's
serial.rfc2217.PortManager the way pyserial's example redirector uses it: a
thread copies the device to the connection, one polls the modem lines, and
the connection's bytes go through the manager to the device. Unlike that
example it keeps the device's settings as the last client left them (as
servers that do not restore them do): what a client changes stays changed
unless the client sets it back.

    portmanager_server.py --port-file FILE --log FILE [--rtscts] [--xonxoff] DEVICE

The device is opened once, with the flow control given (the one it has, so
that opening it changes nothing); clients are served one after another on a
loopback port the kernel picks, written to FILE. The log gets "accept" and
"closed" for each client.
"""

import argparse
import os
import socket
import threading
import time

import serial
import serial.rfc2217


class Redirector:
    def __init__(self, port, connection):
        self.serial = port
        self.socket = connection
        self.lock = threading.Lock()
        self.alive = True
        self.manager = serial.rfc2217.PortManager(port, self)

    def write(self, data):
        """Called by the manager for its answers, and by the reader."""
        with self.lock:
            self.socket.sendall(data)

    def reader(self):
        while self.alive:
            try:
                data = self.serial.read(self.serial.in_waiting or 1)
                if data:
                    self.write(b"".join(self.manager.escape(data)))
            except (OSError, serial.SerialException):
                break
        self.alive = False

    def poller(self):
        while self.alive:
            time.sleep(0.05)
            try:
                self.manager.check_modem_lines()
            except (OSError, serial.SerialException):
                break

    def run(self):
        threads = [threading.Thread(target=self.reader, daemon=True),
                   threading.Thread(target=self.poller, daemon=True)]
        for thread in threads:
            thread.start()
        try:
            while self.alive:
                data = self.socket.recv(1024)
                if not data:
                    break
                self.serial.write(b"".join(self.manager.filter(data)))
        except OSError:
            pass
        self.alive = False
        for thread in threads:
            thread.join()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--rtscts", action="store_true")
    parser.add_argument("--xonxoff", action="store_true")
    parser.add_argument("device")
    options = parser.parse_args()
    log_file = open(options.log, "a", buffering=1)

    def log(event):
        log_file.write("%.6f %s\n" % (time.monotonic(), event))

    port = serial.Serial()
    port.port = options.device
    port.baudrate = 9600
    port.rtscts = options.rtscts
    port.xonxoff = options.xonxoff
    port.timeout = 0.1  # so that the reader sees the end of a client
    port.open()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port_file = options.port_file + ".new"
    with open(port_file, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file, options.port_file)
    while True:
        connection, _ = listener.accept()
        log("accept")
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            Redirector(port, connection).run()
        finally:
            connection.close()
            log("closed")


if __name__ == "__main__":
    main()
