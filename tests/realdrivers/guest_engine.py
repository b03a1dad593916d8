#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The engine as a GUI on the host starts it: a relay between this process's standard input and
output and the guest's GUI serial line (a Unix socket of the virtual machine). The program runs
in the guest with its standard input and output on that line.

Usage: guest_engine.py SOCKET COPY-FILE

It first says "hello" on the line, which tells the guest to start the program. Everything that
passes is copied to COPY-FILE ("> " towards the guest, "< " from it) for the failure reports.
"""

import os
import select
import socket
import sys
import time


def main():
    path, copy_path = sys.argv[1], sys.argv[2]
    line = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    deadline = time.monotonic() + 30
    while True:
        try:
            line.connect(path)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    line.sendall(b"hello\n")
    stdin, stdout = sys.stdin.fileno(), sys.stdout.fileno()
    with open(copy_path, "ab", buffering=0) as copy:
        while True:
            ready = select.select([stdin, line], [], [])[0]
            if stdin in ready:
                data = os.read(stdin, 4096)
                if not data:
                    return
                copy.write(b"> " + data)
                line.sendall(data)
            if line in ready:
                data = line.recv(4096)
                if not data:
                    return
                copy.write(b"< " + data)
                os.write(stdout, data)


if __name__ == "__main__":
    main()
