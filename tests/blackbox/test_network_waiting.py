#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A board served by ser2net whose server goes away in the middle of a go and comes back: the
program says that the connection was lost and that it waits, keeps answering the GUI, connects
again once ser2net listens again on the same port, greets the board again, says that it is
back, and the board's next move answers the go that waited.

The test plays the board itself on a pseudo-terminal that ser2net serves (raw TCP, and telnet
with RFC 2217), holding its own descriptor of the line so that the board's end stays readable
while ser2net has let go of it. ser2net (Debian's) is installed by scripts/install-deps.sh
when it is missing.
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_network_ports import have_ser2net, write_port_url  # noqa: E402

ETB = harness.ETB
CRLF = harness.CRLF
BOARD_ID = "Remote Waiting Board"
LOST = "was lost; waiting for it to come back"
BACK = " is back"
# The program looks for a lost port at most once a second: it is back this soon after ser2net
# listens again (a connection, the greeting and its answer included).
BACK_WITHIN = 5.0
WAIT_SECONDS = 2.5  # ser2net stays away this long
CPU_WHILE_WAITING = 0.05  # CPU seconds the program may use in that time


class RestartableSer2net(harness.Ser2net):
    """ser2net that can be started again, with the same configuration on the same port."""

    def restart(self):
        self._out.close()
        self._out = open(self.out_path, "ab")
        self.proc = subprocess.Popen([harness.SER2NET, "-n", "-d", "-c", self.config],
                                     stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=subprocess.STDOUT)
        harness.wait_until(lambda: self.port in harness.listening_ports() or
                           self.proc.poll() is not None, "ser2net listening again")
        if self.proc.poll() is not None:
            raise harness.HarnessError("ser2net did not start again:\n" +
                                       harness.text_of_file(self.out_path))


def play_greeting(board):
    """The board's side of a greeting."""
    board.expect_line("ENGLISH")
    board.expect_line("OPEN")
    board.write(BOARD_ID.encode() + ETB)
    board.expect_line("SENDINFO ON")
    board.write(b"OK" + ETB)


@unittest.skipUnless(have_ser2net(), "ser2net is not installed (scripts/install-deps.sh ser2net)")
class Ser2netAwayDuringGoTest(harness.BlackBoxCase):
    def test_ser2net_stopped_and_started_again_during_a_go(self):
        # (the server's protocol, how ser2net goes away)
        cases = [("raw TCP", False, "stop"), ("RFC 2217", True, "kill")]
        for name, telnet, away in cases:
            with self.subTest(name):
                work = self.workdir()
                board = self.raw_pty()
                server = RestartableSer2net(work, board.slave_path, telnet)
                self.addCleanup(server.stop)
                write_port_url(work, server.url)
                program = self.start_program(work)
                play_greeting(board)
                self.assertEqual(program.read_line(), "info string " + BOARD_ID)
                program.send("position startpos")
                program.send("go")
                board.write(harness.sendinfo(3, 25, "e2-e4 e7-e5"))
                program.expect_prefix("info depth 3 score cp 25 ")

                lost_at = time.monotonic()
                getattr(server, away)()
                line = program.read_line(harness.DEFAULT_TIMEOUT)
                self.assertTrue(line.startswith("info string ") and LOST in line,
                                program.transcript())
                self.assertLess(time.monotonic() - lost_at, 1.5, "the lost line came late")
                # It keeps answering the GUI, and waiting costs next to nothing.
                program.send("isready")
                program.expect("readyok")
                before = program.cpu_seconds()
                time.sleep(WAIT_SECONDS)
                self.assertTrue(program.running(), "the program ended while waiting")
                self.assertLess(program.cpu_seconds() - before, CPU_WHILE_WAITING)

                back_at = time.monotonic()
                server.restart()
                play_greeting(board)
                lines = program.read_until(lambda text: BACK in text, BACK_WITHIN)
                self.assertLess(time.monotonic() - back_at, BACK_WITHIN)
                self.assertIn("info string " + BOARD_ID, lines, program.transcript())
                self.assertTrue(lines[-1].startswith("info string "), lines)
                self.assertEqual([text for text in lines if LOST in text], [],
                                 "a second lost line")
                board.write(b" 1. e2-e4 00:05" + CRLF)
                self.assertEqual(program.read_line(), "bestmove e2e4", program.transcript())

                program.send("quit")
                board.expect_line("CLOSE")
                self.assertEqual(program.wait(), 0)
                self.assertEqual(program.read_rest(), [])


if __name__ == "__main__":
    harness.main()
