#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Black-box tests of zephrantile.exe under wine.

The test plays the board on the master side of a pseudo-terminal; the program's COM port reaches
the slave side through a link that scripts/wine-test.sh has mapped in the wine registry, and that
each test points at its own fresh pseudo-terminal. The GUI side is the program's standard input
and output, compared byte for byte: every line must end in CR LF, never CR CR LF.

The program runs through the black-box library (tests/blackbox/harness.py) with wine as its
launcher and this file's check of wine's port mapping as its guard.

The program is the zephrantile.exe of the Windows zip, unpacked by scripts/wine-test.sh; the
zip's folder is checked too, and the .exe plays a game step against boardsim.

Environment (set by scripts/wine-test.sh): ZEPH_EXE, ZEPH_PORT_LINK, ZEPH_VERSION, WINEPREFIX,
BOARDSIM_BIN.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import harness  # noqa: E402
from harness import ETB, sendinfo, without_time  # noqa: E402

EXE = os.environ["ZEPH_EXE"]
LINK = os.environ["ZEPH_PORT_LINK"]
PREFIX = os.environ["WINEPREFIX"]
MISSING_DEVICE = os.path.join(os.path.dirname(LINK), "no-such-device")

STEP_TIMEOUT = 30.0  # seconds for any one expected event; wine's first start can be slow
CANNOT_OPEN = b"Cannot initialise comport\r\n"
LOST = (b"info string The connection to the board on COM1: was lost; waiting for it to come back: "
        b"check the cable and that the board is switched on\r\n")
BACK = (b"info string The board on COM1: is back. A move it made while the line was down did not "
        b"arrive: if it has moved, take that move back on the board and let it move again\r\n")
# The options of the uci answer after OwnBook, for the settings' defaults.
OPTION_LINES = [line + b"\r\n" for line in harness.option_lines()]


def point_link_at(target):
    """Points the stable link at `target`, replacing it in one step."""
    fresh = LINK + ".new"
    if os.path.lexists(fresh):
        os.unlink(fresh)
    os.symlink(target, fresh)
    os.replace(fresh, LINK)


def check_port_mapping(_workdir=None, _args=()):
    """Refuses to run the program unless COM1 leads to the test's link and no COM port of the
    prefix leads to a real serial device."""
    devices = os.path.join(PREFIX, "dosdevices")
    for name in os.listdir(devices):
        path = os.path.join(devices, name)
        if name.startswith("com") and os.path.islink(path) and re.match(
                r"/dev/tty(S|USB|ACM|AMA)", os.path.realpath(path)):
            raise RuntimeError(f"wine {name} leads to the serial device {os.path.realpath(path)}")
    com1 = os.readlink(os.path.join(devices, "com1"))
    if com1 != LINK:
        raise RuntimeError(f"wine COM1 points at {com1}, not at {LINK}")
    target = os.readlink(LINK)
    if not (target.startswith("/dev/pts/") or target == MISSING_DEVICE):
        raise RuntimeError(f"{LINK} points at {target}, which is no test device")


class Board(harness.Channel):
    """The board's end of a pseudo-terminal. The slave starts in a state the program must change:
    cooked, echoing, 7 data bits with parity, two stop bits, hardware and XON/XOFF flow control,
    9600 baud."""

    def __init__(self):
        master, self.slave = os.openpty()
        super().__init__(master)
        attrs = termios.tcgetattr(self.slave)
        attrs[0] |= termios.IXON | termios.IXOFF | termios.ICRNL | termios.INPCK
        attrs[1] |= termios.OPOST | termios.ONLCR
        attrs[2] = (attrs[2] & ~termios.CSIZE) | termios.CS7 | termios.PARENB | termios.CSTOPB
        attrs[2] |= termios.CRTSCTS
        attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        point_link_at(os.ttyname(self.slave))
        self.received = b""  # every byte the program has sent, for the final check

    def _fill(self, timeout):
        before = len(self._buffer)
        got = super()._fill(timeout)
        self.received += self._buffer[before:]
        return got

    def expect(self, data, timeout=STEP_TIMEOUT):
        """Waits until `data` has come and returns everything received up to its end."""
        return self.read_until(data, timeout)

    def drain(self, quiet=0.3):
        """Everything that arrives until the line has been quiet for `quiet` seconds."""
        return self.read_available(quiet)

    def line_settings(self):
        return termios.tcgetattr(self.slave)

    def hang_up(self):
        harness.hang_up(self.slave)

    def unplug(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def close(self):
        self.unplug()
        os.close(self.slave)


class Program(harness.RawProgram):
    """zephrantile.exe under wine in a scratch directory, its standard input and output as
    pipes; `settings_file` (bytes) becomes its zephrantile.ini."""

    def __init__(self, args=(), settings_file=None):
        self.work = harness.WorkDir(prefix="zeph-wine-")
        if settings_file is not None:
            self.work.write(harness.SETTINGS_FILE, settings_file)
        try:
            super().__init__(self.work, args, binary=EXE, launcher=["wine"],
                             guard=check_port_mapping, stderr_name="stderr.txt")
        except BaseException:
            self.work.cleanup()
            raise

    def line(self, timeout=STEP_TIMEOUT):
        """The next line of standard output with its line end, exactly as written."""
        try:
            return super().line(timeout)
        except harness.HarnessError as error:
            raise AssertionError(f"{error}{self.diagnostics()}") from None

    def finish(self, timeout=STEP_TIMEOUT):
        """Waits for the end; returns the exit status and the output not yet read."""
        try:
            rest = self.rest_of_output(timeout)
        except harness.HarnessError:
            self.kill()
            raise AssertionError(f"program did not end; output {self.out.take_waiting()!r}"
                                 f"{self.diagnostics()}") from None
        return self.proc.returncode, rest

    def diagnostics(self):
        lines = [l for l in self.stderr_bytes().decode(errors="replace").splitlines()
                 if "zephrantile" in l]
        return "\nstderr: " + "\n".join(lines[-5:]) if lines else ""

    def close(self):
        self.kill()
        self.work.cleanup()


class WineTestCase(unittest.TestCase):
    def start(self, args=(), settings_file=None, board=True):
        self.board = Board() if board else None
        if self.board:
            # Cleaned up after the program has ended: a program that waits for its port would
            # otherwise try the link's old device again, which another test may have by then.
            self.addCleanup(self.board.close)
        else:
            point_link_at(MISSING_DEVICE)
        self.program = Program(args, settings_file=settings_file)
        self.addCleanup(self.program.close)
        return self.board, self.program

    def plug_in_board(self):
        """A fresh board at COM1's device while the program runs. At the end the link leads to
        nothing before the board goes: the program may still be trying it."""
        self.board = Board()
        self.addCleanup(self.board.close)
        self.addCleanup(point_link_at, MISSING_DEVICE)
        return self.board

    def greet(self, identification=b"Chess Unit\r\n\x17"):
        """Plays the board's side of the greeting; returns the identification line written."""
        self.assertEqual(self.board.expect(b"OPEN\r\n"), b"ENGLISH\r\nOPEN\r\n")
        self.board.write(identification)
        self.assertEqual(self.board.expect(b"SENDINFO ON\r\n"), b"SENDINFO ON\r\n")
        self.board.write(b">" + ETB)
        return self.program.line()

    def assert_line_settings(self, speed):
        iflag, oflag, cflag, lflag, ispeed, ospeed, _ = self.board.line_settings()
        self.assertEqual((ispeed, ospeed), (speed, speed), "line speed")
        self.assertEqual(cflag & termios.CSIZE, termios.CS8, "8 data bits")
        self.assertFalse(cflag & termios.PARENB, "no parity")
        self.assertFalse(iflag & termios.INPCK, "received bytes not checked for parity")
        self.assertFalse(cflag & termios.CSTOPB, "one stop bit")
        self.assertFalse(cflag & termios.CRTSCTS, "no CTS/RTS flow control")
        self.assertFalse(iflag & (termios.IXON | termios.IXOFF), "no XON/XOFF flow control")
        self.assertFalse(iflag & (termios.ICRNL | termios.INLCR | termios.IGNCR), "CR kept")
        self.assertFalse(oflag & termios.OPOST, "output unchanged")
        self.assertFalse(lflag & (termios.ICANON | termios.ECHO | termios.ISIG), "raw input")

    def assert_closed_down(self, board_tail=b"CLOSE\r\n"):
        """The board gets CLOSE last (unless `board_tail` is None: it came before), and the
        program ends with status 0 and nothing more."""
        if board_tail is not None:
            self.assertEqual(self.board.expect(b"CLOSE\r\n"), board_tail)
        status, rest = self.program.finish()
        self.assertEqual((status, rest), (0, b""))
        self.assertEqual(self.board.drain(), b"")


class GreetingAndAnswers(WineTestCase):
    def test_identification_first_then_uci_and_isready(self):
        board, program = self.start()
        english = board.expect(b"ENGLISH\r\n")
        english_at = time.monotonic()
        self.assertEqual(english, b"ENGLISH\r\n")
        self.assertEqual(board.expect(b"OPEN\r\n"), b"OPEN\r\n")
        self.assertGreaterEqual(time.monotonic() - english_at, 0.2, "pause before OPEN")
        self.assert_line_settings(termios.B1200)

        # Bytes 0x80..0xFF pass unchanged; control bytes and ">" are dropped.
        board.write(b"  Chess Unit\r\nRev 3 \xe4\xff>\x7f" + ETB)
        self.assertEqual(program.line(), b"info string Chess UnitRev 3 \xe4\xff\x7f\r\n")
        self.assertEqual(board.expect(b"SENDINFO ON\r\n"), b"SENDINFO ON\r\n")
        board.write(b"\r\n>" + ETB)

        program.write(b"uci\r\n  isready  \nUCI\n\n")
        for expected in (b"id name Zephrantile V1.1\r\n", b"id author Quillbrand\r\n",
                         b"option name OwnBook type check default true\r\n", *OPTION_LINES,
                         b"uciok\r\n", b"readyok\r\n"):
            self.assertEqual(program.line(), expected)
        program.close_input()
        self.assert_closed_down()
        self.assertEqual(board.received, b"ENGLISH\r\nOPEN\r\nSENDINFO ON\r\nCLOSE\r\n")

    def test_configured_port_and_speed(self):
        # COM9 is hidden in wine's registry: a port that went through this table would fail.
        table = b"com2=\\\\.\\COM9\r\nbaud=4800\r\n"
        cases = [
            # COM12 reaches its device only through the \\.\ namespace.
            ("port above 9 on the command line", ("COM12:", "9600"), None, termios.B9600,
             b"id name Zephrantile V1.1\r\n"),
            ("settings file with a port table entry", (),
             b"com1=\\\\.\\COM12\r\n baud = 4800\r\nname=Tester\r\n", termios.B4800,
             b"id name Tester\r\n"),
            # A device path as argument 1 is opened as written, without the table.
            ("device path with the speed of baud=", ("\\\\.\\COM2",), table, termios.B4800,
             b"id name Zephrantile V1.1\r\n"),
            ("device path in small letters with a speed", ("\\\\.\\com2", "9600"), table,
             termios.B9600, b"id name Zephrantile V1.1\r\n"),
            # On Windows a leading "/" is no device path: the old rules give port 0, that is
            # COM1.
            ("slash name with a colon", ("/board:", "9600"), table, termios.B9600,
             b"id name Zephrantile V1.1\r\n"),
        ]
        for name, args, settings_file, speed, id_line in cases:
            with self.subTest(name):
                board, program = self.start(args, settings_file)
                self.greet()
                self.assert_line_settings(speed)
                program.write(b"uci\n")
                self.assertEqual(program.line(), id_line)
                program.write(b"quit\n")
                board.expect(b"CLOSE\r\n")
                self.assertEqual(program.finish()[0], 0)

    def test_quit_or_end_of_input_in_the_pause_before_open(self):
        # Written as the program starts, so that they are there when the pause begins: the pause
        # hears them and the greeting ends before OPEN.
        for name, gui_side in (("quit", lambda p: p.write(b"quit\n")),
                               ("end of input", lambda p: p.close_input())):
            with self.subTest(name):
                board, program = self.start()
                gui_side(program)
                self.assertEqual(board.expect(b"ENGLISH\r\n"), b"ENGLISH\r\n")
                self.assertEqual(board.expect(b"CLOSE\r\n"), b"CLOSE\r\n")
                self.assertEqual(program.finish(), (0, b""))
                self.assertEqual(board.drain(), b"")

    def test_usage_screen_opens_no_port(self):
        board, program = self.start(("/?",))
        status, out = program.finish()
        self.assertEqual(status, 0)
        self.assertIn(b"Usage: Zephrantile", out)
        self.assertTrue(out.endswith(b"\r\n"))
        self.assertNotIn(b"\r\r", out)
        self.assertEqual(out.count(b"\n"), out.count(b"\r\n"))
        self.assertEqual(board.drain(), b"")


class BoardMoves(WineTestCase):
    # (go command, what the board sends, the lines the GUI must get)
    GAME = [
        (b"go wtime 300000 btime 300000\nisready\n",
         sendinfo(b"1", b"-150", b"d7-d5") + sendinfo(b"5", b"-35", b"e2-e4 e7-e5") +
         sendinfo(b"6", b"-30", b"e2-e4 e7-e5") + sendinfo(b"6", b"12", b"d2-d4 d7xd5") +
         b"12. e2-e4 ab:cd\r\n",
         # isready is answered at once, the board thinking or not.
         [b"readyok\r\n", b"info depth 5 score cp -35 time T nodes 1 pv e2e4 e7e5\r\n",
          b"info depth 6 score cp 12 time T nodes 1 pv d2d4 d7d5\r\n", b"bestmove e2e4\r\n"]),
        (b"go\n", b"   Ready  \r\ne7-e5 abcde\r\n", [b"bestmove e7e5\r\n"]),
        (b"go infinite\n", b"13. Nb1xc3 ab:cd" + ETB, [b"bestmove b1c3\r\n"]),
        (b"go\n", b"O-O ab:cd\r\n", [b"bestmove e8g8\r\n"]),
        (b"go\n", b"14. O-O-O+ ab:cd\r\n", [b"bestmove e1c1\r\n"]),
        (b"go\n", b"d4xe3/ep ab:cd\r\n", [b"bestmove d4e3\r\n"]),
        (b"go\n", b"15. e7-e8/Q+ ab:cd\r\n", [b"bestmove e7e8q\r\n"]),
    ]

    def test_moves_and_search_reports(self):
        board, program = self.start()
        self.greet()
        for go, board_lines, expected in self.GAME:
            with self.subTest(go=go, board=board_lines):
                program.write(go)
                board.write(board_lines)
                for line in expected:
                    self.assertEqual(without_time(program.line()), line)
        program.write(b"quit\n")
        self.assert_closed_down()
        # While the GUI waited for moves, nothing went to the board.
        self.assertEqual(board.received, b"ENGLISH\r\nOPEN\r\nSENDINFO ON\r\nCLOSE\r\n")

    def test_game_end_closes_the_board_and_the_program_stays(self):
        cases = [
            # Bytes left behind the move are emptied from the queue before CLOSE.
            ("mate", b"20. Qd1-h5++ ab:cd\r\nleft in the queue", b"bestmove d1h5\r\n"),
            ("game end report", b"Game over 1-0\r\n21. e2-e4 ab:cd\r\n", b"bestmove e2e4\r\n"),
        ]
        for name, board_lines, bestmove in cases:
            with self.subTest(name):
                board, program = self.start()
                self.greet()
                program.write(b"go\n")
                board.write(board_lines)
                self.assertEqual(program.line(), bestmove)
                # The board's end of the game sends CLOSE; the program stays until quit.
                self.assertEqual(board.expect(b"CLOSE\r\n"), b"CLOSE\r\n")
                program.write(b"isready\n")
                self.assertEqual(program.line(), b"readyok\r\n")
                program.write(b"quit\n")
                self.assert_closed_down(board_tail=None)


class ListeningWhileTheBoardThinks(WineTestCase):
    """The GUI heard while the board thinks: the Windows waits watch the port, the thread that
    reads standard input ahead, and the console's control events."""

    QUICK = 0.5  # seconds within which an answer during a think must come

    def start_thinking(self):
        board, program = self.start()
        self.greet()
        program.write(b"go\n")
        board.write(sendinfo(b"3", b"20", b"e2-e4"))
        self.assertEqual(without_time(program.line()),
                         b"info depth 3 score cp 20 time T nodes 1 pv e2e4\r\n")
        return board, program

    def test_isready_and_quit_during_a_think(self):
        board, program = self.start_thinking()
        for _ in range(3):
            time.sleep(0.2)
            sent = time.monotonic()
            program.write(b"isready\n")
            self.assertEqual(program.line(), b"readyok\r\n")
            self.assertLess(time.monotonic() - sent, self.QUICK, "readyok came late")
        # The board's move still answers the go, and the lines after it wait their turn.
        program.write(b"position startpos moves e2e4 e7e5\ngo\n")
        time.sleep(0.3)
        board.write(b"Ready\r\n1. e2-e4 00:03\r\n")
        self.assertEqual(program.line(), b"bestmove e2e4\r\n")
        board.write(b"2. Ng1-f3 00:05\r\n")
        self.assertEqual(program.line(), b"bestmove g1f3\r\n")
        program.write(b"position startpos moves e2e4 e7e5 g1f3 b8c6\ngo\n")
        time.sleep(0.3)
        sent = time.monotonic()
        program.write(b"quit\n")
        self.assertEqual(board.expect(b"CLOSE\r\n"), b"CLOSE\r\n")
        self.assertLess(time.monotonic() - sent, self.QUICK, "CLOSE came late")
        self.assertEqual(program.finish(), (0, b""))

    def test_end_of_input_during_a_think(self):
        board, program = self.start_thinking()
        time.sleep(0.2)
        program.close_input()
        self.assert_closed_down()

    def test_stop_on_a_go_the_board_will_not_answer(self):
        board, program = self.start()
        self.greet()
        program.write(b"position startpos\ngo\n")
        board.write(b"1. e2-e4 00:01\r\n")
        self.assertEqual(program.line(), b"bestmove e2e4\r\n")
        program.write(b"position startpos moves e2e4\ngo infinite\n")
        time.sleep(0.3)
        sent = time.monotonic()
        program.write(b"stop\n")
        self.assertEqual(program.line(), b"bestmove 0000\r\n")
        self.assertLess(time.monotonic() - sent, self.QUICK, "the null move came late")
        program.write(b"quit\n")
        self.assert_closed_down()

    def test_ctrl_c_during_a_think(self):
        # Wine turns SIGINT into the console's Ctrl-C event for the program.
        board, program = self.start_thinking()
        time.sleep(0.3)
        program.proc.send_signal(signal.SIGINT)
        self.assert_closed_down()


def wake_ups(pid):
    """Context switches of all the threads of a process so far (each one a wake-up)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        for line in harness.text_of_file(f"/proc/{pid}/task/{task}/status").splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def wineserver_pid():
    """The process id of this prefix's wineserver; None when none is found."""
    wanted = b"WINEPREFIX=" + PREFIX.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm", "rb") as f:
                if not f.read().startswith(b"wineserver"):
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


@unittest.skipUnless(os.environ.get("ZEPH_WINE_IDLE_SECONDS"),
                     "a benchmark: set ZEPH_WINE_IDLE_SECONDS to measure")
class IdleCost(WineTestCase):
    """The benchmark's Windows figures, printed, not judged: CPU ticks and wake-ups of the
    program's wine process, and wake-ups of wineserver, while the program waits for a command
    (wine's own idle cost) and while it waits for the board's move; then the time from the
    board's writing a search report to the GUI's having its info line, and the pause between
    ENGLISH and OPEN as the board's side saw it (docs/performance.md)."""

    LATENCY_SAMPLES = 40

    def test_idle_cost(self):
        seconds = float(os.environ["ZEPH_WINE_IDLE_SECONDS"])
        board, program = self.start()
        board.expect(b"ENGLISH\r\n")
        english_at = time.monotonic()
        board.expect(b"OPEN\r\n")
        pause_ms = (time.monotonic() - english_at) * 1000
        board.write(b"Chess Unit\r\n" + ETB)
        self.assertEqual(board.expect(b"SENDINFO ON\r\n"), b"SENDINFO ON\r\n")
        board.write(b">" + ETB)
        program.line()
        server = wineserver_pid()
        figures = []
        for what, command in (("waiting for a command", None), ("waiting for the board", b"go\n")):
            if command:
                program.write(command)
            time.sleep(1.0)
            ticks, wakes = harness.cpu_ticks(program.pid), wake_ups(program.pid)
            server_wakes = wake_ups(server) if server else 0
            time.sleep(seconds)
            wakes = wake_ups(program.pid) - wakes
            figure = (f"{what}: {harness.cpu_ticks(program.pid) - ticks} ticks, {wakes} wake-ups "
                      f"in {seconds:g} s ({wakes / seconds:.1f}/s)")
            if server:
                server_wakes = wake_ups(server) - server_wakes
                figure += f", wineserver {server_wakes / seconds:.1f} wake-ups/s"
            figures.append(figure)

        # Each report at a moment of its own, so that a wait that looks at the port in steps
        # meets it at every point of its step.
        latencies = []
        for i in range(self.LATENCY_SAMPLES):
            time.sleep(0.05 + (i * 7 % 10) / 200)
            report = sendinfo(b"%d" % (2 + i % 20), b"%d" % i, b"e2-e4" if i % 2 else b"d2-d4")
            sent = time.monotonic()
            board.write(report)
            line = program.line()
            latencies.append((time.monotonic() - sent) * 1000)
            self.assertTrue(line.startswith(b"info depth "), line)
        latencies.sort()
        figures.append(f"search report to info line: median {latencies[len(latencies) // 2]:.2f} "
                       f"ms, min {latencies[0]:.2f}, max {latencies[-1]:.2f} ms "
                       f"({len(latencies)} reports)")
        figures.append(f"ENGLISH to OPEN as the board side saw it: {pause_ms:.1f} ms")
        sys.stderr.write("\nwine idle cost: " + "; ".join(figures) + "\n")
        program.write(b"quit\n")
        self.assert_closed_down()


class EndOfInput(WineTestCase):
    def test_last_line_without_line_end_then_end_of_input(self):
        board, program = self.start()
        self.greet()
        program.write(b"isready\r\nquit")
        program.close_input()
        self.assertEqual(program.line(), b"readyok\r\n")
        self.assert_closed_down()

    def test_end_of_input_while_waiting_for_a_command(self):
        board, program = self.start()
        self.greet()
        program.close_input()
        self.assert_closed_down()


class PortFailures(WineTestCase):
    def assert_waits_for_the_port(self, program):
        """After "Cannot initialise comport" the program stays: isready answered, a go says
        once that it waits for the port."""
        self.assertEqual(program.line(), CANNOT_OPEN)
        program.write(b"isready\n")
        self.assertEqual(program.line(), b"readyok\r\n")
        program.write(b"go\n")
        line = program.line()
        self.assertTrue(line.startswith(b"info string Waiting for the port ") and
                        line.endswith(b": connect the board, or set the Port option to the "
                                      b"board's port\r\n"), line)

    def test_cannot_initialise_comport(self):
        cases = [
            # 'COM3' + '1200' makes 'COM31200,...': no port name, so nothing is opened.
            ("port name without colon", ("COM3", "1200"), True),
            ("further line options", ("COM1:", "9600,E"), True),
            ("device path of a hidden port", ("\\\\.\\COM9", "9600"), True),
        ]
        for name, args, board in cases:
            with self.subTest(name):
                board, program = self.start(args, board=board)
                self.assert_waits_for_the_port(program)
                time.sleep(1.5)
                program.write(b"stop\n")
                self.assertEqual(program.line(), b"bestmove 0000\r\n")
                program.write(b"quit\n")
                self.assertEqual(program.finish(), (0, b""))
                self.assertEqual(board.drain(), b"")

    def test_com_port_that_comes_later(self):
        """COM1 leads to no device at the start; the go waits, and once a board is at COM1's
        device it is greeted and its move answers the go."""
        _, program = self.start(board=False)
        self.assert_waits_for_the_port(program)
        time.sleep(1.5)
        self.plug_in_board()
        self.assertEqual(self.greet(), b"info string Chess Unit\r\n")
        self.board.write(b"1. e2-e4 00:01\r\n")
        self.assertEqual(program.line(), b"bestmove e2e4\r\n")
        program.write(b"quit\n")
        self.assert_closed_down()

    def test_board_lost_while_thinking_and_back(self):
        """The line goes during a go (the device gone with it): one "lost" line, the program
        answers the GUI; a board plugged in at the same device is greeted, its return said, and
        its move answers the go."""
        cases = [("other side closed", Board.unplug)]
        if os.geteuid() == 0:
            cases.append(("hung up like an unplugged adapter", Board.hang_up))
        for name, lose in cases:
            with self.subTest(name):
                board, program = self.start()
                self.greet()
                program.write(b"go\n")
                board.write(sendinfo(b"3", b"20", b"e2-e4"))
                self.assertEqual(without_time(program.line()),
                                 b"info depth 3 score cp 20 time T nodes 1 pv e2e4\r\n")
                point_link_at(MISSING_DEVICE)
                lose(board)
                self.assertEqual(program.line(timeout=10), LOST)
                time.sleep(1.5)
                program.write(b"isready\n")
                self.assertEqual(program.line(), b"readyok\r\n")
                self.plug_in_board()
                self.assertEqual(self.greet(), b"info string Chess Unit\r\n")
                self.assertEqual(program.line(), BACK)
                self.board.write(b"1. e2-e4 00:01\r\n")
                self.assertEqual(program.line(), b"bestmove e2e4\r\n")
                program.write(b"quit\n")
                self.assert_closed_down()


@unittest.skipUnless(os.access(harness.SER2NET, os.X_OK), "ser2net is not installed")
class NetworkPorts(WineTestCase):
    """Winsock under wine reaching a ser2net on the loopback interface."""

    def start_networked(self, telnet, settings=b""):
        board = Board()
        self.addCleanup(board.close)
        work = harness.WorkDir(prefix="zeph-wine-ser2net-")
        self.addCleanup(work.cleanup)
        server = harness.Ser2net(work, os.ttyname(board.slave), telnet)
        self.addCleanup(server.stop)
        self.program = Program(settings_file=b"com1=" + server.url.encode() + b"\r\n" + settings)
        self.addCleanup(self.program.close)
        self.board = board
        return board, self.program, server

    def test_game_steps_over_rfc2217_and_raw_tcp(self):
        for telnet, speed in ((True, termios.B4800), (False, termios.B9600)):
            with self.subTest(telnet=telnet):
                board, program, _ = self.start_networked(telnet, b"baud=4800\r\n")
                # Bytes 0xFF, also in sequences that look like telnet commands, come through.
                line = self.greet(b"Remote \xff\xfb\xff\xff\xfa\xf0 Unit\r\n\x17")
                self.assertEqual(line, b"info string Remote \xff\xfb\xff\xff\xfa\xf0 Unit\r\n")
                # What the COM port control sets; the rest of the line is the server's.
                iflag, _, cflag, _, ispeed, ospeed, _ = board.line_settings()
                self.assertEqual((ispeed, ospeed), (speed, speed), "line speed")
                self.assertEqual(cflag & termios.CSIZE, termios.CS8, "8 data bits")
                self.assertFalse(cflag & (termios.PARENB | termios.CSTOPB), "N, 1 stop bit")
                if telnet:
                    self.assertFalse(cflag & termios.CRTSCTS, "no CTS/RTS flow control")
                    self.assertFalse(iflag & (termios.IXON | termios.IXOFF), "no XON/XOFF")
                program.write(b"uci\ngo\n")
                board.write(sendinfo(b"4", b"31", b"e2-e4 e7-e5") + b"Ready\r\n 1. e2-e4 00:00\r\n")
                # The uci answer: id name, id author, OwnBook, the four options, uciok.
                lines = [program.line() for _ in range(10)]
                self.assertEqual(lines[7], b"uciok\r\n", lines)
                self.assertEqual([without_time(line) for line in lines[8:]],
                                 [b"info depth 4 score cp 31 time T nodes 1 pv e2e4 e7e5\r\n",
                                  b"bestmove e2e4\r\n"])
                board.write(b"unread \xff\xff\xfb\x01 bytes")
                time.sleep(0.3)
                program.write(b"quit\n")
                self.assert_closed_down()
                self.assertEqual(board.received, b"ENGLISH\r\nOPEN\r\nSENDINFO ON\r\nCLOSE\r\n")

    def test_server_killed_while_the_board_thinks_and_started_again(self):
        board, program, server = self.start_networked(True)
        self.greet()
        program.write(b"go\n")
        board.write(sendinfo(b"3", b"20", b"e2-e4"))
        self.assertEqual(without_time(program.line()),
                         b"info depth 3 score cp 20 time T nodes 1 pv e2e4\r\n")
        server.kill()
        self.assertEqual(program.line(timeout=10), LOST)
        program.write(b"isready\n")
        self.assertEqual(program.line(), b"readyok\r\n")
        # The server again on its port: the waiting go is answered by the board.
        work = harness.WorkDir(prefix="zeph-wine-ser2net-")
        self.addCleanup(work.cleanup)
        again = harness.Ser2net(work, os.ttyname(board.slave), True, port=server.port)
        self.addCleanup(again.stop)
        self.assertEqual(self.greet(), b"info string Chess Unit\r\n")
        self.assertEqual(program.line(), BACK)
        board.write(b"1. e2-e4 00:01\r\n")
        self.assertEqual(program.line(), b"bestmove e2e4\r\n")
        program.write(b"quit\n")
        self.assert_closed_down()

    def test_nothing_listening(self):
        point_link_at(MISSING_DEVICE)
        nobody = harness.free_port()
        self.program = Program(settings_file=b"com1=rfc2217://127.0.0.1:%d\r\n" % nobody)
        self.addCleanup(self.program.close)
        started = time.monotonic()
        self.assertEqual(self.program.line(), CANNOT_OPEN)
        self.assertLess(time.monotonic() - started, 15)
        self.program.write(b"isready\nquit\n")
        self.assertEqual(self.program.line(), b"readyok\r\n")
        self.assertEqual(self.program.finish(), (0, b""))


class PortList(WineTestCase):
    LINE = re.compile(rb"^(COM\d+) \((.*)\): zephrantile \\\\\.\\(COM\d+) or "
                      rb"com(\d+)=\\\\\.\\(COM\d+)\r\n$")

    def test_lists_the_mapped_com_ports_and_opens_none(self):
        for spelling in ("/ports", "/PORTS"):
            with self.subTest(spelling):
                board, program = self.start((spelling,))
                status, out = program.finish()
                self.assertEqual(status, 0)
                lines = out.splitlines(keepends=True)
                # Last, where the settings were looked for: none in the working directory, none
                # beside the .exe, none in APPDATA.
                settings = lines.pop().decode("latin-1")
                self.assertTrue(settings.startswith("Settings file: none found; looked for "
                                                    "zephrantile.ini in the working directory "),
                                settings)
                self.assertTrue(settings.endswith("\\zephrantile\\zephrantile.ini\r\n"), settings)
                beside = windows_path(os.path.dirname(EXE)) + "\\zephrantile.ini"
                self.assertIn(", " + beside + " and ", settings)
                listed = []
                for number, line in enumerate(lines, start=1):
                    match = self.LINE.match(line)
                    self.assertTrue(match, line)
                    port, driver, argument, table_number, target = match.groups()
                    self.assertEqual((int(table_number), target, argument), (number, port, port),
                                     line)
                    listed.append(port.decode())
                # The ports the tests map. Wine enters in SERIALCOMM every port that its Ports
                # key names, also those that wine-test.sh has disabled there, so the others are
                # listed too.
                self.assertIn("COM1", listed)
                self.assertIn("COM12", listed)
                self.assertEqual(listed, sorted(listed, key=lambda port: int(port[3:])))
                self.assertEqual(board.drain(), b"")


def windows_path(path):
    """The name wine gives a path of this machine: on its drive Z:, with backslashes."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class SettingsBesideTheExe(WineTestCase):
    """Without a zephrantile.ini in the working directory, the one in zephrantile.exe's own folder
    is read; the working directory's comes first."""

    def put_beside_the_exe(self, data):
        path = os.path.join(os.path.dirname(EXE), harness.SETTINGS_FILE)
        # The zip holds the example settings under another name, never a zephrantile.ini.
        self.assertFalse(os.path.exists(path), path)
        with open(path, "wb") as f:
            f.write(data)
        self.addCleanup(os.remove, path)
        return path

    def test_the_file_beside_the_exe_after_the_working_directory(self):
        self.put_beside_the_exe(b"baud=4800\r\nname=Beside\r\n")
        cases = [("beside the exe alone", None, termios.B4800, b"id name Beside\r\n"),
                 ("the working directory's first, alone", b"baud=9600\r\n", termios.B9600,
                  b"id name Zephrantile V1.1\r\n")]
        for name, settings_file, speed, id_line in cases:
            with self.subTest(name):
                board, program = self.start((), settings_file)
                self.greet()
                self.assert_line_settings(speed)
                program.write(b"uci\n")
                self.assertEqual(program.line(), id_line)
                program.write(b"quit\n")
                board.expect(b"CLOSE\r\n")
                self.assertEqual(program.finish()[0], 0)

    def test_ports_names_the_file_beside_the_exe(self):
        path = self.put_beside_the_exe(b"")
        _, program = self.start(("/ports",))
        status, out = program.finish()
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines(keepends=True)[-1],
                         b"Settings file: " + windows_path(path).encode() + b"\r\n")


class SessionLog(WineTestCase):
    def session(self, log_line):
        """One short session with a byte 0xE4 in the board's identification. Returns what the
        program wrote to standard output, its standard-error lines that name it, and its working
        directory (kept until the test ends)."""
        board, program = self.start((), log_line + b"\r\n")
        out = [self.greet(b"Chess \xe4 Unit\r\n" + ETB)]
        program.write(b"uci\n")
        while out[-1] != b"uciok\r\n":
            out.append(program.line())
        program.write(b"quit\n")
        board.expect(b"CLOSE\r\n")
        status, rest = program.finish()
        self.assertEqual(status, 0)
        errors = [l for l in program.stderr_bytes().decode(errors="replace").splitlines()
                  if "zephrantile" in l]
        return b"".join(out) + rest, errors, program.workdir

    def test_log_of_a_session_and_a_log_that_cannot_be_opened(self):
        logged_out, errors, workdir = self.session(b"log=session.log")
        self.assertEqual(errors, [])
        with open(os.path.join(workdir, "session.log"), "rb") as f:
            entries = [line[9:] for line in f.read().split(b"\n")[:-1]]
        for wanted in (b"to board   ENGLISH", b"from board Chess \\xE4 Unit", b"from board <ETB>",
                       b"to GUI     info string Chess \\xE4 Unit", b"from GUI   uci",
                       b"to GUI     uciok", b"from GUI   quit", b"to board   CLOSE",
                       b"note       exit with status 0"):
            self.assertIn(wanted, entries)
        # A backslash is doubled in the log: the device \\.\COM1 shows as \\\\.\\COM1.
        opened = (b"note       port open on \\\\\\\\.\\\\COM1; the system reports 1200 baud, "
                  b"8 data bits, parity none, 1 stop bit, flow control none")
        self.assertIn(opened, entries)

        # A directory as the log: one line on standard error, nothing else changes but the Log
        # File option's default, which is the settings' log.
        out, errors, _ = self.session(b"log=.")
        self.assertIn(b"option name Log File type string default session.log\r\n", logged_out)
        self.assertEqual(out, logged_out.replace(b"default session.log\r\n", b"default .\r\n"))
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("cannot open", errors[0])


class ZipPackage(WineTestCase):
    """The folder the Windows zip unpacks into, and its .exe against boardsim."""

    FOLDER = os.path.dirname(EXE)
    # The DLLs every Windows installation has; the .exe must need no other.
    SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "advapi32.dll", "user32.dll",
                   "shell32.dll", "ucrtbase.dll"}

    def test_folder_holds_the_exe_guide_licence_and_example_settings(self):
        self.assertEqual(os.path.basename(self.FOLDER),
                         "zephrantile-%s-win64" % os.environ["ZEPH_VERSION"])
        self.assertEqual(sorted(os.listdir(self.FOLDER)),
                         ["LICENSE.txt", "README.txt", "zephrantile.exe",
                          "zephrantile.ini.example"])
        source = os.path.join(harness.SOURCE_DIR)
        for name, original in (("LICENSE.txt", "LICENSE"),
                               ("zephrantile.ini.example", "zephrantile.ini.example")):
            with self.subTest(name):
                with open(os.path.join(self.FOLDER, name), "rb") as f:
                    shipped = f.read()
                with open(os.path.join(source, original), "rb") as f:
                    # The same text with CR LF line ends, as Windows editors want them.
                    self.assertEqual(shipped, f.read().replace(b"\n", b"\r\n"))
        with open(os.path.join(self.FOLDER, "README.txt"), "rb") as f:
            guide = f.read()
        self.assertTrue(guide.startswith(b"Zephrantile %s for Windows\r\n" %
                                         os.environ["ZEPH_VERSION"].encode()), guide[:60])
        self.assertEqual(guide.count(b"\n"), guide.count(b"\r\n"))
        self.assertNotIn(b"@", guide)

    def test_exe_needs_only_system_dlls(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        self.assertIsNotNone(objdump, "x86_64-w64-mingw32-objdump is missing")
        headers = subprocess.run([objdump, "-p", EXE], capture_output=True, check=True,
                                 timeout=60).stdout.decode()
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
        self.assertIn("kernel32.dll", dlls)
        self.assertLessEqual(dlls, self.SYSTEM_DLLS)

    @unittest.skipUnless(os.access(os.environ.get("BOARDSIM_BIN", ""), os.X_OK),
                         "BOARDSIM_BIN is not set to boardsim")
    def test_game_step_against_boardsim(self):
        work = harness.WorkDir(prefix="zeph-wine-boardsim-")
        self.addCleanup(work.cleanup)
        board = harness.Board(work, "--game", harness.game_file("short-castles-back-rank.txt"),
                              "--think", "100", ini=False, timeout=STEP_TIMEOUT)
        self.addCleanup(board.stop)
        point_link_at(board.slave_path)
        program = Program(("\\\\.\\COM2", "9600"))
        self.addCleanup(program.close)
        self.assertTrue(program.line().startswith(b"info string boardsim"))
        program.write(b"uci\r\nposition startpos\r\ngo\r\n")
        lines = [program.line()]
        while lines[-1].startswith(b"id ") or lines[-1].startswith(b"option ") or \
                lines[-1].startswith(b"info "):
            lines.append(program.line())
        self.assertEqual(lines[-1], b"uciok\r\n", lines)
        while not lines[-1].startswith(b"bestmove"):
            lines.append(program.line())
        self.assertEqual(lines[-1], b"bestmove e2e4\r\n")
        program.write(b"quit\r\n")
        self.assertEqual(program.finish(), (0, b""))
        board.wait_for_log("< CLOSE", timeout=STEP_TIMEOUT)


if __name__ == "__main__":
    started = time.monotonic()
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A test counts once however many of its cases failed.
    failed = len({getattr(test, "test_case", test).id()
                  for test, _ in result.failures + result.errors})
    print(f"wine tests took {time.monotonic() - started:.1f} s")
    print(f"wine: {result.testsRun - failed} passed, {failed} failed")
    sys.exit(0 if result.wasSuccessful() else 1)
