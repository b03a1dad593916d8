#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The GUI is heard while the board is awaited, whatever the board's line holds: "stop" and the
end of a "movetime" on a "go" the board will not answer get their null move at once when the
board has stopped in the middle of a line, and "isready" gets its "readyok" while the board
floods the line faster than the program reads it. The built program on a pseudo-terminal, the
test playing the board on its master."""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import PtyRun, sendinfo, without_time  # noqa: E402

STEP_TIMEOUT = 5.0


class GuiHeard(unittest.TestCase):
    def start(self):
        run = PtyRun()
        self.addCleanup(run.close)
        run.greet()
        return run

    def next_bestmove(self, run, timeout=STEP_TIMEOUT):
        """The output lines up to and including the next bestmove."""
        lines = []
        while not lines or not lines[-1].startswith(b"bestmove "):
            lines.append(run.line(timeout))
        return lines

    def test_stop_and_movetime_inside_an_unfinished_board_line(self):
        run = self.start()
        run.send("position startpos")
        run.send("go")
        run.board_says(b"1. e2-e4 00:01\r\n")
        self.assertEqual(run.line(), b"bestmove e2e4\n")
        # The GUI asks for Black's move, which the board playing White does not answer; the
        # board thinks about its next move and stops half-way through a report.
        run.send("position startpos moves e2e4")
        run.send("go infinite")
        half = sendinfo(5, 12, b"e7-e5 Ng1-f3")[:30]
        run.board_says(half)
        time.sleep(0.2)
        sent = time.monotonic()
        run.send("stop")
        self.assertEqual(run.line(), b"bestmove 0000\n")
        self.assertLess(time.monotonic() - sent, 1.0, "the stop waited for the board's line")
        # The same for the end of a movetime, the board's line still unfinished.
        run.send("go movetime 300")
        sent = time.monotonic()
        self.assertEqual(run.line(), b"bestmove 0000\n")
        self.assertGreaterEqual(time.monotonic() - sent, 0.25)
        self.assertLess(time.monotonic() - sent, 1.3, "the movetime waited for the board's line")
        # The board ends its report and plays: White's next go reads the report whole, nothing
        # glued onto it or lost, and gets the move.
        rest = sendinfo(5, 12, b"e7-e5 Ng1-f3")[30:]
        run.send("position startpos moves e2e4 e7e5")
        run.send("go")
        run.board_says(rest + b"2. Ng1-f3 00:02\r\n")
        self.assertEqual([without_time(line) for line in self.next_bestmove(run)],
                         [b"info depth 5 score cp 12 time T nodes 1\n", b"bestmove g1f3\n"])
        run.send("quit")
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assertEqual(run.wait(STEP_TIMEOUT), 0)

    def test_isready_while_the_board_floods_the_line(self):
        run = self.start()
        run.send("position startpos")
        run.send("go infinite")
        # Reports with new variations, each relayed: the program reads them more slowly than
        # the board sends them, so the board's line is ready at every wait.
        variations = [b"e2-e4 e7-e5 Ng1-f3 Nb8-c6 Bf1-b5 a7-a6 Bb5-a4 Ng8-f6 O-O Bf8-e7",
                      b"d2-d4 d7-d5 c2-c4 e7-e6 Nb1-c3 Ng8-f6 Bc1-g5 Bf8-e7 e2-e3 O-O"]
        flood = b"".join(sendinfo(5 + i % 9, i % 50, variations[i % 2]) for i in range(1000))
        stop = threading.Event()

        def send_flood():
            # Each write blocks until the program has taken it all in.
            began = time.monotonic()
            while not stop.is_set() and time.monotonic() - began < 20:
                os.write(run.master, flood)

        board = threading.Thread(target=send_flood)
        board.start()
        try:
            for _ in range(3):
                time.sleep(0.3)
                sent = time.monotonic()
                run.send("isready")
                while run.line() != b"readyok\n":
                    pass
                answered = time.monotonic() - sent
                self.assertTrue(board.is_alive(), "readyok came only once the flood ended")
                self.assertLess(answered, 1.0)
        finally:
            stop.set()
            board.join()
        run.send("quit")
        # The relayed reports still on their way are read as they come, so that the program
        # never waits on a full pipe to the GUI (a slow build is still relaying the flood).
        deadline = time.monotonic() + STEP_TIMEOUT
        while run.proc.poll() is None and time.monotonic() < deadline:
            run.out._fill(0.05)
            run.out.take_waiting()
        self.assertEqual(run.wait(STEP_TIMEOUT), 0)


if __name__ == "__main__":
    unittest.main()
