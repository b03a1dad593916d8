#!/usr/bin/env python3
"""The built program end to end: its port mapped to a pseudo-terminal, a scripted board on the
master side, the test playing the GUI on the program's standard input and output."""

import os
import time
import unittest

from program_run import ETB, STEP_TIMEOUT, Run, cpu_seconds, hang_up, sendinfo


class ProgramTest(unittest.TestCase):
    def start(self, *args, **kwargs):
        run = Run(*args, **kwargs)
        self.addCleanup(run.close)
        return run

    def assert_ends_cleanly(self, run, within=STEP_TIMEOUT):
        self.assertEqual(run.wait(within), 0)


class Greeting(ProgramTest):
    def test_identification_is_the_first_output_before_any_command(self):
        run = self.start()
        # No command has been written yet: the line must come all the same.
        self.assertEqual(run.greet(b"  Chess Unit\r\nRev>3 "), b"info string Chess UnitRev3\r\n")
        run.close_input()
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assert_ends_cleanly(run)
        self.assertEqual(run.rest_of_output(), b"")

    def test_pause_between_english_and_open(self):
        run = self.start()
        self.assertEqual(run.board_line(), b"ENGLISH\r\n")
        t0 = time.monotonic()
        self.assertEqual(run.board_line(), b"OPEN\r\n")
        self.assertGreaterEqual(time.monotonic() - t0, 0.24)

    def test_silent_board_is_reported_and_the_program_ends(self):
        run = self.start(args=["COM1:", "9600"])
        self.assertEqual(run.board_line(), b"ENGLISH\r\n")
        self.assertEqual(run.board_line(), b"OPEN\r\n")
        line = run.line(timeout=6)
        self.assertTrue(line.startswith(b"info string "), line)
        self.assertIn(b"COM1:", line)
        self.assertIn(b"9600", line)
        self.assert_ends_cleanly(run, within=2)
        self.assertEqual(run.board_rest(), b"", "nothing more may reach the board")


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
                run.send(b"  uci  \r\nUCI\nuci x\nisready\n")
                expected = id_lines + [b"option name OwnBook type check default true", b"uciok",
                                       b"readyok"]
                self.assertEqual([run.line() for _ in expected], [l + b"\r\n" for l in expected])
                run.send(b"quit\n")
                self.assertEqual(run.board_line(), b"CLOSE\r\n")
                self.assert_ends_cleanly(run)
                self.assertEqual(run.rest_of_output(), b"")


class Go(ProgramTest):
    def test_search_reports_and_both_move_report_forms(self):
        run = self.start()
        run.greet()
        run.send(b"ucinewgame\nposition startpos\ngo wtime 300000 btime 300000\n")
        run.board_says(sendinfo(5, -35, b"e2-e4 e7-e5") + sendinfo(5, -35, b"e2-e4 e7-e5")
                       + sendinfo(6, 12, b"e2-e4 e7-e5 Ng1xf3"))
        self.assertEqual(run.line(), b"info depth 5 score cp -35 pv e2-e4 e7-e5\r\n")
        self.assertEqual(run.line(), b"info depth 6 score cp 12 pv e2-e4 e7-e5 Ng1-f3\r\n")
        run.board_says(b"Ready\r\n12. Nb1xc3 00:05\r\n")
        self.assertEqual(run.line(), b"bestmove b1c3\r\n")
        run.send(b"position startpos moves b1c3 e7e5\ngo\n")
        run.board_says(b"13. O-O-O 00:09\r\n")
        self.assertEqual(run.line(), b"bestmove e1c1\r\n")
        run.send(b"gofast\n")
        run.board_says(b"e7-e8/Q+ 00:11\x17")
        self.assertEqual(run.line(), b"bestmove e7e8q\r\n")
        run.send(b"quit\n")
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assert_ends_cleanly(run)

    def test_game_end_and_mate_end_the_program_after_bestmove(self):
        cases = [
            (b"Ready\r\n20. Qd1-h5++ 00:05\r\n", b"bestmove d1h5\r\n"),
            (b"Game over 1-0\r\n21. Rd1-d8 00:05\r\n", b"bestmove d1d8\r\n"),
        ]
        for report, bestmove in cases:
            with self.subTest(report=report):
                run = self.start()
                run.greet()
                run.send(b"go\n")
                run.board_says(report)
                self.assertEqual(run.line(), bestmove)
                self.assertEqual(run.board_line(), b"CLOSE\r\n")
                self.assert_ends_cleanly(run)
                # The program ended without reading further commands.
                self.assertEqual(run.rest_of_output(), b"")

    def test_commands_during_a_go_wait_for_the_bestmove(self):
        run = self.start()
        run.greet()
        run.send(b"go\nisready\nquit\n")
        time.sleep(0.3)
        self.assertIsNone(run.proc.poll(), "quit must wait for the board's move")
        run.board_says(b"e7-e5 00:02\r\n")
        self.assertEqual(run.line(), b"bestmove e7e5\r\n")
        self.assertEqual(run.line(), b"readyok\r\n")
        self.assertEqual(run.board_line(), b"CLOSE\r\n")
        self.assert_ends_cleanly(run)

    def test_end_of_input_closes_like_quit(self):
        for tail in (b"isready\n", b"isready\nquit"):
            with self.subTest(tail=tail):
                run = self.start()
                run.greet()
                run.send(tail)
                run.close_input()
                self.assertEqual(run.line(), b"readyok\r\n")
                self.assertEqual(run.board_line(), b"CLOSE\r\n")
                self.assert_ends_cleanly(run)


class BoardLost(ProgramTest):
    def lose_board(self, run, how):
        if how == "master closed":
            os.close(run.master)
            run.master = os.open("/dev/null", os.O_RDONLY)  # keeps close() simple
        else:
            hang_up(run.slave)

    def test_lost_board_ends_the_program_without_spinning(self):
        for how in ("master closed", "hung up"):
            for when in ("greeting", "go"):
                with self.subTest(how=how, when=when):
                    if how == "hung up" and os.geteuid() != 0:
                        self.skipTest("TIOCVHANGUP needs root")
                    run = self.start()
                    if when == "greeting":
                        self.assertEqual(run.board_line(), b"ENGLISH\r\n")
                        self.assertEqual(run.board_line(), b"OPEN\r\n")
                    else:
                        run.greet()
                        run.send(b"go\n")
                        time.sleep(0.2)
                    self.lose_board(run, how)
                    line = run.line(timeout=1.0)
                    self.assertTrue(line.startswith(b"info string "), line)
                    self.assertIn(b"lost", line)
                    pid = run.proc.pid
                    try:
                        cpu = cpu_seconds(pid)
                    except OSError:
                        cpu = 0.0
                    self.assert_ends_cleanly(run, within=1.0)
                    self.assertLess(cpu, 0.05)
                    self.assertEqual(run.rest_of_output(), b"")


class StartUp(ProgramTest):
    USAGE_FIRST_LINES = [b"\r\n", b"Zephrantile for serial chess boards\r\n"]

    def test_help_shows_usage_and_opens_nothing(self):
        for args in (["/?"], ["/h"], ["/H", "9600"]):
            with self.subTest(args=args):
                run = self.start(args=args)
                out = run.rest_of_output()
                self.assertEqual(run.proc.returncode, 0)
                lines = out.split(b"\r\n")
                self.assertEqual(len(lines), 13)
                self.assertEqual(lines[1], b"Zephrantile for serial chess boards")
                self.assertIn(b"1.1", lines[2])
                self.assertEqual(lines[11], b"       Zephrantile COM3: 9600  (COM3: with 9600 baud)")
                self.assertEqual(run.board_rest(timeout=0.2), b"")

    def test_port_that_cannot_be_opened(self):
        cases = [
            ({"map_com1": False, "ini_lines": ["com1=/nonexistent/zephrantile-board"]}, []),
            ({}, ["COM3"]),  # no colon: the open text becomes COM31200,...
            ({}, ["COM1:", "9600,E"]),
        ]
        for kwargs, args in cases:
            with self.subTest(args=args, **kwargs):
                run = self.start(args=args, **kwargs)
                self.assertEqual(run.rest_of_output(), b"Cannot initialise comport\r\n")
                self.assertEqual(run.proc.returncode, 0)
                self.assertEqual(run.board_rest(timeout=0.2), b"")


if __name__ == "__main__":
    unittest.main()
