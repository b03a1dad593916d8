#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The built program end to end: its port mapped to a pseudo-terminal, a scripted board on the
master side, the test playing the GUI on the program's standard input and output. What the
program does under faults (a silent or lost board, game ends, end of input, a port that cannot
be opened) is the fault table's, in test_faults.py."""

import fcntl
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (PtyRun, holds_open, search_times, sendinfo, wait_until,  # noqa: E402
                     without_time)

STEP_TIMEOUT = 5.0


class ProgramTest(unittest.TestCase):
    def start(self, *args, **kwargs):
        run = PtyRun(*args, **kwargs)
        self.addCleanup(run.close)
        return run

    def assert_ends_cleanly(self, run, within=STEP_TIMEOUT):
        self.assertEqual(run.wait(within), 0)


class Greeting(ProgramTest):
    def test_identification_is_the_first_output_before_any_command(self):
        run = self.start()
        # No command has been written yet: the line must come all the same.
        self.assertEqual(run.greet(b"  Chess Unit\r\nRev>3 "), b"info string Chess UnitRev3\n")
        run.close_input()
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assert_ends_cleanly(run)
        self.assertEqual(run.rest_of_output(), b"")

    def test_pause_between_english_and_open(self):
        run = self.start()
        self.assertEqual(run.board_line(), b"ENGLISH\r\n")
        t0 = time.monotonic()
        self.assertEqual(run.board_line(), b"OPEN\r\n")
        # The pause is there (without it OPEN follows within a millisecond or two). This side
        # can only note when it has read ENGLISH, which a busy machine delays by tens of
        # milliseconds; the benchmark times the pause itself (250 to 260 ms).
        self.assertGreaterEqual(time.monotonic() - t0, 0.2)

class Uci(ProgramTest):
    VARIANTS = [
        ([], [b"id name Zephrantile V1.1", b"id author Quillbrand"]),
        (["name=My Board"], [b"id name MyBoard"]),
        (["name=Quarzel", "modul=Tessaline 10"], [b"id name Quarzel with Tessaline10"]),
        (["modul=Tournament"], [b"id name  with Tournament"]),
    ]

    def test_uci_answers(self):
        for ini, id_lines in self.VARIANTS:
            with self.subTest(ini=ini):
                run = self.start(ini_lines=ini)
                run.greet()
                run.write(b"  uci  \r\nUCI\nuci x\nisready\n")
                expected = id_lines + [b"option name OwnBook type check default true",
                                       *harness.option_lines(), b"uciok", b"readyok"]
                self.assertEqual([run.line() for _ in expected], [l + b"\n" for l in expected])
                run.write(b"quit\n")
                self.assertEqual(run.board_line(), b"CLOSE\r\n")
                self.assert_ends_cleanly(run)
                self.assertEqual(run.rest_of_output(), b"")


class Go(ProgramTest):
    def test_search_reports_and_both_move_report_forms(self):
        run = self.start()
        run.greet()
        # Positions in which every board move below is legal, its marks and all: a black knight
        # for Nb1xc3 to take, castling rights, a pawn to promote.
        run.write(b"ucinewgame\nposition fen r1bqkbnr/pppppppp/8/8/8/2n5/PPPPPPPP/RNBQKBNR w KQkq - "
                  b"0 1\ngo wtime 300000 btime 300000\n")
        run.board_says(sendinfo(5, -35, b"e2-e4 e7-e5") + sendinfo(5, -35, b"e2-e4 e7-e5")
                       + sendinfo(6, 12, b"e2-e4 e7-e5 Ng1xf3"))
        self.assertEqual(without_time(run.line()),
                         b"info depth 5 score cp -35 time T nodes 1 pv e2e4 e7e5\n")
        self.assertEqual(without_time(run.line()),
                         b"info depth 6 score cp 12 time T nodes 1 pv e2e4 e7e5 g1f3\n")
        run.board_says(b"Ready\r\n1. Nb1xc3 00:05\r\n")
        self.assertEqual(run.line(), b"bestmove b1c3\n")
        run.write(b"position fen r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 2\ngo\n")
        # A position of another game: said once, before the board's reports.
        self.assertTrue(run.line().startswith(b"info string The GUI's position does not follow"))
        run.board_says(sendinfo(7, 20, b"O-O-O O-O a2-a3 ?? h2-h3"))
        self.assertEqual(without_time(run.line()),
                         b"info depth 7 score cp 20 time T nodes 1 pv e1c1 e8g8 a2a3\n")
        run.board_says(b"2. O-O-O 00:09\r\n")
        self.assertEqual(run.line(), b"bestmove e1c1\n")
        run.write(b"position fen 8/8/8/8/8/8/3p4/K6k b - - 0 1\ngofast\n")
        self.assertTrue(run.line().startswith(b"info string The GUI's position does not follow"))
        run.board_says(b"d2-d1/Q+ 00:11\x17")
        self.assertEqual(run.line(), b"bestmove d2d1q\n")
        run.write(b"quit\n")
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assert_ends_cleanly(run)

    def test_variations_in_the_boards_notation_with_pv_board(self):
        run = self.start(ini_lines=["pv = Board"])
        run.greet()
        run.write(b"position startpos moves e2e4\ngo\n")
        odd = b"  O-O Nb1xc3 \x00\xe4 ?? e7-e8/Q+"
        run.board_says(sendinfo(5, -35, b"e2-e4 e7-e5") + sendinfo(6, 12, odd))
        self.assertEqual(run.line(), b"info depth 5 score cp -35 pv e2-e4 e7-e5\n")
        self.assertEqual(run.line(), b"info depth 6 score cp 12 pv " + odd.replace(b"x", b"-", 1)
                         + b"\n")
        run.board_says(b"e7-e5 00:02\r\n")
        self.assertEqual(run.line(), b"bestmove e7e5\n")
        run.write(b"quit\n")
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assert_ends_cleanly(run)

    def test_search_time_counts_from_the_go(self):
        # The board thinks a while before each report; the times grow with it, counted from the
        # go the program read (not from its start or the last report), and nodes stay 0.
        run = self.start()
        run.greet()
        time.sleep(0.5)
        run.write(b"go\n")
        time.sleep(0.3)
        run.board_says(sendinfo(5, 10, b"e2-e4"))
        first = run.line()
        time.sleep(0.4)
        run.board_says(sendinfo(6, 12, b"e2-e4 e7-e5"))
        second = run.line()
        run.board_says(b"e2-e4 00:02\r\n")
        self.assertEqual(run.line(), b"bestmove e2e4\n")
        run.write(b"go\n")
        time.sleep(0.2)
        run.board_says(sendinfo(5, 10, b"d2-d4"))
        third = run.line()
        [t1], [t2], [t3] = (search_times(line) for line in (first, second, third))
        self.assertTrue(280 <= t1 < 280 + 2000, first)
        self.assertTrue(t1 + 380 <= t2 < t1 + 380 + 2000, second)
        self.assertTrue(180 <= t3 < min(t2, 180 + 2000), third)
        run.board_says(b"d2-d4 00:02\r\n")
        self.assertEqual(run.line(), b"bestmove d2d4\n")
        run.write(b"quit\n")
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assert_ends_cleanly(run)

    def test_commands_during_a_go_are_heard_at_once(self):
        # isready is answered and quit ends the program without waiting for the board's move.
        run = self.start()
        run.greet()
        run.write(b"go\nisready\nquit\n")
        self.assertEqual(run.line(), b"readyok\n")
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assert_ends_cleanly(run)

class Sessions(ProgramTest):
    UCIOK = (b"id name Zephrantile V1.1\nid author Quillbrand\n"
             b"option name OwnBook type check default true\n" + harness.UCI_OPTIONS + b"uciok\n")

    def test_a_game_end_frees_the_port_and_the_next_go_greets_the_board_again(self):
        run = self.start()
        run.greet()
        run.write(b"position fen 6k1/5ppp/8/8/8/8/8/3R2K1 w - - 0 1\ngo\n")
        run.board_says(b"Ready\r\n1. Rd1-d8++ 00:05\r\n")
        self.assertEqual(run.line(), b"bestmove d1d8\n")
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        # The port is closed, and free for any other program: its lock can be taken.
        wait_until(lambda: not holds_open(run.pid, run.slave_path), "the port closed", 5.0)
        other = os.open(run.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            os.close(other)

        # The program stays: it answers, and reads positions, without a word to the board.
        run.write(b"uci\nisready\nposition startpos moves e2e4\n")
        self.assertEqual(b"".join(run.line() for _ in range(9)), self.UCIOK + b"readyok\n")
        self.assertEqual(run.board.read_available(0.3), b"")
        self.assertIsNone(run.proc.poll())

        # The next go starts the board's next game as the start-up did, then waits for its move;
        # the variation's colours come from the position read while no board was there.
        run.write(b"go\n")
        self.assertEqual(run.greet(b"Second Board"), b"info string Second Board\n")
        run.board_says(sendinfo(5, 10, b"e7-e5 Ng1-f3") + b"e7-e5 00:02\r\n")
        self.assertEqual(without_time(run.line()),
                         b"info depth 5 score cp 10 time T nodes 1 pv e7e5 g1f3\n")
        self.assertEqual(run.line(), b"bestmove e7e5\n")
        run.write(b"quit\n")
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assert_ends_cleanly(run)
        self.assertEqual(run.rest_of_output(), b"")


class StartUp(ProgramTest):
    USAGE_FIRST_LINES = [b"\n", b"Zephrantile for serial chess boards\n"]

    def test_help_shows_usage_and_opens_nothing(self):
        for args in (["/?"], ["/h"], ["/H", "9600"]):
            with self.subTest(args=args):
                run = self.start(args=args)
                out = run.rest_of_output()
                self.assertEqual(run.proc.returncode, 0)
                lines = out.split(b"\n")
                self.assertEqual(len(lines), 13)
                self.assertEqual(lines[1], b"Zephrantile for serial chess boards")
                self.assertIn(b"1.1", lines[2])
                self.assertEqual(lines[11], b"       Zephrantile COM3: 9600  (COM3: with 9600 baud)")
                self.assertEqual(run.board_rest(timeout=0.2), b"")

if __name__ == "__main__":
    unittest.main()
