#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A port that comes late, a board switched on late, a line lost and plugged in again: the
program waits for the board, answering the GUI meanwhile, and the "go" that waits is answered by
the board's move once it is there. The board's port is a link in the test's folder, pointed at a
fresh pseudo-terminal as a USB adapter's stable name is pointed at its device when it is plugged
in again."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BOARD_ID, CRLF, ETB, OPENED  # noqa: E402

LOST = "info string The connection to the board on COM1: was lost; waiting for it to come back"
BACK = "info string The board on COM1: is back."
WAITING = "info string Waiting for the port COM1:, which cannot be opened"
# The greeting's time for a silent board, the pause before the next one, and room for a loaded
# machine.
GREETING_WAIT = 3.0 + 2.0 + 5.0


class Plug:
    """The board's end of a port reached through a link: plugged in, the link leads to a fresh
    pty the test plays the board on; pulled, the line is hung up (or its far end closed) and
    the link removed."""

    def __init__(self, case, link):
        self.case = case
        self.link = link
        self.pty = None

    def plug_in(self):
        self.pty = self.case.raw_pty()
        os.symlink(self.pty.slave_path, self.link + ".new")
        os.replace(self.link + ".new", self.link)
        return self.pty

    def pull(self):
        os.unlink(self.link)
        if harness.can_vhangup():
            self.pty.hangup()
        self.pty.close_master()

    def board_line(self, timeout=harness.DEFAULT_TIMEOUT):
        return self.pty.read_until(CRLF, timeout)

    def greet(self, timeout=harness.DEFAULT_TIMEOUT):
        """Answers the program's greeting as the board does."""
        self.case.assertEqual(self.board_line(timeout) + self.board_line(), OPENED)
        self.pty.write(BOARD_ID + ETB)
        self.case.assertEqual(self.board_line(), b"SENDINFO ON" + CRLF)
        self.pty.write(b"ok" + ETB)


class WaitingTest(harness.BlackBoxCase):
    def start(self, plugged):
        work = self.workdir()
        link = work.file("board-port")
        plug = Plug(self, link)
        if plugged:
            plug.plug_in()
        harness.write_ini(work, {1: link})
        program = self.start_program(work)
        return plug, program

    def end(self, plug, program):
        program.send("quit")
        self.assertEqual(plug.board_line(), b"CLOSE" + CRLF)
        self.assertEqual(program.read_rest(), [])
        self.assertEqual(program.wait(), 0)
        self.assertNotIn("Cannot", program.stderr_text().split("\n", 1)[-1])

    def test_a_port_that_appears_after_start_up(self):
        plug, program = self.start(plugged=False)
        # Registered as an engine all the same.
        program.expect("Cannot initialise comport")
        program.send("uci")
        program.read_until("uciok")
        program.send("position startpos")
        program.send("go wtime 60000 btime 60000")
        program.expect_prefix(WAITING)
        program.send("isready")
        program.expect("readyok", timeout=1.0)
        plug.plug_in()
        # Looked for again within a second or so.
        plug.greet(timeout=5.0)
        program.expect("info string " + BOARD_ID.decode())
        plug.pty.write(b"Ready\r\n1. e2-e4 00:03\r\n")
        program.expect("bestmove e2e4")
        self.end(plug, program)

    def test_a_board_switched_on_after_start_up(self):
        plug, program = self.start(plugged=True)
        self.assertEqual(plug.board_line() + plug.board_line(), OPENED)
        silent = program.read_line(timeout=GREETING_WAIT)
        self.assertTrue(silent.startswith("info string The board on COM1: "), silent)
        self.assertIn("did not answer", silent)
        program.send("uci")
        program.read_until("uciok")
        program.send("go")
        # The go greets the board again; it is still off at first, and said to be so once.
        self.assertEqual(plug.board_line(timeout=GREETING_WAIT) + plug.board_line(), OPENED)
        self.assertEqual(program.read_line(timeout=GREETING_WAIT), silent)
        # Switched on: the next greeting is answered.
        plug.greet(timeout=GREETING_WAIT)
        program.expect("info string " + BOARD_ID.decode())
        plug.pty.write(b"Ready\r\n1. d2-d4 00:03\r\n")
        program.expect("bestmove d2d4")
        self.end(plug, program)

    def test_a_line_pulled_and_plugged_in_again(self):
        for when in ("during a go", "between two gos"):
            with self.subTest(when):
                plug, program = self.start(plugged=True)
                plug.greet()
                program.expect("info string " + BOARD_ID.decode())
                program.send("position startpos")
                if when == "between two gos":
                    program.send("go")
                    plug.pty.write(b"Ready\r\n1. e2-e4 00:03\r\n")
                    program.expect("bestmove e2e4")
                    program.send("position startpos moves e2e4 e7e5")
                    plug.pull()
                    time.sleep(0.2)
                    program.send("go")
                else:
                    program.send("go")
                    plug.pty.write(harness.sendinfo(5, 18, b"e2-e4 e7-e5"))
                    self.assertTrue(program.read_line().startswith("info depth 5"))
                    plug.pull()
                program.expect_prefix(LOST)
                program.send("isready")
                program.expect("readyok", timeout=1.0)
                plug.plug_in()
                plug.greet(timeout=5.0)
                program.expect("info string " + BOARD_ID.decode())
                program.expect_prefix(BACK)
                move = (b"1. e2-e4 00:03\r\n" if when == "during a go" else b"2. Ng1-f3 00:03\r\n")
                plug.pty.write(b"Ready\r\n" + move)
                program.expect("bestmove " + ("e2e4" if when == "during a go" else "g1f3"))
                self.end(plug, program)

    def test_stop_and_quit_while_the_port_is_waited_for(self):
        for ending in ("stop", "quit", "end of input"):
            with self.subTest(ending):
                plug, program = self.start(plugged=False)
                program.expect("Cannot initialise comport")
                program.send("go infinite")
                program.expect_prefix(WAITING)
                started = time.monotonic()
                if ending == "stop":
                    program.send("stop")
                    program.expect("bestmove 0000", timeout=1.0)
                    program.send("quit")
                elif ending == "quit":
                    program.send("quit")
                else:
                    program.close_input()
                self.assertEqual(program.read_rest(timeout=2.0), [])
                self.assertEqual(program.wait(timeout=2.0), 0)
                self.assertLess(time.monotonic() - started, 2.0)


if __name__ == "__main__":
    harness.main()
