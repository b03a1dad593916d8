#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A board on another machine: the program's port named in the port table as
socket://HOST:PORT (raw TCP) or rfc2217://HOST:PORT (telnet with the COM port control), with a
real ser2net on 127.0.0.1 serving the board's pseudo-terminal, and small servers of the test's
own for what ser2net cannot be made to do (reset a connection, accept and say nothing).

ser2net (Debian's) is installed by scripts/install-deps.sh when it is missing. Each test writes
its own ser2net configuration, on a free port of 127.0.0.1 only, and runs `ser2net -n -d -c
FILE`; ser2net opens the board's pseudo-terminal when the program connects.
"""

import os
import socket
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_polyglot_games as games  # noqa: E402

ETB = harness.ETB
LOST = "info string The connection to the board on COM1: was lost; waiting for it to come back"
BACK = "info string The board on COM1: is back."
NO_ANSWER = "did not answer"
CANNOT_OPEN = "Cannot initialise comport"
# ser2net opens the board's line at this speed; over RFC 2217 the program sets its own.
SERVER_SPEED = harness.SER2NET_SPEED
PROGRAM_SPEEDS = {"1200": termios.B1200, "9600": termios.B9600, "4800": termios.B4800,
                  "19200": termios.B19200}


def have_ser2net():
    """Installs ser2net when it is missing (as root); whether it is there now."""
    if not os.access(harness.SER2NET, os.X_OK):
        script = os.path.join(harness.SOURCE_DIR, "scripts", "install-deps.sh")
        subprocess.run([script, "ser2net"], check=False, stdin=subprocess.DEVNULL)
    return os.access(harness.SER2NET, os.X_OK)


def write_port_url(work, url, lines=()):
    """Points the program's COM1 at `url` (zephrantile.ini in the working directory)."""
    body = "".join("%s\r\n" % line for line in ["com1=" + url] + list(lines))
    work.write(harness.SETTINGS_FILE, body)


class TinyServer:
    """A one-connection TCP server on 127.0.0.1 run by a thread: it accepts, then does what
    `behave(connection)` does. The connection stays open until the test ends unless `behave`
    closes it."""

    def __init__(self, behave, family=socket.AF_INET, host="127.0.0.1", port=0):
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        # A server started again on the port of one that has gone: its closed connections may
        # still hold the port.
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.received = b""
        self._behave = behave
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            self.connection, _ = self.listener.accept()
        except OSError:
            return
        self._behave(self)

    def read_until(self, wanted, timeout=harness.DEFAULT_TIMEOUT):
        self.connection.settimeout(timeout)
        while wanted not in self.received:
            chunk = self.connection.recv(4096)
            if not chunk:
                break
            self.received += chunk

    def close(self):
        for sock in (self.connection, self.listener):
            if sock is not None:
                try:
                    sock.close()
                except OSError:
                    pass
        self._thread.join(2)


def greet_as_board(server):
    """Plays the board's greeting on a raw connection, then keeps quiet."""
    server.read_until(b"OPEN\r\n")
    server.connection.sendall(b"Remote Board" + ETB)
    server.read_until(b"SENDINFO ON\r\n")
    server.connection.sendall(b">" + ETB)


def greet_and_move(server):
    """Plays the board's greeting on a raw connection, then the board's move."""
    greet_as_board(server)
    server.connection.sendall(b"1. e2-e4 00:01\r\n")


def reset(server):
    """Ends the connection with a reset (RST) instead of an orderly close."""
    server.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    server.connection.close()


@unittest.skipUnless(have_ser2net(), "ser2net is not installed (scripts/install-deps.sh ser2net)")
class NetworkPortTest(harness.BlackBoxCase):
    def start_ser2net(self, work, device, telnet, **kwargs):
        server = harness.Ser2net(work, device, telnet, **kwargs)
        self.addCleanup(server.stop)
        return server

    def tiny_server(self, behave, **kwargs):
        server = TinyServer(behave, **kwargs)
        self.addCleanup(server.close)
        return server

    # -----------------------------------------------------------------------------------------
    # Whole games

    def play_through_ser2net(self, telnet):
        def connect(work, board):
            server = self.start_ser2net(work, board.slave_path, telnet)
            write_port_url(work, server.url)

        games.play_game(self, games.SHORT_CASTLES, board_white=True, connect=connect)

    @unittest.skipUnless(os.access(games.POLYGLOT, os.X_OK), "polyglot is not installed")
    def test_game_over_raw_tcp(self):
        self.play_through_ser2net(telnet=False)

    @unittest.skipUnless(os.access(games.POLYGLOT, os.X_OK), "polyglot is not installed")
    def test_game_over_rfc2217(self):
        self.play_through_ser2net(telnet=True)

    # -----------------------------------------------------------------------------------------
    # The line and its bytes

    def test_line_settings_and_bytes_ff(self):
        """Over RFC 2217 the board's line runs at the program's speed, although ser2net opened
        it at another; over raw TCP it keeps ser2net's. Bytes 0xFF, alone and in sequences that
        would be telnet commands, pass unchanged from the board; and nothing but the board
        dialogue reaches the board (no option traffic), CLOSE last after the program has
        emptied its receive queue."""
        identification = b"  A\xff\xfb\x01\xff\xff\xfa\xf0\xfd,\xe4Z  \r\n"
        shown = b"A\xff\xfb\xff\xff\xfa\xf0\xfd,\xe4Z"
        cases = [("rfc2217", True, "1200", "1200"), ("rfc2217", True, "19200", "19200"),
                 ("socket", False, "1200", SERVER_SPEED)]
        for scheme, telnet, speed, line_speed in cases:
            with self.subTest(scheme=scheme, speed=speed):
                work = self.workdir()
                pty = self.raw_pty()
                # The test keeps its own slave descriptor open, so that its reads of the master
                # never fail while ser2net has not opened the line yet.
                server = self.start_ser2net(work, pty.slave_path, telnet)
                write_port_url(work, server.url, ["baud=" + speed])
                program = self.start_program(work)
                pty.expect_line("ENGLISH")
                pty.expect_line("OPEN")
                attributes = termios.tcgetattr(pty.master)
                self.assertEqual(attributes[4:6], [PROGRAM_SPEEDS[line_speed]] * 2,
                                 "the board's line speed")
                self.assertEqual(attributes[2] & termios.CSIZE, termios.CS8)
                self.assertFalse(attributes[2] & (termios.PARENB | termios.CSTOPB))
                if telnet:
                    self.assertFalse(attributes[2] & termios.CRTSCTS, "no hardware flow control")
                    self.assertFalse(attributes[0] & (termios.IXON | termios.IXOFF),
                                     "no XON/XOFF")
                pty.write(identification + ETB)
                line = program.read_raw_line(harness.DEFAULT_TIMEOUT)
                self.assertEqual(line.rstrip(b"\r\n"), b"info string " + shown)
                pty.expect_line("SENDINFO ON")
                pty.write(b"OK\xff\xff" + ETB + b"Sendinfo \xff")
                program.send("isready")
                self.assertEqual(program.read_line(), "readyok")
                # Bytes the board sends now, 0xFF among them, wait in the program's receive
                # queue; at the close the program reads them all, then sends CLOSE.
                pty.write(b"left \xff\xfb\x03 over\xff" * 50)
                time.sleep(0.3)
                program.send("quit")
                pty.expect_line("CLOSE")
                self.assertEqual(program.wait(harness.DEFAULT_TIMEOUT), 0)
                self.assertEqual(pty.read_available(0.3), b"", "nothing after CLOSE")
                note = program.stderr_text()
                if telnet:
                    self.assertEqual(note, "")
                else:
                    self.assertIn("the server's settings", note)

    # -----------------------------------------------------------------------------------------
    # Losing the board

    def assert_lost_and_waiting(self, program, lose):
        """The line goes during a go: one "lost" line within a second, nothing else; the
        program stays and answers isready."""
        lost_at = time.monotonic()
        lose()
        line = program.read_line(harness.DEFAULT_TIMEOUT)
        took = time.monotonic() - lost_at
        self.assertTrue(line.startswith(LOST), program.transcript())
        self.assertLess(took, 1.0, "the loss was said %.2f s after the connection went" % took)
        self.assert_waits_idle(program)
        program.send("isready")
        self.assertEqual(program.read_line(), "readyok")

    def assert_waits_idle(self, program, seconds=1.5):
        """The program stays, silent, and its tries of the port cost hardly any CPU."""
        before = harness.cpu_ns(program.pid)
        program.assert_silent(seconds)
        self.assertTrue(program.running(), "the program ended")
        used = harness.cpu_ns(program.pid) - before
        self.assertLess(used, 50_000_000, "%.1f ms CPU while it waited" % (used / 1e6))

    def assert_back(self, program, identification, bestmove):
        """The waiting go: the board greeted again, its return said, its move the answer."""
        self.assertEqual(program.read_line(harness.DEFAULT_TIMEOUT),
                         "info string " + identification)
        self.assertTrue(program.read_line().startswith(BACK), program.transcript())
        self.assertEqual(program.read_line(harness.DEFAULT_TIMEOUT), bestmove)

    def assert_quit_ends(self, program):
        program.send("quit")
        asked = time.monotonic()
        self.assertEqual(program.read_rest(harness.DEFAULT_TIMEOUT), [], program.transcript())
        self.assertEqual(program.wait(harness.DEFAULT_TIMEOUT), 0)
        self.assertLess(time.monotonic() - asked, 1.0)

    def test_ser2net_killed_while_the_board_thinks(self):
        """boardsim behind ser2net: the loss is said once, and the program waits for the
        server, answering the GUI, until quit."""
        for telnet in (False, True):
            with self.subTest(telnet=telnet):
                work = self.workdir()
                board = self.start_board(work, "--game",
                                         harness.game_file(games.SHORT_CASTLES),
                                         "--think", "20000", ini=False)
                server = self.start_ser2net(work, board.slave_path, telnet)
                write_port_url(work, server.url)
                program = self.start_program(work)
                program.expect_prefix("info string boardsim")
                program.send("go")
                board.wait_for_log(lambda line: "> Sendinfo" in line)
                program.expect_prefix("info depth ")
                self.assert_lost_and_waiting(program, server.kill)
                self.assert_quit_ends(program)

    def test_ser2net_stopped_and_started_again_while_the_board_thinks(self):
        """ser2net killed during a go and started again on its port: the program connects
        again, greets the board, says it is back, and the board's next move answers the go;
        quit sends CLOSE on the new connection."""
        for telnet in (False, True):
            with self.subTest(telnet=telnet):
                work = self.workdir()
                pty = self.raw_pty()
                server = self.start_ser2net(work, pty.slave_path, telnet)
                write_port_url(work, server.url)
                program = self.start_program(work)
                pty.expect_line("ENGLISH")
                pty.expect_line("OPEN")
                pty.write(b"Net Board" + ETB)
                pty.expect_line("SENDINFO ON")
                pty.write(b">" + ETB)
                self.assertEqual(program.read_line(), "info string Net Board")
                program.send("go")
                pty.write(harness.sendinfo(3, 20, b"e2-e4"))
                program.expect_prefix("info depth 3 ")
                self.assert_lost_and_waiting(program, server.kill)
                self.assertEqual(pty.take_waiting(), b"", "the board heard of the loss")
                self.start_ser2net(work, pty.slave_path, telnet, port=server.port)
                pty.expect_line("ENGLISH")
                pty.expect_line("OPEN")
                pty.write(b"Net Board" + ETB)
                pty.expect_line("SENDINFO ON")
                pty.write(b">" + ETB + b"1. e2-e4 00:03\r\n")
                self.assert_back(program, "Net Board", "bestmove e2e4")
                program.send("quit")
                pty.expect_line("CLOSE")
                self.assertEqual(program.wait(harness.DEFAULT_TIMEOUT), 0)
                self.assertEqual(program.read_rest(), [])

    def test_connection_reset_or_closed_while_the_board_thinks(self):
        def close(server):
            server.connection.close()

        cases = [("reset", reset, socket.AF_INET, "127.0.0.1", "socket://localhost:%d"),
                 ("closed", close, socket.AF_INET, "127.0.0.1", "socket://127.0.0.1:%d"),
                 ("reset over IPv6", reset, socket.AF_INET6, "::1", "socket://[::1]:%d")]
        for name, lose, family, host, url in cases:
            with self.subTest(name):
                work = self.workdir()
                try:
                    server = self.tiny_server(greet_as_board, family=family, host=host)
                except OSError as error:
                    self.skipTest("no %s here: %s" % (host, error))
                write_port_url(work, url % server.port)
                program = self.start_program(work)
                program.expect_prefix("info string Remote Board")
                program.send("go")
                time.sleep(0.3)
                self.assertEqual(harness.process_state(program.pid), "S",
                                 "the program sleeps while the board thinks")

                def lose_and_stop_listening():
                    lose(server)
                    server.close()

                self.assert_lost_and_waiting(program, lose_and_stop_listening)
                self.assertEqual(harness.process_state(program.pid), "S",
                                 "the program sleeps while it waits for the server")
                # The server comes back on its port: the board greets and moves.
                back = self.tiny_server(greet_and_move, family=family, host=host,
                                        port=server.port)
                self.assert_back(program, "Remote Board", "bestmove e2e4")
                self.assert_quit_ends(program)
                back.read_until(b"CLOSE\r\n")
                self.assertTrue(back.received.endswith(b"SENDINFO ON\r\nCLOSE\r\n"),
                                back.received)

    # -----------------------------------------------------------------------------------------
    # Ports that cannot be opened, and a board that does not answer

    def assert_cannot_open(self, work, reason, within):
        """"Cannot initialise comport" first, within `within` seconds, the reason on standard
        error; the program stays and answers the GUI. Returns the program and how long the
        first line took."""
        started = time.monotonic()
        program = self.start_program(work)
        self.assertEqual(program.read_line(within + 5), CANNOT_OPEN)
        took = time.monotonic() - started
        self.assertLess(took, within, "took %.1f s" % took)
        self.assertRegex(program.stderr_text(), reason)
        program.send("isready")
        self.assertEqual(program.read_line(), "readyok")
        return program, took

    def test_cannot_initialise_comport(self):
        """Each reason is given once, at the start; a go says that it waits for the port, with
        the reason, and stop answers it. The host that accepts later gets the waiting go
        answered by its board."""
        nobody = harness.free_port()
        cases = [
            ("nothing listening, raw TCP", "socket://127.0.0.1:%d" % nobody,
             r"socket://127\.0\.0\.1:%d: cannot connect: Connection refused" % nobody),
            ("nothing listening, RFC 2217, host name", "rfc2217://localhost:%d" % nobody,
             r"rfc2217://localhost:%d: cannot connect: Connection refused" % nobody),
            ("nothing listening, IPv6", "socket://[::1]:%d" % nobody,
             r"\[::1\]:%d: cannot connect: (Connection refused|Cannot assign)" % nobody),
            # Name look-up takes what the system's resolver takes.
            ("no such host", "rfc2217://no-such-host.invalid:%d" % nobody,
             r"cannot find host no-such-host\.invalid"),
            ("no port", "socket://127.0.0.1", r"no \":PORT\""),
        ]
        for name, url, reason in cases:
            with self.subTest(name):
                work = self.workdir()
                write_port_url(work, url)
                program, _ = self.assert_cannot_open(work, reason,
                                                     within=15 if "host" in name else 3)
                if "host" not in name:
                    program.send("go")
                    waiting = program.read_line(5)
                    self.assertTrue(waiting.startswith("info string Waiting for the port COM1:, "
                                                       "which cannot be opened ("), waiting)
                    self.assertRegex(waiting, reason)
                    self.assert_waits_idle(program)
                    program.send("stop")
                    self.assertEqual(program.read_line(2), "bestmove 0000")
                self.assert_quit_ends(program)
                self.assertEqual(program.stderr_text().count("\n"), 1, program.stderr_text())

    def test_host_that_accepts_later(self):
        """Nothing listens at the start; a go waits, and once a board's server listens on the
        port it is greeted and its move answers the go."""
        port = harness.free_port()
        work = self.workdir()
        write_port_url(work, "socket://127.0.0.1:%d" % port)
        program, _ = self.assert_cannot_open(work, r"Connection refused", within=3)
        program.send("go")
        program.expect_prefix("info string Waiting for the port COM1:")
        self.assert_waits_idle(program)
        server = self.tiny_server(greet_and_move, port=port)
        self.assertEqual(program.read_line(5), "info string Remote Board")
        self.assertEqual(program.read_line(5), "bestmove e2e4")
        self.assert_quit_ends(program)
        server.read_until(b"CLOSE\r\n")
        self.assertTrue(server.received.endswith(b"SENDINFO ON\r\nCLOSE\r\n"), server.received)

    def test_connection_that_never_completes_times_out(self):
        """A listener whose queue is full drops the program's connection request, as a host that
        does not answer would."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        fillers = []
        for _ in range(4):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.addCleanup(filler.close)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
            fillers.append(filler)
        time.sleep(0.2)
        work = self.workdir()
        write_port_url(work, "socket://127.0.0.1:%d" % port)
        program, took = self.assert_cannot_open(work, r"no answer within 5 s", within=8)
        self.assertGreater(took, 4.5)
        self.assert_quit_ends(program)

    def test_server_that_says_nothing(self):
        """Raw TCP to a server that accepts and stays silent, and RFC 2217 through ser2net to a
        board that stays silent: the greeting's no-answer path. The program says so and does
        not outlive the GUI's quit. An RFC 2217 server that never negotiates cannot set the line
        up: the port cannot be opened, and the program stays."""
        work = self.workdir()
        silent = self.tiny_server(lambda server: None)
        write_port_url(work, "socket://127.0.0.1:%d" % silent.port)
        self.assert_no_answer(work)

        work = self.workdir()
        pty = self.raw_pty()
        server = self.start_ser2net(work, pty.slave_path, telnet=True)
        write_port_url(work, server.url)
        self.assert_no_answer(work)
        self.assertEqual(pty.read_available(0.3), b"ENGLISH\r\nOPEN\r\n")

        work = self.workdir()
        silent = self.tiny_server(lambda server: None)
        write_port_url(work, "rfc2217://127.0.0.1:%d" % silent.port)
        program, _ = self.assert_cannot_open(work, r"did not set up the line within 5 s",
                                             within=8)
        self.assert_quit_ends(program)

    def assert_no_answer(self, work):
        program = self.start_program(work)
        line = program.read_until(lambda line: NO_ANSWER in line, 8)[-1]
        self.assertIn("info string", line)
        program.send("quit")
        program.close_input()
        program.read_rest(5)
        self.assertEqual(program.wait(5), 0)


if __name__ == "__main__":
    harness.main()
