#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tests of boardsim, the simulated board: its greeting, the layout of its search and move
reports as the program cuts them, its pacing, its script language and its error messages.
The program's end of the line is played by the test (harness.SlaveEnd); the last tests run the
real program and the quick-start demo against it."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

OPERA = harness.game_file("opera-1858.txt")
GAME_END_MARKS = (b"1-0", b"0-1", b".5-.5", b"New ")
ETB = harness.ETB

# The 1858 opera game in UCI notation, written out independently of the game file.
OPERA_UCI = ("e2e4 e7e5 g1f3 d7d6 d2d4 c8g4 d4e5 g4f3 d1f3 d6e5 f1c4 g8f6 f3b3 d8e7 b1c3 c7c6 "
             "c1g5 b7b5 c3b5 c6b5 c4b5 b8d7 e1c1 a8d8 d1d7 d8d7 h1d1 e7e6 b5d7 f6d7 b3b8 d7b8 "
             "d1d8").split()

# A short game with the moves whose UCI form is not just the two squares: en passant,
# promotion with a capture, an underpromotion, castling on both wings by both colours.
SPECIALS = """e2-e4
d7-d5
e4-e5
f7-f5
e5xf6/ep
Nb8-c6
f6xg7
Bc8-e6
g7xh8/Q
Qd8-d7
Ng1-f3
O-O-O
Bf1-e2
d5-d4
O-O
d4-d3
c2-c3
d3xe2
Nb1-a3
e2xf1/N
"""
SPECIALS_UCI = ("e2e4 d7d5 e4e5 f7f5 e5f6 b8c6 f6g7 c8e6 g7h8q d8d7 g1f3 e8c8 f1e2 d5d4 e1g1 "
                "d4d3 c2c3 d3e2 b1a3 e2f1n").split()


def project_version():
    with open(os.path.join(harness.SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\s*zephrantile\s+VERSION\s+([0-9.]+)", f.read()).group(1)


def game_moves(path):
    moves = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            entry = line.split("#", 1)[0].strip()
            if entry and entry not in ("1-0", "0-1", "1/2-1/2"):
                moves.append(entry)
    return moves


def report_lines(data):
    """The board's bytes cut into report lines as the program cuts them: up to LF or ETB.
    Returns (body, terminator) pairs; a body ended by LF must have its CR, which is removed."""
    lines = []
    while data:
        ends = [i for i in (data.find(b"\n"), data.find(ETB)) if i >= 0]
        if not ends:
            raise AssertionError("unterminated report line %r" % data)
        end = min(ends)
        body, terminator, data = data[:end], data[end:end + 1], data[end + 1:]
        if terminator == b"\n":
            if not body.endswith(b"\r"):
                raise AssertionError("line ended by LF without CR: %r" % body)
            body = body[:-1]
        lines.append((body, terminator))
    return lines


def cut_move(line):
    """The program's move-line rule: first "x" to "-", trim, cut the last five characters, the
    move follows the first "." (White) or is the whole rest (Black)."""
    text = line.replace(b"x", b"-", 1).strip()
    text = text[:len(text) - 5].strip() if len(text) > 5 else b""
    dot = text.find(b".")
    if dot >= 0:
        return text[dot + 1:].strip().decode(), False
    return text.decode(), True


def greet(end):
    """Plays the program's side of the greeting; returns the two replies."""
    end.write(b"ENGLISH\r\n")
    end.write(b"OPEN\r\n")
    ident = end.read_until(ETB)
    end.write(b"SENDINFO ON\r\n")
    return ident, end.read_until(ETB)


class BoardCase(harness.BlackBoxCase):
    def board_and_end(self, *args, work=None):
        work = work or self.workdir()
        board = self.start_board(work, *args)
        return board, self.slave_end(board.slave_path)

    def play_through(self, *args, game=OPERA):
        """Runs a whole game with an end that reads at once, as a program waiting in "go"
        does; returns the bytes after the greeting. Ends the board with CLOSE."""
        board, end = self.board_and_end("--game", game, *args)
        greet(end)
        data = b""
        deadline = time.monotonic() + 20
        while "# end of the game file" not in board.log_text():
            self.assertLess(time.monotonic(), deadline, board.log_text())
            data += end.read_available(0.05)
        data += end.read_available(0.2)
        end.write(b"CLOSE\r\n")
        self.assertEqual(board.wait(), 0, board.stderr_text())
        return data


class GreetingTest(BoardCase):
    def test_replies_and_close(self):
        work = self.workdir()
        board, end = self.board_and_end("--game", OPERA, work=work)
        ident, reply = greet(end)
        self.assertEqual(ident, b"\r\nboardsim simulated board %s\r\n>\x17" %
                         project_version().encode())
        self.assertTrue(reply.endswith(ETB))
        end.read_available(0.2)
        end.write(b"CLOSE\r\n")
        self.assertEqual(board.wait(), 0, board.stderr_text())
        self.assertEqual(board.received(), ["ENGLISH", "OPEN", "SENDINFO ON", "CLOSE"])
        self.assertEqual(work.read("zephrantile.ini"), b"com1=%s\r\n" % board.slave_path.encode())

    def test_identification_from_the_command_line(self):
        board, end = self.board_and_end("--game", OPERA, "--id", r"Chess Unit\r\nRev 3\x3E")
        ident, _ = greet(end)
        self.assertEqual(ident, b"Chess Unit\r\nRev 3>\x17")

    def test_link_to_the_slave_lives_as_long_as_the_board(self):
        work = self.workdir()
        link = work.file("COM1")
        board, end = self.board_and_end("--game", OPERA, "--link", link, work=work)
        self.assertEqual(os.readlink(link), board.slave_path)
        greet(end)
        end.write(b"CLOSE\r\n")
        self.assertEqual(board.wait(), 0)
        self.assertFalse(os.path.lexists(link))

    def test_line_closed_without_close_fails(self):
        board, end = self.board_and_end("--game", OPERA)
        greet(end)
        end.close()
        self.assertEqual(board.wait(), 1)
        self.assertIn("closed the line without sending CLOSE", board.stderr_text())

    def test_end_of_standard_input_ends_the_board(self):
        board, end = self.board_and_end("--game", OPERA)
        greet(end)
        board.proc.stdin.close()
        self.assertEqual(board.wait(5), 1)
        self.assertIn("standard input ended", board.stderr_text())


class GameReportsTest(BoardCase):
    def check_game(self, data, moves, board_white, reports=3, forms="alternate"):
        """Walks the reports of a whole game: per board move `reports` search reports in the
        program's columns, the last ended by ETB, then the move report in the expected form;
        the move the program would cut out of it must be the game's. The principal variations
        are the game's next moves as the game file writes them."""
        lines = report_lines(data)
        own = [(i, m) for i, m in enumerate(moves) if (i % 2 == 0) == board_white]
        at = 0
        for count, (index, move) in enumerate(own):
            for depth in range(1, reports + 1):
                body, terminator = lines[at]
                at += 1
                with self.subTest(move=move, depth=depth):
                    self.assertEqual(body, body.strip())
                    self.assertEqual(body[:8], b"Sendinfo")
                    self.assertNotIn(b"x", body[:28])
                    self.assertEqual(body[17:19], b"%2d" % depth)
                    self.assertEqual(body[19:20] + body[26:28], b"   ")
                    self.assertRegex(body[20:26].decode(), r"^ *-?\d+$")
                    self.assertEqual(body[28:].decode(),
                                     " ".join(moves[index:index + depth]))
                    self.assertEqual(terminator, ETB if depth == reports else b"\n")
            ready = forms == "ready" or (forms == "alternate" and count % 2 == 0)
            if ready:
                self.assertEqual(lines[at], (b"Ready", b"\n"))
                at += 1
            body, terminator = lines[at]
            at += 1
            with self.subTest(move=move):
                self.assertEqual(terminator, b"\n")
                captured = body.replace(b"x", b"-", 1)
                if not ready:
                    self.assertTrue(b"-" in captured and b":" in captured, body)
                self.assertEqual(cut_move(body), (move.replace("x", "-", 1), not board_white))
        self.assertEqual(at, len(lines), lines[at:])
        for body, _ in lines:
            for mark in GAME_END_MARKS:
                self.assertNotIn(mark, body)

    def test_white_plays_the_opera_game(self):
        data = self.play_through("--side", "white")
        self.check_game(data, game_moves(OPERA), board_white=True)
        self.assertTrue(data.endswith(b"17. Rd1-d8++ 00:00\r\n"), data[-40:])

    def test_black_plays_the_opera_game(self):
        data = self.play_through("--side", "black")
        self.check_game(data, game_moves(OPERA), board_white=False)
        self.assertTrue(data.endswith(b"Nd7xb8 00:00\r\n"), data[-40:])

    def test_report_forms_and_counts(self):
        for args, reports, forms in [(["--form", "ready"], 3, "ready"),
                                     (["--form", "shape", "--reports", "1"], 1, "shape"),
                                     (["--reports", "0"], 0, "alternate"),
                                     (["--reports", "9", "--side", "black"], 9, "alternate")]:
            with self.subTest(args=args):
                data = self.play_through(*args)
                self.check_game(data, game_moves(OPERA), "black" not in args, reports, forms)

    def test_variations_carry_every_mark_of_the_boards_notation(self):
        # As a real board writes them: castling, en passant, promotions, captures.
        specials = self.workdir().write("specials.txt", SPECIALS)
        for side in ("white", "black"):
            with self.subTest(side=side):
                data = self.play_through("--side", side, "--reports", "4", game=specials)
                self.check_game(data, game_moves(specials), side == "white", 4)
                for mark in (b" O-O-O ", b" O-O ", b"e5xf6/ep", b"g7xh8/Q", b"e2xf1/N"):
                    self.assertIn(mark, data)

    def test_result_reported_with_the_last_move_or_after_it(self):
        work = self.workdir()
        game = work.write("draw.txt", "e2-e4\ne7-e5\nNg1-f3\nNb8-c6\n1/2-1/2\n")
        # White's last move is not the game's last: the report follows it once it is read.
        data = self.play_through("--reports", "0", game=game)
        self.assertEqual(data, b"Ready\r\n 1. e2-e4 00:00\r\n 2. Ng1-f3 00:00\r\n"
                               b"Game over .5-.5\r\n")
        # Black moves last: the end of the game comes before that move's report.
        data = self.play_through("--reports", "0", "--side", "black", game=game)
        self.assertEqual(data, b"Ready\r\ne7-e5 00:00\r\nGame over .5-.5\r\nNb8-c6 00:00\r\n")


class PacingTest(BoardCase):
    def test_nothing_more_until_the_program_has_read(self):
        board, end = self.board_and_end("--game", OPERA)
        greet(end)
        time.sleep(0.5)
        first = b"Sendinfo 00:00    1     12  e2-e4\r\n"
        self.assertEqual(end.unread(), len(first))
        self.assertEqual(board.log_text().count("> Sendinfo"), 1)
        self.assertEqual(end.line(), first)
        self.assertEqual(end.read_until(b" 1. e2-e4 00:00\r\n")[-7:], b"00:00\r\n")
        time.sleep(0.5)
        self.assertEqual(end.unread(), len(b"Sendinfo 00:00    1     20  Ng1-f3\r\n"))
        self.assertNotIn("Ng1-f3 00:00", board.log_text())

    def test_think_time_counts_from_the_first_report_read(self):
        board, end = self.board_and_end("--game", OPERA, "--think", "600")
        greet(end)
        end.line()
        start = time.monotonic()
        arrivals = []
        # Report 2 (CR LF), report 3 (ETB), then the move: its "Ready" line and the move line.
        for terminator, text in [(b"\n", b"Sendinfo 00:00    2"), (ETB, b"Sendinfo 00:00    3"),
                                 (b"\n", b"Ready"), (b"\n", b" 1. e2-e4 00:00")]:
            self.assertTrue(end.read_until(terminator).startswith(text))
            arrivals.append(time.monotonic() - start)
        # Reports at a third and two thirds of the think time, the move at its end.
        for arrival, due in zip(arrivals, (0.2, 0.4, 0.6, 0.6)):
            self.assertGreaterEqual(arrival, due - 0.05, arrivals)


class ScriptTest(BoardCase):
    def run_script(self, text, *args):
        work = self.workdir()
        board = self.start_script_board(work, text, *args)
        return board, self.slave_end(board.slave_path)

    def test_send_escapes(self):
        board, end = self.run_script("send A\\x00\\xfF\\E\\\\\\s\\t\\r\\nB\n"
                                     "sendline  hi\\s \n"
                                     "sendline\n"
                                     "expect BYE\n")
        self.assertEqual(end.read_until(b"\r\n\r\n"), b"A\x00\xff\x17\\ \t\r\nBhi \r\n\r\n")
        end.write(b"BYE\r\n")
        # After its last step the board stays on the line until the other end closes it.
        self.assertEqual(end.read_available(0.3), b"")
        self.assertIsNone(board.proc.poll())
        end.close()
        self.assertEqual(board.wait(), 0, board.stderr_text())

    def test_greet_then_expect(self):
        board, end = self.run_script("greet Unit 7\nexpect CLOSE\n")
        ident, reply = greet(end)
        self.assertEqual((ident, reply), (b"Unit 7\x17", b"\r\nOK\r\n>\x17"))
        end.write(b"CLOSE\r\n")
        board.wait_for_log("# end of the script")
        end.close()
        self.assertEqual(board.wait(), 0, board.stderr_text())

    def test_failed_expectations(self):
        cases = [
            ("expect OPEN\n", b"CLOSE\r\n", 'board-script.txt:1: expected "OPEN" and CR LF, got '
                                            '"CLOSE\\r\\n"'),
            ("expect OPEN\n", b"OPEN\n", 'got "OPEN\\n"'),
            ("\ntimeout 200\nexpect OPEN\n", b"", 'board-script.txt:3: expected "OPEN", nothing '
                                                  'came within 200 ms'),
            ("expect-eof\n", b"X\r\n", 'expected the adapter to close the line, got "X\\r\\n"'),
            ("timeout 200\nexpect-eof\n", b"", "close the line within 200 ms; it stayed on"),
            ("timeout 200\nwait-file never.flag\n", b"", "never.flag did not appear within 200"),
        ]
        for script, sent, message in cases:
            with self.subTest(script=script, sent=sent):
                board, end = self.run_script(script)
                end.write(sent)
                self.assertEqual(board.wait(), 1)
                self.assertIn(message, board.stderr_text())
                self.assertIn("# error: ", board.log_text())

    def test_expect_fails_when_the_line_closes(self):
        board, end = self.run_script("expect OPEN\n")
        end.write(b"X")  # so that the board has surely seen the line open before it closes
        time.sleep(0.2)
        end.close()
        self.assertEqual(board.wait(), 1)
        self.assertIn('"OPEN": the line is closed', board.stderr_text())

    def test_expect_eof(self):
        board, end = self.run_script("expect HELLO\nexpect-eof\nnote done\n")
        end.write(b"HELLO\r\n")
        time.sleep(0.2)
        end.close()
        self.assertEqual(board.wait(), 0, board.stderr_text())
        self.assertIn("# done", board.log_text())

    def test_close_ends_the_line_at_once(self):
        board, end = self.run_script("send hi\nwait-drain\nclose\npause 3000\n")
        self.assertEqual(end.read_until(b"hi"), b"hi")
        started = time.monotonic()
        self.assertTrue(end.wait_closed(2))
        self.assertLess(time.monotonic() - started, 2)
        self.assertEqual(board.wait(), 0)

    @unittest.skipUnless(harness.can_vhangup(), "TIOCVHANGUP needs CAP_SYS_ADMIN")
    @unittest.skipIf(harness.EMULATOR, "the emulator does not pass boardsim's TIOCVHANGUP on")
    def test_hangup_is_a_device_loss(self):
        board, end = self.run_script("send hi\nwait-drain\nhangup\npause 3000\n")
        self.assertEqual(end.read_until(b"hi"), b"hi")
        self.assertTrue(end.wait_closed(2))
        self.assertEqual(os.read(end.fd, 10), b"")  # again and again, like an unplugged adapter
        with self.assertRaises(OSError):
            os.write(end.fd, b"x")
        board.wait_for_log("# line hung up")
        end.close()
        self.assertEqual(board.wait(), 0)

    def test_flood(self):
        board, end = self.run_script("flood 5000 0123456789\\r\\n\nsend END\n")
        data = end.read_until(b"END")
        self.assertEqual(data, b"0123456789\r\n" * 5000 + b"END")
        self.assertIn("# flood: 5000 times 12 bytes", board.log_text())
        self.assertLess(len(board.log_text()), 2000)

    def test_wait_drain(self):
        board = self.start_script_board(self.workdir(), "send abc\nwait-drain\nsend def\nsilent\n")
        # Sent before the line is open: it must still count as unread once it is.
        board.wait_for_log("> abc")
        end = self.slave_end(board.slave_path)
        time.sleep(0.5)
        self.assertEqual(end.unread(), 3)
        self.assertNotIn("def", board.log_text())
        self.assertEqual(end.read_until(b"def"), b"abcdef")

    def test_wait_file(self):
        board, end = self.run_script("wait-file go.flag\nsend X\nsilent\n")
        self.assertEqual(end.read_available(0.4), b"")
        open(os.path.join(board.workdir, "go.flag"), "w").close()
        self.assertEqual(end.read_until(b"X", 5), b"X")

    def test_silent_until_the_line_closes(self):
        board, end = self.run_script("silent\n")
        end.write(b"ENGLISH\r\nOPEN\r\n")
        self.assertEqual(end.read_available(0.5), b"")
        end.close()
        self.assertEqual(board.wait(), 0, board.stderr_text())
        self.assertEqual(board.received(), ["ENGLISH", "OPEN"])


class BadInputTest(harness.BlackBoxCase):
    def run_boardsim(self, work, *args):
        result = subprocess.run([os.path.abspath(harness.BOARDSIM_BIN)] + list(args),
                                cwd=work.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=10)
        return result.returncode, result.stdout, result.stderr.decode()

    def check_file_errors(self, option, name, cases):
        work = self.workdir()
        for text, line, message in cases:
            with self.subTest(text=text):
                work.write(name, text)
                status, out, err = self.run_boardsim(work, option, name)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, b"")  # no slave was named
                where = "%s:%d: " % (name, line) if line else name + ": "
                self.assertIn(where, err)
                self.assertIn(message, err)

    def test_bad_game_files(self):
        mate = "e2-e4\ne7-e5\nQd1-h5\nNb8-c6\nBf1-c4\nNg8-f6\n"
        self.check_file_errors("--game", "game.txt", [
            ("e2-e4\ne7-e5\nNg1-f4\n", 3, "move 2 Ng1-f4: a white knight cannot go from g1 to f4"),
            ("e2e4\n", 1, "not a move in the board's notation"),
            ("Nb1-c3\nNb1-c6\n", 2, "no black knight on b1"),
            ("e2-e4\nd7-d5\ne4-d5\n", 3, "captures on d5: write it with x"),
            ("e2-e4\nd7-d5\ne4xe5\n", 3, "x marks a capture, but e5 is empty"),
            ("e2-e4\nd7-d5\ne4-e6\n", 3, "a white pawn cannot go from e4 to e6"),
            ("e2-e4\nd7-d5\ne4-e5\nf7-f5\ne5xf6\n", 5, "marked /ep or /EP"),
            ("e2-e4\nd7-d5\ne4xd5/ep\n", 3, "/ep marks an en passant capture, and this is none"),
            ("e2-e4/Q\n", 1, "only a pawn reaching the last rank is promoted"),
            ("O-O\n", 1, "castling through the occupied square f1"),
            ("0-0\n", 1, "capital letter O"),
            ("e2-e4\ne7-e5\nNg1-f3\nNg8-f6\nBf1-c4\nBf8-c5\nBc4xf7+\nO-O\n", 8,
             "castling out of check"),
            ("e2-e4\ne7-e5\nd2-d3\nBf8-b4+\na2-a3\n", 5, "leaves the white king in check"),
            (mate + "Qh5xf7+\n", 7, "mates: mark it with ++"),
            (mate + "Qh5xf7++\nKe8-e7\n", 8, "the game is over after the mate on line 7"),
            ("e2-e4\ne7-e5\nBf1-c4+\n", 3, "marked + but gives no check"),
            ("e2-e4\nf7-f6\nQd1-h5\n", 3, "gives check: mark it with +"),
            ("e2-e4\ne7-e5\nKe1-e2\nd7-d6\nKe2-e1\nd6-d5\nNg1-f3\nd5xe4\nBf1-e2\nNb8-c6\nO-O\n",
             11, "castling is no longer allowed"),
            ("f2-f3\ne7-e5\ng2-g4\nQd8-h4++\n1-0\n", 5, "the result 1-0 does not fit the mate"),
            ("e2-e4\n1-0\ne7-e5\n", 3, "nothing may follow the result on line 2"),
            ("e2-e4 e7-e5\n", 1, "one move per line"),
            ("# nothing but a comment\n", 0, "no moves in the game"),
        ])

    def test_bad_script_files(self):
        self.check_file_errors("--script", "script.txt", [
            ("bogus\n", 1, 'unknown command "bogus"'),
            ("# fine\n\nexpect\n", 3, "expect needs an argument"),
            ("pause soon\n", 1, 'pause needs a number of milliseconds, got "soon"'),
            ("send \\q\n", 1, "unknown escape \\q"),
            ("send \\x4\n", 1, "\\x needs two hex digits"),
            ("send abc\\\n", 1, "a lone \\ at the end"),
            ("flood 0 A\n", 1, "flood needs a count of 1 or more"),
            ("close now\n", 1, "close takes no argument"),
        ])

    def test_command_line_errors(self):
        work = self.workdir()
        for args, message in [
                ([], "give either --game FILE or --script FILE"),
                (["--game", OPERA, "--script", OPERA], "give either --game FILE or --script FILE"),
                (["--game", OPERA, "--side", "red"], "--side is white or black"),
                (["--game", OPERA, "--think", "-5"], "--think needs milliseconds"),
                (["--game", OPERA, "--reports", "10"], "--reports needs a number from 0 to 9"),
                (["--game", OPERA, "--games", "0"], "--games needs a number from 1 to 1000"),
                (["--game", OPERA, "--form", "both"], "--form is alternate, ready or shape"),
                (["--game", OPERA, "--id", "\\z"], "--id: unknown escape \\z"),
                (["--bogus"], "unknown option --bogus"),
                (["--game"], "--game needs a value"),
                (["--game", "missing.txt"], "missing.txt: cannot read the game file")]:
            with self.subTest(args=args):
                status, out, err = self.run_boardsim(work, *args)
                self.assertEqual((status, out), (2, b""), err)
                self.assertIn(message, err)
        status, out, _ = self.run_boardsim(work, "--help")
        self.assertEqual(status, 0)
        self.assertIn(b"Usage: boardsim", out)


class WithProgramTest(harness.BlackBoxCase):
    def play_game(self, program):
        """The GUI's side of the opera game with the board as White: a position and a go for
        each of the board's 17 moves. Returns every line read, the bestmove lines last of each
        go."""
        read = []
        for n in range(17):
            program.send("position startpos moves " + " ".join(OPERA_UCI[:2 * n]))
            program.send("go wtime 60000 btime 60000")
            read += program.read_until(lambda line: line.startswith("bestmove"))
        return read

    def test_program_plays_two_games_in_one_run_and_frees_the_port_between_them(self):
        # The board plays the game twice on one pty. At the first game's end (the mate) the
        # program sends CLOSE, closes the port and stays: it answers, and the next go greets the
        # board anew. At the end of the second game quit ends it.
        work = self.workdir()
        board = self.start_board(work, "--game", OPERA, "--games", "2")
        program = self.start_program(work)
        identification = "info string boardsim simulated board %s" % project_version()
        self.assertEqual(program.read_line(), identification)
        program.send("uci")
        program.read_until("uciok")
        for game in (1, 2):
            read = self.play_game(program)
            self.assertEqual([line for line in read if line.startswith("bestmove")],
                             ["bestmove " + move for move in OPERA_UCI[0::2]], "game %d" % game)
            # The identification comes once per game, first.
            self.assertEqual(read.count(identification), 0 if game == 1 else 1)
            if game == 2:
                self.assertEqual(read[0], identification)
            harness.wait_until(lambda: board.received().count("CLOSE") == game,
                               "CLOSE of game %d at the board" % game)
            harness.wait_until(lambda: not harness.holds_open(program.pid, board.slave_path),
                               "the port closed after game %d" % game)
            self.assertTrue(program.running(), "the program ended at the game's end")
            program.send("isready")
            program.expect("readyok")
            self.assertEqual(board.received().count("OPEN"), game, "no greeting before a go")
        self.assertEqual(board.wait(), 0, board.log_text())
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        self.assertEqual(program.read_rest(), [])
        self.assertEqual(board.received(), ["ENGLISH", "OPEN", "SENDINFO ON", "CLOSE"] * 2)

    def test_quit_in_the_middle_of_the_game_ends_the_board_cleanly(self):
        # The program answers "quit" with CLOSE and closes the port at once; CLOSE followed by
        # the line's close is the board's normal end, whatever it was doing at the time.
        for args in [(), ("--think", "300")]:
            with self.subTest(args=args):
                work = self.workdir()
                board = self.start_board(work, "--game", OPERA, *args)
                program = self.start_program(work)
                program.expect_prefix("info string ")
                program.send("uci")
                program.read_until("uciok")
                program.send("position startpos")
                program.send("go infinite")
                program.read_until(lambda line: line.startswith("bestmove"))
                program.send("quit")
                self.assertEqual(program.wait(), 0)
                self.assertEqual(board.wait(), 0, board.log_text())
                self.assertEqual(board.received()[-1], "CLOSE")
                self.assertNotIn("error", board.log_text())

    def test_program_relays_the_variations_in_uci_moves(self):
        """The board writes its variations in its own notation; the GUI gets UCI moves, with the
        colours from its position commands (castling, en passant and promotions of both sides),
        or, with pv=board, the board's text."""
        specials = self.workdir().write("specials.txt", SPECIALS)
        board_moves = game_moves(specials)
        for side, pv_setting in (("white", None), ("black", None), ("white", "board")):
            with self.subTest(side=side, pv=pv_setting):
                work = self.workdir()
                board = self.start_board(work, "--game", specials, "--side", side)
                if pv_setting:  # after the port line the board has written
                    with open(os.path.join(work.path, harness.SETTINGS_FILE), "a") as ini:
                        ini.write("pv=%s\n" % pv_setting)
                program = self.start_program(work)
                program.expect_prefix("info string ")
                program.send("uci")
                program.read_until("uciok")
                for ply in range(0 if side == "white" else 1, len(SPECIALS_UCI), 2):
                    program.send("position startpos" +
                                 (" moves " + " ".join(SPECIALS_UCI[:ply]) if ply else ""))
                    program.send("go wtime 60000 btime 60000")
                    lines = program.read_until(lambda line: line.startswith("bestmove"))
                    expected = []
                    for depth in (1, 2, 3):
                        if pv_setting:
                            pv = " ".join(board_moves[ply:ply + depth]).replace("x", "-", 1)
                        else:
                            pv = " ".join(SPECIALS_UCI[ply:ply + depth])
                        if not expected or expected[-1] != pv:
                            expected.append(pv)
                    self.assertEqual([line.split(" pv ", 1)[1] for line in lines[:-1]], expected,
                                     "ply %d" % ply)
                    self.assertEqual(lines[-1], "bestmove " + SPECIALS_UCI[ply])
                program.send("quit")
                self.assertEqual(program.wait(), 0)
                self.assertEqual(board.wait(), 0, board.log_text())

    def test_demo(self):
        result = subprocess.run(
            [sys.executable, os.path.join(harness.SOURCE_DIR, "scripts", "demo_gui.py"),
             "--program", harness.ZEPH_BIN, "--boardsim", harness.BOARDSIM_BIN,
             "--think", "0", "--timeout", "20"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        out = result.stdout.decode(errors="replace")
        self.assertEqual(result.returncode, 0, out)
        self.assertIn("GUI>    uci", out)
        self.assertIn("ENGINE< bestmove e1c1", out)
        self.assertIn("ENGINE< bestmove d1d8", out)
        self.assertIn("(the board received CLOSE; the program waits for the next game)", out)
        self.assertIn("(the program ended after quit, exit status 0)", out)


if __name__ == "__main__":
    harness.main()
