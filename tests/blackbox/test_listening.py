#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The GUI is listened to while the board thinks: isready, quit and stop are answered at once,
the GUI's other commands wait their turn in order, and every way the program can be ended
(quit, the end of its input, SIGTERM, SIGINT, SIGHUP) during a go, between commands and during
the greeting sends CLOSE, frees the port and exits with status 0. A silent board at the greeting
a go began is greeted again until it answers."""

import fcntl
import os
import signal
import struct
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BOARD_ID, CRLF, ETB, OPENED, PtyRun  # noqa: E402

OPERA = harness.game_file("opera-1858.txt")
THINK_MS = 4000  # the board's thinking time per move: far longer than any answer may take
QUICK = 0.5  # seconds within which an answer during a think must come
CLOSE_WITHIN = 0.1  # seconds from quit (or the end of input) to the program's end
TIOCGEXCL = 0x80045440  # Linux: is the terminal in exclusive mode
LOG_NAME = "zephrantile.log"

# How the program can be told to end, each with what does it.
ENDINGS = {
    "quit": lambda run: run.send("quit"),
    "end of input": lambda run: run.close_input(),
    "SIGTERM": lambda run: run.proc.send_signal(signal.SIGTERM),
    "SIGINT": lambda run: run.proc.send_signal(signal.SIGINT),
    "SIGHUP": lambda run: run.proc.send_signal(signal.SIGHUP),
}
# What the session log says of each.
ENDING_NOTES = {
    "quit": "from GUI   quit",
    "end of input": "end of input from the GUI",
    "SIGTERM": "ended by SIGTERM",
    "SIGINT": "ended by SIGINT",
    "SIGHUP": "ended by SIGHUP",
}


def exclusive_mode(fd):
    return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, struct.pack("i", -1)))[0]


class ThinkingBoard(harness.BlackBoxCase):
    """boardsim playing White in the opera game, thinking THINK_MS per move."""

    def start(self, *board_args, log=True):
        work = self.workdir()
        board = self.start_board(work, "--game", OPERA, "--think", str(THINK_MS),
                                 "--id", BOARD_ID.decode(), *board_args, ini=False)
        harness.write_ini(work, {1: board.slave_path}, ["log=" + LOG_NAME] if log else [])
        program = self.start_program(work)
        program.expect("info string " + BOARD_ID.decode())
        return work, board, program

    def test_isready_during_a_think_is_answered_at_once(self):
        _, board, program = self.start()
        program.send("position startpos")
        # A question that comes in one piece with the go is heard as well.
        program.write(b"go wtime 60000 btime 60000\nisready\n")
        self.assertEqual(program.read_until("readyok", timeout=QUICK), ["readyok"])
        board.wait_for_log("< SENDINFO ON")
        for _ in range(3):
            time.sleep(0.3)
            sent = time.monotonic()
            program.send("isready")
            lines = program.read_until("readyok", timeout=QUICK)
            self.assertLess(time.monotonic() - sent, QUICK)
            self.assertTrue(all(line.startswith("info ") for line in lines[:-1]), lines)
        # The think goes on and its move answers the go.
        program.send("uci")
        self.assertEqual(program.read_until("uciok", timeout=QUICK)[0], "id name Zephrantile V1.1")
        line = program.read_until(lambda text: text.startswith("bestmove"),
                                  timeout=THINK_MS / 1000 + 5)[-1]
        self.assertEqual(line, "bestmove e2e4")
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        board.wait_for_log("< CLOSE")

    def test_quit_and_the_end_of_input_during_a_think_close_at_once(self):
        for ending in ("quit", "end of input"):
            with self.subTest(ending=ending):
                work, board, program = self.start()
                program.send("position startpos")
                program.send("go infinite")
                board.wait_for_log("greeting done")
                time.sleep(0.3)
                sent = time.monotonic()
                ENDINGS[ending](program)
                self.assertEqual(program.wait(2), 0)
                self.assertLess(time.monotonic() - sent, CLOSE_WITHIN + 0.05,
                                "the program took too long to end")
                board.wait_for_log("< CLOSE", timeout=2)
                self.assertEqual(board.wait(5), 0, board.log_text())
                self.assertIn(ENDING_NOTES[ending],
                              harness.text_of_file(work.file(LOG_NAME)))

    def test_commands_during_a_think_are_handled_in_order_after_its_bestmove(self):
        _, board, program = self.start()
        program.send("position startpos")
        program.send("go wtime 60000 btime 60000")
        board.wait_for_log("greeting done")
        # The GUI's next move and go, then questions: the answers to the questions come at
        # once, the second go only after the first one's bestmove.
        program.send("position startpos moves e2e4 e7e5")
        program.send("go wtime 60000 btime 60000")
        program.send("isready")
        lines = program.read_until(lambda text: text.startswith("bestmove"),
                                   timeout=THINK_MS / 1000 + 5)
        self.assertEqual([line for line in lines if not line.startswith("info ")],
                         ["readyok", "bestmove e2e4"])
        lines = program.read_until(lambda text: text.startswith("bestmove"),
                                   timeout=THINK_MS / 1000 + 5)
        self.assertEqual(lines[-1], "bestmove g1f3")
        program.send("quit")
        self.assertEqual(program.wait(), 0)

    def test_stop_on_a_go_for_the_other_colour_answers_at_once(self):
        # The board plays White; after its first move the GUI asks for Black's move (an
        # analysis pane on the human's turn) and then stops: the board will not answer that.
        _, board, program = self.start()
        program.send("position startpos")
        program.send("go wtime 60000 btime 60000")
        program.read_until(lambda text: text == "bestmove e2e4", timeout=THINK_MS / 1000 + 5)
        program.send("position startpos moves e2e4")
        program.send("go infinite")
        time.sleep(0.5)
        sent = time.monotonic()
        program.send("stop")
        lines = program.read_until(lambda text: text.startswith("bestmove"), timeout=QUICK)
        self.assertLess(time.monotonic() - sent, QUICK)
        self.assertEqual(lines[-1], "bestmove 0000")
        # The board's next move, when it comes, answers White's go.
        program.send("position startpos moves e2e4 e7e5")
        program.send("go wtime 60000 btime 60000")
        lines = program.read_until(lambda text: text.startswith("bestmove"),
                                   timeout=THINK_MS / 1000 + 5)
        self.assertEqual(lines[-1], "bestmove g1f3")
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        board.wait_for_log("< CLOSE")

    def test_stop_on_the_boards_own_go_waits_for_its_move(self):
        _, board, program = self.start()
        program.send("position startpos")
        program.send("go infinite")
        board.wait_for_log("greeting done")
        program.send("stop")
        # The board cannot be stopped: nothing comes until its move.
        self.assertEqual(program.read_until(lambda text: text.startswith("bestmove"),
                                            timeout=THINK_MS / 1000 + 5)[-1], "bestmove e2e4")
        program.send("quit")
        self.assertEqual(program.wait(), 0)


class EveryWayOut(unittest.TestCase):
    """quit, the end of input and the three signals, during a go, between commands and during
    the greeting: CLOSE on the line, the port free (no exclusive mode) and open to the next
    program at once, status 0, and the way noted in the session log."""

    def start(self):
        run = PtyRun(ini_lines=["log=" + LOG_NAME])
        self.addCleanup(run.close)
        return run

    def end_and_check(self, run, ending):
        ENDINGS[ending](run)
        self.assertEqual(run.board_line(timeout=2), b"CLOSE" + CRLF)
        self.assertEqual(run.wait(2), 0)
        self.assertEqual(run.board_rest(timeout=0.2), b"")
        self.assertEqual(exclusive_mode(run.slave), 0, "the port was left in exclusive mode")
        self.assertIn(ENDING_NOTES[ending], harness.text_of_file(run.dir.file(LOG_NAME)))
        # A second program takes the port at once.
        second = PtyRun(map_com1=False, ini_lines=[f"com1={run.slave_path}"])
        self.addCleanup(second.close)
        second.board, run.board = run.board, second.board
        self.assertEqual(second.greet().rstrip(b"\r\n"), b"info string " + BOARD_ID)
        second.send("quit")
        self.assertEqual(second.board_line(), b"CLOSE" + CRLF)
        self.assertEqual(second.wait(), 0)

    def test_during_a_go(self):
        for ending in ENDINGS:
            with self.subTest(ending=ending):
                run = self.start()
                run.greet()
                run.send("go")
                run.board_says(harness.sendinfo(5, 18, b"e2-e4 e7-e5"))
                run.line()
                self.end_and_check(run, ending)

    def test_between_commands(self):
        for ending in ENDINGS:
            with self.subTest(ending=ending):
                run = self.start()
                run.greet()
                run.send("isready")
                self.assertEqual(run.line(), b"readyok\n")
                self.end_and_check(run, ending)

    def test_during_the_greeting(self):
        for ending in ENDINGS:
            with self.subTest(ending=ending):
                run = self.start()
                self.assertEqual(run.board_line() + run.board_line(), OPENED)
                run.board_says(b"Test Bo")  # half an identification, then nothing
                time.sleep(0.2)
                self.end_and_check(run, ending)


def put_stale_bytes(run, data):
    """Writes `data` on the board's side of the closed port and waits until the port holds all
    of it, so that it is there before the program opens the port again."""
    run.board_says(data)
    harness.wait_until(lambda: harness.unread_count(run.slave) == len(data),
                       "the stale bytes waiting on the port", 5)


class StaleBytesAtALaterGreeting(unittest.TestCase):
    def test_bytes_waiting_before_the_greeting_never_reach_the_identification(self):
        # What an earlier session or a board switched on meanwhile may leave: a line, half a
        # line, and a text ending in ETB, as an identification does.
        for stale in (b"noise from before\r\n", b"half a li", b"Old Board 1.0" + ETB,
                      b"\x00\xff\x17\r\n" * 40):
            with self.subTest(stale=stale[:20]):
                run = PtyRun(ini_lines=["log=" + LOG_NAME])
                self.addCleanup(run.close)
                run.greet()
                run.send("go")
                run.board_says(b"1-0\r\n1. e2-e4 00:03\r\n")
                self.assertEqual(run.line(), b"bestmove e2e4\n")
                self.assertEqual(run.board_line(), b"CLOSE" + CRLF)
                harness.wait_until(lambda: not harness.holds_open(run.pid, run.slave_path),
                                   "the program closing its port", 5)
                put_stale_bytes(run, stale)
                run.send("go")
                # The board answers this greeting at once: its identification alone is named.
                self.assertEqual(run.greet(), b"info string " + BOARD_ID + b"\n")
                run.board_says(b"1. d2-d4 00:01\r\n")
                self.assertEqual(run.line(), b"bestmove d2d4\n")
                run.send("quit")
                self.assertEqual(run.board_line(), b"CLOSE" + CRLF)
                self.assertEqual(run.wait(), 0)
                self.assertIn("bytes waiting on the port before the greeting were dropped",
                              harness.text_of_file(run.dir.file(LOG_NAME)))


class SilentBoardAtALaterGreeting(unittest.TestCase):
    def test_the_boards_move_answers_the_waiting_go_once_it_is_switched_on(self):
        run = PtyRun(ini_lines=["log=" + LOG_NAME])
        self.addCleanup(run.close)
        run.greet()
        run.send("position startpos")
        run.send("go")
        # The game ends on the board: the session ends, the port is closed.
        run.board_says(b"1-0\r\n")
        run.board_says(b"Ready\r\n1. e2-e4 00:03\r\n")
        self.assertEqual(run.line(), b"bestmove e2e4\n")
        self.assertEqual(run.board_line(), b"CLOSE" + CRLF)
        # The next go greets the board, which is switched off: stale bytes on the line first,
        # there before the go is sent.
        put_stale_bytes(run, b"noise from before\r\n")
        run.send("position startpos")
        run.send("go")
        self.assertEqual(run.board_line(timeout=3) + run.board_line(), OPENED)
        said = run.line(timeout=5).rstrip(b"\n")
        self.assertTrue(said.startswith(b"info string The board on COM1:"), said)
        self.assertIn(b"did not answer", said)
        # Asked again and again, answered meanwhile, and said only once.
        self.assertEqual(run.board_line(timeout=5) + run.board_line(), OPENED)
        run.send("isready")
        self.assertEqual(run.line(timeout=QUICK), b"readyok\n")
        # Switched on: it answers the next greeting, and its move answers the waiting go.
        self.assertEqual(run.board_line(timeout=8) + run.board_line(), OPENED)
        run.board_says(BOARD_ID + ETB)
        self.assertEqual(run.line(), b"info string " + BOARD_ID + b"\n")
        self.assertEqual(run.board_line(), b"SENDINFO ON" + CRLF)
        run.board_says(b"ok" + ETB + b"Ready\r\n1. d2-d4 00:01\r\n")
        self.assertEqual(run.line(), b"bestmove d2d4\n")
        run.send("quit")
        self.assertEqual(run.board_line(), b"CLOSE" + CRLF)
        self.assertEqual(run.wait(), 0)
        log = harness.text_of_file(run.dir.file(LOG_NAME))
        self.assertIn("bytes waiting on the port before the greeting were dropped", log)

    def test_stop_and_quit_end_the_wait_for_a_silent_board(self):
        for ending, answer in (("stop", b"bestmove 0000\n"), ("quit", None)):
            with self.subTest(ending=ending):
                run = PtyRun()
                self.addCleanup(run.close)
                run.greet()
                run.send("go")
                run.board_says(b"0-1\r\n")
                self.assertEqual(run.line(timeout=5), b"bestmove 0000\n")
                self.assertEqual(run.board_line(), b"CLOSE" + CRLF)
                run.send("go")
                self.assertEqual(run.board_line(timeout=3) + run.board_line(), OPENED)
                self.assertIn(b"did not answer", run.line(timeout=5))
                sent = time.monotonic()
                run.send(ending)
                if answer is not None:
                    self.assertEqual(run.line(timeout=QUICK), answer)
                    self.assertLess(time.monotonic() - sent, QUICK)
                    run.send("quit")
                self.assertEqual(run.wait(2), 0)


class BabblingBoardAtTheGreeting(unittest.TestCase):
    def test_a_reply_that_never_ends_counts_as_no_answer(self):
        run = PtyRun()
        self.addCleanup(run.close)
        self.assertEqual(run.board_line() + run.board_line(), OPENED)
        started = time.monotonic()
        said = b""
        while not said:
            run.board_says(b"babble ")
            time.sleep(0.1)
            said = run.out.take_waiting()
            self.assertLess(time.monotonic() - started, 10, "no end to the greeting")
        self.assertIn(b"did not answer", said)
        run.send("quit")
        self.assertEqual(run.wait(2), 0)


if __name__ == "__main__":
    unittest.main()
