#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The session log ("log=FILE" in zephrantile.ini), end to end: the program plays against
boardsim on a pseudo-terminal and the test reads the file it leaves.

The log's own form (see src/host/dialogue_log.hpp): one entry per line, "TIME SOURCE TEXT",
TIME in milliseconds since the start, SOURCE one of "from GUI", "to GUI", "to board",
"from board", "note"; bytes outside printable ASCII as \\xHH, ETB as <ETB>, a backslash
doubled; a board line ended by CR LF is shown without them."""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

OPERA = harness.game_file("opera-1858.txt")
TIME = re.compile(r"^ *(\d+) ")
SOURCES = ("from GUI", "to GUI", "to board", "from board", "note")
LOG_NAME = "session.log"


def log_entries(path):
    """[(milliseconds, source, text)] of a log file; fails on a line of any other form. The
    source stands in ten columns after the time, the text after one more space."""
    entries = []
    with open(path, "rb") as f:
        data = f.read()
    assert data.endswith(b"\n"), "the log's last entry is not complete: %r" % data[-200:]
    for raw in data.split(b"\n")[:-1]:
        line = raw.decode("ascii")  # everything outside printable ASCII is spelled out
        match = TIME.match(line)
        assert match, "not a log entry: %r" % line
        at = match.end()
        source, text = line[at:at + 10].rstrip(" "), line[at + 11:]
        assert source in SOURCES, "not a log entry: %r" % line
        assert len(line) <= at + 10 or line[at + 10] == " ", "not a log entry: %r" % line
        entries.append((int(match.group(1)), source, text))
    return entries


def texts(entries, source):
    return [text for _, s, text in entries if s == source]


def escape_log(data):
    """Bytes as the log shows them."""
    shown = ""
    for byte in data:
        if byte == 0x5C:
            shown += "\\\\"
        elif byte == 0x17:
            shown += "<ETB>"
        elif 0x20 <= byte <= 0x7E:
            shown += chr(byte)
        else:
            shown += "\\x%02X" % byte
    return shown


def unescape_log(text):
    """The bytes a log text stands for."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text.startswith("<ETB>", i):
            out += harness.ETB
            i += 5
        elif text.startswith("\\\\", i):
            out += b"\\"
            i += 2
        elif text.startswith("\\x", i):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += text[i].encode("ascii")
            i += 1
    return bytes(out)


def board_bytes_from_log(entries):
    """Everything the log says came from the board, joined again: a line shown without an
    ending ended in CR LF; "[unfinished]" and "[continued]" pieces join without one."""
    data = b""
    for _, source, text in entries:
        if source != "from board":
            continue
        if text.startswith("[continued]"):
            text = text[len("[continued]"):].lstrip(" ")
        if text.endswith(" [unfinished]"):
            data += unescape_log(text[:-len(" [unfinished]")])
        elif text.endswith("<ETB>") or text.endswith("\\x0A"):
            data += unescape_log(text)
        else:
            data += unescape_log(text) + b"\r\n"
    return data


def unescape_boardsim(text):
    """The bytes of a boardsim log record (its escapes: \\r \\n \\t \\\\ \\xHH)."""
    out = bytearray()
    i = 0
    simple = {"r": b"\r", "n": b"\n", "t": b"\t", "\\": b"\\", "s": b" ", "0": b"\0"}
    while i < len(text):
        if text[i] == "\\" and text[i + 1] == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif text[i] == "\\":
            out += simple[text[i + 1]]
            i += 2
        else:
            out += text[i].encode("latin-1")
            i += 1
    return bytes(out)


def strip_line_end(line):
    """An output line without its LF and a CR before it."""
    return harness.strip_line_end(line)


class SessionLogCase(harness.BlackBoxCase):
    def with_log(self, work, board, value=LOG_NAME, extra=()):
        harness.write_ini(work, {1: board.slave_path}, ["log=" + value, *extra])
        return work.file(value) if not os.path.isabs(value) else value


class GameTest(SessionLogCase):
    def test_log_of_a_game_holds_both_sides_of_both_dialogues_in_order(self):
        work = self.workdir()
        board = self.start_board(work, "--game", OPERA, "--side", "white", "--think", "150",
                                 ini=False)
        path = self.with_log(work, board, extra=["name=Opera Board"])
        started = time.monotonic()
        program = self.start_program(work)
        sent = []

        def send(line):
            sent.append(line)
            program.send(line)

        program.expect_prefix("info string ")
        for line in ("uci", "isready", "ucinewgame", "position startpos"):
            send(line)
        program.read_until("readyok")
        moves = ["e2e4", "g1f3", "d2d4"]
        game = ["e2e4", "e7e5", "g1f3", "d7d6", "d2d4"]
        for number, move in enumerate(moves):
            send("go wtime 300000 btime 300000")
            program.read_until("bestmove " + move)
            send("position startpos moves %s" % " ".join(game[:2 * number + 2]))
        send("quit")
        self.assertEqual(program.wait(), 0)
        elapsed_ms = (time.monotonic() - started) * 1000
        board.wait_for_log("< CLOSE")
        self.assertEqual(program.stderr_text(), "")

        entries = log_entries(path)
        times = [ms for ms, _, _ in entries]
        self.assertEqual(times, sorted(times), "times never go back")
        self.assertLessEqual(times[-1], elapsed_ms + 50)

        # The GUI's side, both ways, exactly and in order.
        self.assertEqual(texts(entries, "from GUI"), sent)
        self.assertEqual(texts(entries, "to GUI"),
                         [escape_log(strip_line_end(line)) for line in program.lines])
        # The board's side, both ways: what boardsim logged it received and sent.
        self.assertEqual(texts(entries, "to board"), board.received())
        board_sent = b"".join(unescape_boardsim(text) for _, d, text in board.log_records()
                              if d == ">")
        from_board = board_bytes_from_log(entries)
        self.assertTrue(board_sent.startswith(from_board), (from_board, board_sent))
        self.assertIn(b" 3. d2-d4 00:00", from_board)
        self.assertIn("boardsim simulated board 1.1", texts(entries, "from board"))
        self.assertIn("><ETB>", texts(entries, "from board"))

        # The two dialogues interleaved as they happened: every bestmove comes after the board
        # line with its move, which comes after the GUI's go.
        order = [(source, text) for _, source, text in entries]
        for move, board_move in zip(moves, ["e2-e4", "Ng1-f3", "d2-d4"]):
            best = order.index(("to GUI", "bestmove " + move))
            seen = [i for i, (s, t) in enumerate(order) if s == "from board" and board_move in t
                    and not t.startswith("Sendinfo")]
            self.assertTrue(seen and seen[0] < best, (move, order))
            gos = [i for i, e in enumerate(order) if e[0] == "from GUI" and e[1].startswith("go")]
            self.assertTrue(any(g < seen[0] for g in gos))
        self.assertLess(order.index(("to board", "OPEN")),
                        order.index(("to GUI", "info string boardsim simulated board 1.1")))
        self.assertLess(order.index(("to board", "SENDINFO ON")), order.index(("from GUI", "uci")))
        self.assertEqual(order[-3:], [("to board", "CLOSE"),
                                      ("note", "port %s closed" % board.slave_path),
                                      ("note", "exit with status 0")])
        at = {(s, t): ms for ms, s, t in entries}
        self.assertGreaterEqual(at[("to board", "OPEN")] - at[("to board", "ENGLISH")], 245)

        notes = texts(entries, "note")
        self.assertTrue(notes[0].startswith("zephrantile "), notes[0])
        self.assertIn("working directory: " + os.path.realpath(work.path), notes)
        self.assertIn("settings file: zephrantile.ini in the working directory " +
                      os.path.realpath(work.path), notes)
        settings = [n for n in notes if n.startswith("settings:")]
        self.assertEqual(len(settings), 1, notes)
        for part in ("com=COM1:", "baud=1200", "name=OperaBoard", "log=" + LOG_NAME,
                     "com1=" + board.slave_path):
            self.assertIn(part, settings[0].split())
        self.assertIn("port open on %s; the system reports 1200 baud, 8 data bits, parity none, "
                      "1 stop bit, flow control none" % board.slave_path, notes)
        self.assertIn("greeting done: the board answered", notes)

    def test_each_board_session_is_noted_from_its_open_to_its_close(self):
        # Two games of the board in one run: the log notes each session's open, greeting and
        # close, the second one opened by the go after the first game's end.
        work = self.workdir()
        game = work.write("scholar.txt", "e2-e4\ne7-e5\nQd1-h5\nNb8-c6\nBf1-c4\nNg8-f6\n"
                                         "Qh5xf7++\n")
        board = self.start_board(work, "--game", game, "--games", "2", ini=False)
        path = self.with_log(work, board)
        program = self.start_program(work)
        program.expect_prefix("info string ")
        for games in (1, 2):
            for move in ("e2e4", "d1h5", "f1c4", "h5f7"):
                program.send("go")
                program.read_until("bestmove " + move)
            harness.wait_until(lambda: board.received().count("CLOSE") == games,
                               "CLOSE of game %d" % games)
        self.assertEqual(board.wait(), 0, board.log_text())
        program.send("quit")
        self.assertEqual(program.wait(), 0)

        notes = [text for _, source, text in log_entries(path) if source == "note"]
        steps = [n for n in notes if n.startswith(("opening the port", "greeting done",
                                                   "closing:", "port "))]
        session = ["opening the port with COM1:1200,N,8,1,CS0,DS0,CD0,RS,BIN",
                   "port open on %s; the system reports 1200 baud, 8 data bits, parity none, "
                   "1 stop bit, flow control none" % board.slave_path,
                   "greeting done: the board answered",
                   "closing: what the board sent and nobody read is dropped, then CLOSE",
                   "port %s closed" % board.slave_path]
        self.assertEqual(steps, session * 2, notes)
        self.assertEqual(notes[-1], "exit with status 0")

    def test_unprintable_board_bytes_are_spelled_out(self):
        work = self.workdir()
        board = self.start_script_board(work, "\n".join([
            r"greet Board\s\xE4\x01\s2.0",
            r"send Sendinfo 00:00    3     22  e2-e4\x00\xFF\r\n",
            r"send \x1B[0m\ttab\\slash\r\n",
            r"send bare LF\n",
            r"sendline 1. e2-e4 00:00",
            r"expect CLOSE",
        ]), ini=False)
        path = self.with_log(work, board)
        program = self.start_program(work)
        program.expect("info string Board \xe4 2.0")
        program.send("go")
        program.read_until("bestmove e2e4")
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        self.assertEqual(board.wait(), 0, board.stderr_text())

        entries = log_entries(path)
        self.assertEqual(texts(entries, "from board"), [
            "Board \\xE4\\x01 2.0<ETB>", "", "OK", "><ETB>",
            "Sendinfo 00:00    3     22  e2-e4\\x00\\xFF",
            "\\x1B[0m\\x09tab\\\\slash",
            "bare LF\\x0A",
            "1. e2-e4 00:00",
        ])
        self.assertIn("info string Board \\xE4 2.0", texts(entries, "to GUI"))
        self.assertEqual(texts(entries, "to GUI"),
                         [escape_log(strip_line_end(line)) for line in program.lines])


class SurvivalTest(SessionLogCase):
    def test_killed_program_leaves_every_entry_up_to_its_last_step(self):
        work = self.workdir()
        board = self.start_script_board(work, "\n".join([
            "greet",
            r"send Sendinfo 00:00    4     31  d2-d4 d7-d5\r\n",
            "silent",
        ]), ini=False)
        path = self.with_log(work, board)
        program = self.start_program(work)
        program.expect_prefix("info string ")
        program.send("go infinite")
        info = program.expect_prefix("info depth 4 score cp 31 time ")
        self.assertEqual(harness.without_time(info),
                         "info depth 4 score cp 31 time T nodes 1 pv d2d4 d7d5")
        os.kill(program.pid, signal.SIGKILL)
        program.wait()
        # The go is logged when it was read, which may be during the greeting's last reply.
        entries = [(s, t) for _, s, t in log_entries(path)]
        self.assertEqual(entries[-2:], [
            ("from board", "Sendinfo 00:00    4     31  d2-d4 d7-d5"),
            ("to GUI", info),
        ])
        self.assertIn(("from GUI", "go infinite"), entries[:-2])

    def test_half_line_is_logged_while_the_program_waits_for_the_rest(self):
        # A board that ends its lines with CR alone never completes one: the program waits,
        # and the log must show what came.
        work = self.workdir()
        board = self.start_script_board(work, "\n".join([
            "greet",
            r"send Sendinfo 00:00    3     22  e2-e4\r",
            "silent",
        ]), ini=False)
        path = self.with_log(work, board)
        program = self.start_program(work)
        program.expect_prefix("info string ")
        program.send("go")
        wanted = ("from board", "Sendinfo 00:00    3     22  e2-e4\\x0D [unfinished]")
        deadline = time.monotonic() + 5
        while wanted not in [(s, t) for _, s, t in log_entries(path)]:
            self.assertLess(time.monotonic(), deadline, harness.text_of_file(path))
            time.sleep(0.05)
        self.assertTrue(program.running())
        program.assert_silent(0.2)


def without_log_option(out):
    return b"".join(line for line in out.splitlines(keepends=True)
                    if not line.startswith(b"option name Log File "))


class UnwritableLogTest(SessionLogCase):
    SCRIPT = "\n".join([
        "greet",
        r"send Sendinfo 00:00    5    -35  e2-e4 e7-e5\r\n",
        r"send Ready\r\n 12. Nb1xc3 00:05\r\n",
        "expect CLOSE",
    ])

    def run_session(self, log_value=None):
        """(stdout bytes, stderr text, lines the board got, files left in the directory)."""
        work = self.workdir()
        board = self.start_script_board(work, self.SCRIPT, ini=False)
        harness.write_ini(work, {1: board.slave_path},
                          [] if log_value is None else ["log=" + log_value(work)])
        before = set(os.listdir(work.path))
        program = self.start_program(work)
        program.expect_prefix("info string ")
        program.send("uci")
        program.read_until("uciok")
        program.send("go")
        program.read_until(lambda line: line.startswith("bestmove"))
        program.send("isready")
        program.send("quit")
        program.read_rest()
        self.assertEqual(program.wait(), 0)
        self.assertEqual(board.wait(), 0, board.stderr_text())
        return (b"".join(program.lines), program.stderr_text(), board.received(),
                set(os.listdir(work.path)) - before)

    def test_log_that_cannot_be_opened_changes_nothing_on_standard_output(self):
        plain_out, plain_err, plain_board, plain_new = self.run_session()
        self.assertEqual(plain_err, "")
        # No "log=": no file.
        self.assertEqual(plain_new, {"program.err"})

        def directory(work):
            os.mkdir(work.file("logs"))
            return work.file("logs")

        cases = [
            ("a directory", directory),
            ("a directory that does not exist", lambda work: work.file("no-such-dir/x.log")),
        ]
        for name, value in cases:
            with self.subTest(name):
                out, err, received, new = self.run_session(value)
                # Byte for byte but for the reports' times, which no two runs share, and the Log
                # File option's default, which names the file.
                self.assertEqual(without_log_option(harness.without_time(out)),
                                 without_log_option(harness.without_time(plain_out)))
                self.assertEqual(received, plain_board)
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertIn("log", lines[0])
                self.assertIn("cannot open", lines[0])


if __name__ == "__main__":
    harness.main()
