#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Port `auto`: the board looked for on the devices of the port table, one after the other,
each with the greeting's own time-outs; the first board that answers is taken and its
identification names the port it was found on. Devices that stay silent, that babble without
ever ending a reply, that another program holds or that do not exist are passed over; when no
board answers, one info string lists every port tried and the program waits as for a silent
board.

Every run gives a port table of the test's own pseudo-terminals (the harness refuses `auto`
without one), so the search never reaches the machine's own serial ports."""

import fcntl
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BOARD_ID, ETB, OPENED  # noqa: E402

OPERA = harness.game_file("opera-1858.txt")
LOG_NAME = "session.log"
ANSWER_TIMEOUT = 3.0  # a silent device costs this much
DEADLINE = 6.0  # a babbling one at most this much
SLACK = 2.5


class Babbler:
    """A device on a pseudo-terminal that answers everything with a stream of bytes, never an
    ETB, until stopped."""

    def __init__(self, case):
        self.pty = case.raw_pty()
        self.received = b""
        self._stop = threading.Event()
        os.set_blocking(self.pty.master, False)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        case.addCleanup(self.stop)

    def _run(self):
        talking = False
        while not self._stop.wait(0.05):
            try:
                self.received += os.read(self.pty.master, 4096)
            except (BlockingIOError, OSError):
                pass
            talking = talking or b"ENGLISH" in self.received
            if talking:
                try:
                    os.write(self.pty.master, b"#!garbage 12 %% $$ \r\n")
                except (BlockingIOError, OSError):
                    pass

    def stop(self):
        self._stop.set()
        self._thread.join()


class PortSearch(harness.BlackBoxCase):
    def settings(self, work, table, extra=()):
        harness.write_ini(work, table, ["com=auto", "log=" + LOG_NAME, *extra])

    def notes(self, work):
        return harness.session_log_texts(work.file(LOG_NAME), "note")

    def test_passes_over_silent_babbling_held_and_missing_devices_to_the_board(self):
        work = self.workdir()
        silent = self.raw_pty()
        babbler = Babbler(self)
        # A board that another program holds (its lock) would answer: it must not be greeted.
        held = self.raw_pty()
        holder = os.open(held.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        board = self.start_board(work, "--game", OPERA, "--side", "white", ini=False)
        missing = os.path.join(work.path, "no-such-device")
        table = {1: silent.slave_path, 2: babbler.pty.slave_path, 3: held.slave_path,
                 4: missing, 5: board.slave_path}
        self.settings(work, table)

        started = time.monotonic()
        program = self.start_program(work)
        identification = program.read_line(ANSWER_TIMEOUT + DEADLINE + SLACK + 3)
        found_after = time.monotonic() - started
        self.assertEqual(identification, "info string boardsim simulated board 1.1 (found on %s)"
                         % board.slave_path)
        # Each device that is no board costs its own time-out, and no more.
        self.assertLess(found_after, ANSWER_TIMEOUT + DEADLINE + SLACK)
        self.assertGreater(found_after, ANSWER_TIMEOUT + 0.5)

        # The board found plays the game.
        program.send("uci")
        program.read_until("uciok")
        program.send("position startpos")
        program.send("go wtime 300000 btime 300000")
        program.read_until("bestmove e2e4")
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        board.wait_for_log("< CLOSE")
        self.assertEqual(program.stderr_text(), "")

        # The devices passed over heard the greeting's start and nothing after it: no CLOSE.
        self.assertEqual(silent.read_available(0.1), OPENED)
        babbler.stop()
        self.assertEqual(babbler.received, OPENED)
        self.assertEqual(held.read_available(0.1), b"")
        notes = self.notes(work)
        self.assertIn("looking for the board on: " + " ".join(
            table[n] for n in sorted(table)), notes)
        self.assertIn("looking for the board: found on " + board.slave_path, notes)
        self.assertIn("looking for the board: no answer on " + silent.slave_path, notes)
        self.assertIn("looking for the board: no answer on " + babbler.pty.slave_path, notes)
        self.assertTrue(any(n.startswith("looking for the board: %s cannot be opened: "
                                         % held.slave_path) for n in notes), notes)

    def test_argument_auto_in_any_case_and_the_first_board_wins(self):
        for spelling in ("AUTO", "Auto"):
            with self.subTest(spelling):
                work = self.workdir()
                first = self.raw_pty()
                second = self.raw_pty()
                harness.write_ini(work, {1: first.slave_path, 2: second.slave_path},
                                  ["log=" + LOG_NAME])
                program = self.start_program(work, [spelling])
                self.assertEqual(first.read_until(b"OPEN\r\n"), OPENED)
                first.write(BOARD_ID + ETB)
                first.read_until(b"SENDINFO ON\r\n")
                first.write(b"ok" + ETB)
                program.expect("info string %s (found on %s)" % (BOARD_ID.decode(),
                                                                  first.slave_path))
                program.send("quit")
                self.assertEqual(program.wait(), 0)
                self.assertEqual(first.read_available(0.2), b"CLOSE\r\n")
                self.assertEqual(second.read_available(0.1), b"")

    def test_none_answering_lists_what_was_tried_and_the_program_stays(self):
        work = self.workdir()
        silent = self.raw_pty()
        babbler = Babbler(self)
        missing = os.path.join(work.path, "no-such-device")
        self.settings(work, {1: silent.slave_path, 2: babbler.pty.slave_path, 3: missing},
                      ["baud=9600"])
        program = self.start_program(work)
        line = program.read_line(ANSWER_TIMEOUT + DEADLINE + SLACK)
        self.assertTrue(line.startswith(
            "info string No board answered at 9600 baud on the ports tried: "
            "%s (no answer), %s (no answer), %s (cannot be opened: " %
            (silent.slave_path, babbler.pty.slave_path, missing)), line)
        self.assertTrue(line.endswith("; check that it is switched on, connected, and set to "
                                      "9600 baud"), line)
        # The program stays and answers the GUI, as after a silent board.
        program.send("uci")
        program.read_until("uciok")
        program.send("isready")
        program.expect("readyok")
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        # Never "Cannot initialise comport": auto found ports to try; their reasons are in the
        # line above, not on standard error.
        self.assertNotIn("Cannot initialise comport", program.transcript())
        self.assertEqual(program.stderr_text(), "")
        self.assertEqual(silent.read_available(0.1), OPENED)

    def test_a_go_looks_again_until_a_board_answers_or_stop(self):
        # The board behind COM2's link is switched on only once the go waits; a second run
        # stops the go instead.
        for ending in ("board switched on", "stop"):
            with self.subTest(ending):
                work = self.workdir()
                silent = self.raw_pty()
                away = self.raw_pty()
                link = work.file("board-link")
                os.symlink(away.slave_path, link)
                self.settings(work, {1: silent.slave_path, 2: link})
                program = self.start_program(work)
                line = program.read_line(2 * ANSWER_TIMEOUT + SLACK)
                self.assertTrue(line.startswith("info string No board answered at 1200 baud on "
                                                "the ports tried: %s (no answer), %s (no answer)"
                                                % (silent.slave_path, link)), line)
                program.send("uci")
                program.read_until("uciok")
                program.send("position startpos")
                program.send("go wtime 300000 btime 300000")
                # The go looks again, and says once that no board answered.
                program.expect(line, timeout=2 * ANSWER_TIMEOUT + SLACK)
                if ending == "stop":
                    program.send("stop")
                    program.expect("bestmove 0000", timeout=2 * ANSWER_TIMEOUT + SLACK)
                else:
                    board = self.start_board(work, "--game", OPERA, "--side", "white",
                                             ini=False)
                    os.replace(self.relinked(work, board.slave_path), link)
                    # Each try costs the silent port's time-out, then the pause between tries.
                    program.expect("info string boardsim simulated board 1.1 (found on %s)"
                                   % link, timeout=4 * ANSWER_TIMEOUT + 2 + SLACK)
                    program.read_until("bestmove e2e4")
                program.send("quit")
                self.assertEqual(program.wait(), 0)
                self.assertEqual(program.stderr_text(), "")

    def test_the_port_option_auto(self):
        # Started on a port that cannot be opened, the program stays; the GUI's Port option
        # "Auto" makes the next go look for the board on the port table.
        work = self.workdir()
        missing = work.file("no-such-device")
        board = self.start_board(work, "--game", OPERA, "--side", "white", ini=False)
        harness.write_ini(work, {1: missing, 2: board.slave_path}, ["log=" + LOG_NAME])
        program = self.start_program(work)
        program.expect("Cannot initialise comport")
        program.send("uci")
        program.read_until("uciok")
        program.send("setoption name Port value Auto")
        program.send("isready")
        program.expect("readyok")
        program.send("position startpos")
        program.send("go wtime 300000 btime 300000")
        program.expect("info string boardsim simulated board 1.1 (found on %s)"
                       % board.slave_path)
        program.read_until("bestmove e2e4")
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        board.wait_for_log("< CLOSE")
        self.assertIn("looking for the board on: %s %s" % (missing, board.slave_path),
                      self.notes(work))

    @staticmethod
    def relinked(work, target):
        fresh = work.file("board-link.new")
        os.symlink(target, fresh)
        return fresh

    def test_the_harness_refuses_auto_without_a_port_table(self):
        work = self.workdir()
        harness.write_ini(work, {}, ["com=auto"])
        with self.assertRaises(harness.HarnessError):
            self.start_program(work)
        with self.assertRaises(harness.HarnessError):
            self.start_program(self.workdir(), ["auto"])


if __name__ == "__main__":
    harness.main()
