#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""One program per port: a second program started on a board that a first one holds is refused
at once, like any port that cannot be opened, and the first finishes its game unharmed.

A GUI that starts the engine twice, or two GUIs on one board, would otherwise interleave their
commands on the line and take each other's bytes. The first program holds the port with a lock
(which binds root too) and with the terminal's exclusive mode (which makes the kernel refuse
everyone else's open). Run as root, the test meets both: a second program as root is stopped
by the lock, a second program as "nobody" by the exclusive mode. Run as another user, the
exclusive mode stops the second program before it reaches the lock.

Standard output is split on LF with a CR before it stripped, so the checks hold whichever line
end the program writes.
"""

import fcntl
import os
import struct
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BOARD_ID, PtyRun, sendinfo, without_time  # noqa: E402

STEP_TIMEOUT = 5.0

TIOCGEXCL = 0x80045440  # Linux: is the terminal in exclusive mode
IS_ROOT = os.geteuid() == 0
INFO = b"info string " + BOARD_ID
LOST_TIME = 1.0  # seconds within which the refused program must be gone


class Lines:
    """The program's standard output, read in lines split on LF (a CR before it stripped)."""

    def __init__(self, run):
        self.run = run

    def next(self, timeout=STEP_TIMEOUT):
        return self.run.line(timeout)[:-1].removesuffix(b"\r")

    def rest(self, timeout=STEP_TIMEOUT):
        text = self.run.rest_of_output(timeout)
        return [line.removesuffix(b"\r") for line in text.split(b"\n")[:-1]]


def exclusive_mode(fd):
    return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, struct.pack("i", -1)))[0]


def line_speed(fd):
    return termios.tcgetattr(fd)[5]


class OnePortOneProgram(unittest.TestCase):
    def start(self, **kwargs):
        run = PtyRun(**kwargs)
        self.addCleanup(run.close)
        return run

    def greet(self, run):
        self.assertEqual(run.greet().removesuffix(b"\n").removesuffix(b"\r"), INFO)

    def second_program(self, first, user):
        """Starts a program on the first one's port (at 9600 baud, where the first runs at
        1200) and checks that it is refused without touching the line."""
        def open_the_line(_run):
            if user is not None:
                os.chmod(first.slave_path, 0o666)  # so that only the hold can refuse it

        started = time.monotonic()
        second = self.start(args=["COM1:", "9600"], map_com1=False,
                            ini_lines=[f"com1={first.slave_path}"], user=user,
                            before_start=open_the_line)
        lines = Lines(second)
        out = [lines.next()]
        self.assertLess(time.monotonic() - started, LOST_TIME + 0.5, "the refusal took too long")
        # The refused program stays for the GUI (whose player may set another port) until quit.
        second.write(b"quit\n")
        out += lines.rest()
        self.assertEqual(second.proc.returncode, 0)
        self.assertEqual(out, [b"Cannot initialise comport"])
        error = second.stderr_bytes()
        self.assertEqual(error.count(b"\n"), 1, error)
        self.assertIn(first.slave_path.encode() + b": in use by another program", error)
        self.assertEqual(first.board_rest(timeout=0.3), b"", "the second program reached the board")
        self.assertEqual(line_speed(first.slave), termios.B1200,
                         "the second program changed the first one's line")

    def test_second_program_is_refused_and_the_first_finishes_its_game(self):
        # Who starts the second program, and what stops it.
        cases = [(None, "the lock" if IS_ROOT else "the exclusive mode")]
        if IS_ROOT:
            cases.append(("nobody", "the exclusive mode"))
        for user, stopped_by in cases:
            with self.subTest(second_program_as=user or "the same user", stopped_by=stopped_by):
                first = self.start()
                lines = Lines(first)
                self.greet(first)
                self.assertEqual(exclusive_mode(first.slave), 1)

                # The first program is in a go, the board thinking, when the second one starts.
                first.write(b"go\n")
                first.board_says(sendinfo(5, 18, b"e2-e4 e7-e5"))
                self.assertEqual(without_time(lines.next()),
                                 b"info depth 5 score cp 18 time T nodes 1 pv e2e4 e7e5")
                self.second_program(first, user)

                # The first program goes on: its move, a second go, then quit and CLOSE.
                first.board_says(b"Ready\r\n1. e2-e4 00:03\r\n")
                self.assertEqual(lines.next(), b"bestmove e2e4")
                first.write(b"isready\ngo\n")
                self.assertEqual(lines.next(), b"readyok")
                first.board_says(b"2. Ng1-f3 00:05\r\n")
                self.assertEqual(lines.next(), b"bestmove g1f3")
                first.write(b"quit\n")
                self.assertEqual(first.board_line(), b"CLOSE\r\n")
                self.assertEqual(lines.rest(), [])
                self.assertEqual(first.proc.returncode, 0)

                # The port is free again: the exclusive mode went with the first program, and
                # the next program on the line greets the board.
                self.assertEqual(exclusive_mode(first.slave), 0)
                third = self.start(map_com1=False, ini_lines=[f"com1={first.slave_path}"])
                third.board, first.board = first.board, third.board
                third_lines = Lines(third)
                self.greet(third)
                third.write(b"quit\n")
                self.assertEqual(third.board_line(), b"CLOSE\r\n")
                self.assertEqual(third_lines.rest(), [])


if __name__ == "__main__":
    unittest.main()
