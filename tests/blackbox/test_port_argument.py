#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Argument 1 as the device itself: a device path ("/...") or a network port ("socket://",
"rfc2217://") is opened as written, with the speed from argument 2 or "baud=", and the port
table is not consulted; "COMn:" and every other form still go through the table.

Every run maps COM1 (and COM2 where a test uses it) to a pseudo-terminal the test watches, so
a name that fell back to the table would show on that watched line instead of the intended one.
"""

import os
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_network_ports as network  # noqa: E402

CANNOT_OPEN = "Cannot initialise comport"
GAME = harness.game_file("short-castles-back-rank.txt")
SPEEDS = {"1200": termios.B1200, "4800": termios.B4800, "9600": termios.B9600}


class PortArgumentCase(harness.BlackBoxCase):
    def watched_table(self, work, lines=("baud=4800",)):
        """Writes a settings file whose COM1 leads to a pty the test watches; returns it."""
        watched = self.raw_pty()
        harness.write_ini(work, {1: watched.slave_path}, lines)
        return watched

    def assert_untouched(self, watched):
        self.assertEqual(watched.read_available(0.2), b"", "the port table's COM1 was used")

    def assert_greets_and_closes(self, pty, program, speed):
        """Plays the board on `pty`: the greeting, the line speed, one isready, the close."""
        self.assertEqual(pty.read_until(b"OPEN\r\n"), harness.OPENED)
        self.assertEqual(termios.tcgetattr(pty.master)[4:6], [SPEEDS[speed]] * 2, "line speed")
        pty.write(b"Direct Board" + harness.ETB)
        program.expect("info string Direct Board")
        pty.expect_line("SENDINFO ON")
        pty.write(b">" + harness.ETB)
        program.send("isready")
        program.expect("readyok")
        program.send("quit")
        pty.expect_line("CLOSE")
        self.assertEqual(program.wait(), 0)
        self.assertEqual(program.stderr_text(), "")


class DevicePathTest(PortArgumentCase):
    def test_board_path_as_argument_plays_a_game_step(self):
        work = self.workdir()
        watched = self.watched_table(work, ["com=COM1:", "baud=4800"])
        board = self.start_board(work, "--game", GAME, "--think", "100", ini=False)
        program = self.start_program(work, [board.slave_path, "9600"])
        program.expect_prefix("info string boardsim")
        program.send("uci")
        program.read_until("uciok")
        program.send("position startpos")
        program.send("go")
        program.read_until("bestmove e2e4")
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        board.wait_for_log("< CLOSE")
        self.assert_untouched(watched)

    def test_path_used_as_written(self):
        """Colons and capitals stay: such a path used to be upper-cased, and one with a colon
        silently opened COM1's device. The speed is argument 2, else "baud=" (4800)."""
        cases = [("Board:", None, "4800"), ("COM2:", "9600", "9600"),
                 ("ttyUSB0:9600", None, "4800"), ("Upper/Case:Board", "1200", "1200")]
        for name, speed_argument, speed in cases:
            with self.subTest(name=name):
                work = self.workdir()
                watched = self.watched_table(work)
                pty = self.raw_pty()
                link = work.file(name)
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(pty.slave_path, link)
                args = [link] + ([speed_argument] if speed_argument else [])
                program = self.start_program(work, args)
                self.assert_greets_and_closes(pty, program, speed)
                self.assert_untouched(watched)

    def test_device_that_cannot_be_opened(self):
        """The message on standard output, the reason naming the path on standard error, no
        other port tried, and the program still there to answer."""
        cases = [("missing", "no-such-device", "9600",
                  "%s: cannot open: No such file or directory"),
                 ("missing, with a colon", "ttyUSB0:", "9600",
                  "%s: cannot open: No such file or directory"),
                 ("not a terminal", "zephrantile.ini", "9600", "%s: not a terminal"),
                 # The speed follows the rules of a port number's: nothing else may follow.
                 ("further line options", "board", "9600,E",
                  "line options not accepted in \"9600,E,N,8,1,CS0,DS0,CD0,RS,BIN\"")]
        for name, device, speed, reason in cases:
            with self.subTest(name):
                work = self.workdir()
                watched = self.watched_table(work)
                path = work.file(device)
                named = self.raw_pty()
                if device == "board":
                    os.symlink(named.slave_path, path)
                program = self.start_program(work, [path, speed])
                # The program stays, so that a GUI registers it and the player can set Port.
                self.assertEqual(program.read_line(), CANNOT_OPEN)
                program.send("isready")
                self.assertEqual(program.read_line(), "readyok")
                program.send("quit")
                self.assertEqual(program.read_rest(), [])
                self.assertEqual(program.wait(), 0)
                self.assertIn("zephrantile: " + (reason % path if "%s" in reason else reason),
                              program.stderr_text())
                self.assert_untouched(watched)
                self.assert_untouched(named)


class TableFormsTest(PortArgumentCase):
    def test_other_forms_follow_the_port_table(self):
        """COMn: in any case, and a relative name with a colon (port 0, which opens port 1),
        keep their old rules."""
        cases = [("com2:", 2), ("COM2:", 2), ("board:", 1), ("dev/ttyUSB0:", 1)]
        for arg, number in cases:
            with self.subTest(arg=arg):
                work = self.workdir()
                ports = {1: self.raw_pty(), 2: self.raw_pty()}
                harness.write_ini(work, {n: p.slave_path for n, p in ports.items()})
                program = self.start_program(work, [arg, "9600"])
                self.assert_greets_and_closes(ports[number], program, "9600")
                self.assert_untouched(ports[3 - number])


@unittest.skipUnless(network.have_ser2net(),
                     "ser2net is not installed (scripts/install-deps.sh ser2net)")
class NetworkArgumentTest(PortArgumentCase):
    def test_url_as_argument_reaches_ser2net(self):
        """Over RFC 2217 the program sets the server's line to argument 2; raw TCP keeps the
        server's speed."""
        for telnet, speed in ((True, "1200"), (False, harness.SER2NET_SPEED)):
            with self.subTest(telnet=telnet):
                work = self.workdir()
                watched = self.watched_table(work)
                pty = self.raw_pty()
                server = harness.Ser2net(work, pty.slave_path, telnet)
                self.addCleanup(server.stop)
                url = server.url.upper() if telnet else server.url
                program = self.start_program(work, [url, "1200"])
                self.assertEqual(pty.read_until(b"OPEN\r\n"), harness.OPENED)
                self.assertEqual(termios.tcgetattr(pty.master)[4:6], [SPEEDS[speed]] * 2)
                pty.write(b"Remote" + harness.ETB)
                program.expect("info string Remote")
                pty.expect_line("SENDINFO ON")
                pty.write(b">" + harness.ETB)
                program.send("quit")
                pty.expect_line("CLOSE")
                self.assertEqual(program.wait(), 0)
                self.assert_untouched(watched)


if __name__ == "__main__":
    harness.main()
