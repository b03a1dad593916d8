#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Benchmark of zephrantile on pseudo-terminals, printed as one table.

The driver plays both ends: the board on the master side of a pseudo-terminal (the program's
COM1 is mapped to the slave through zephrantile.ini in a scratch working directory) and the GUI
on the program's standard input and output. It measures, in one run:

  1. move latency: from the write of the board's move report (its last byte) to the complete
     "bestmove" line read by the GUI, one "go" per move, many moves in one program run, against
     the trivial relay (bench/trivial_relay.cpp) on the same path, the two measured alternately;
  2. relay cost: CPU time (user + system) of the relaying process per search report over a flood
     of "Sendinfo" lines within one "go", against the trivial relay over the same bytes, and
     against polyglot relaying an equal flood of UCI "info" lines from bench/fake_uci_engine to
     its xboard side (polyglot's own CPU, not the engine's); each flood runs in several rounds,
     the three relays taking turns, and the median round counts;
  3. idle cost: CPU used while waiting for a GUI command, while waiting for the board's move,
     and while a lost port is looked for once a second;
  4. peak resident memory over the flood;
  5. start-up: exec to "ENGLISH" on the board side, and the pause between "ENGLISH" and "OPEN",
     judged from the times each line can have arrived (TimedChannel.arrival_window), so that a
     driver that wakes late cannot make a right pause look wrong.

Goals are reported as met or not met; the driver exits 0 whenever every measurement ran and the
programs answered correctly, whatever the figures. Python standard library only; Linux only
(/proc is read for CPU time, memory and the system call a process is blocked in).
"""

import argparse
import json
import math
import os
import platform
import re
import select
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "blackbox"))
import harness  # noqa: E402
from harness import CLK_TCK, ETB, cpu_ticks, status_value  # noqa: E402

BOARD_ID = b"Bench Board 1.0"
CHUNK = 1 << 16
# The line end of zephrantile's standard output on this host (LF alone on POSIX; the board's
# lines end in CR LF).
GUI_EOL = b"\n"

# Move reports the board sends, and the "bestmove" each must give: a White move (its number has
# a "."), a capture, a Black move (no "."), and a move announced by a "Ready" line.
MOVES = [
    (b"12. e2-e4 00:05\r\n", b"e2e4"),
    (b"13. Ng1xf3 00:07\r\n", b"g1f3"),
    (b"e7-e5 00:03\r\n", b"e7e5"),
    (b"Ready\r\ng8-f6 00:04\r\n", b"g8f6"),
]


class BenchError(Exception):
    """A measurement could not be made: a program did not answer, or answered wrongly."""


# /proc is read through the black-box library; what it cannot read ends the run as any other
# failed measurement does.
BENCH_FAILURES = (BenchError, harness.HarnessError)


# ---------------------------------------------------------------------------------------------
# /proc


class CpuSample:
    def __init__(self, pid):
        self.ticks = cpu_ticks(pid)
        self.ns = harness.schedstat_ns(pid)
        self.wakeups = status_value(pid, "voluntary_ctxt_switches")

    def since(self, earlier):
        ns = None if self.ns is None or earlier.ns is None else self.ns - earlier.ns
        return {"ticks": self.ticks - earlier.ticks, "ns": ns,
                "wakeups": self.wakeups - earlier.wakeups}


# System calls in which a process waits for input (x86_64 numbers).
_WAITING_CALLS = {0: "read", 7: "poll", 23: "select", 232: "epoll_wait", 270: "pselect6",
                  271: "ppoll", 281: "epoll_pwait"}


def blocked_call(pid):
    """(call name, first argument) of the system call the process is blocked in; None while it
    runs; "unknown" when /proc cannot tell."""
    if platform.machine() != "x86_64":
        return "unknown"
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return "unknown"
    if not fields or fields[0] == "running":
        return None
    number = int(fields[0])
    return (_WAITING_CALLS.get(number, str(number)), int(fields[1], 16) if len(fields) > 1 else -1)


def wait_until_reading_board(pid, timeout=10.0):
    """Waits until the process is blocked reading something other than standard input: after
    a "go" that is the board's line, so the next byte from the board finds it waiting."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        call = blocked_call(pid)
        if call == "unknown":
            time.sleep(0.005)
            return "unknown"
        if call is not None and call[0] in _WAITING_CALLS.values() and call[1] != 0:
            return call[0]
        time.sleep(0.0001)
    raise BenchError(f"process {pid} did not start waiting for the board")


def wait_until_blocked(pid, timeout=10.0):
    """Waits until the process is blocked in a system call (it may still be finishing its
    last write); CPU samples are taken only then."""
    deadline = time.monotonic() + timeout
    while blocked_call(pid) is None and time.monotonic() < deadline:
        time.sleep(0.0001)


class PromptDriver:
    """While active, this driver runs with a real-time priority (when it may), so that it wakes
    at once when bytes arrive and its timestamps do not carry the delays of other work on the
    machine. The programs measured keep the normal priority: it is not passed on to children."""

    def __enter__(self):
        self.active = False
        try:
            os.sched_setscheduler(0, os.SCHED_FIFO | os.SCHED_RESET_ON_FORK,
                                  os.sched_param(10))
            self.active = True
        except (AttributeError, OSError):
            pass
        return self

    def __exit__(self, *exc):
        if self.active:
            os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
        return False


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


# ---------------------------------------------------------------------------------------------
# Byte channels


class TimedChannel:
    """A readable descriptor with a buffer, read with time-outs."""

    def __init__(self, fd, name):
        self.fd = fd
        self.name = name
        self.buf = bytearray()
        self.read_at = None  # perf_counter() just after the last read that returned bytes
        os.set_blocking(fd, False)

    def read_some(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise BenchError(f"{self.name}: time-out; last bytes {bytes(self.buf[-120:])!r}")
        ready, _, _ = select.select([self.fd], [], [], remaining)
        if not ready:
            return
        try:
            data = os.read(self.fd, CHUNK)
        except BlockingIOError:
            return
        except OSError as error:  # EIO: the other side of the pty is gone
            raise BenchError(f"{self.name}: {error}") from error
        if not data:
            raise BenchError(f"{self.name}: end of stream; last bytes {bytes(self.buf[-120:])!r}")
        self.buf += data
        self.read_at = time.perf_counter()

    def read_until(self, token, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            at = self.buf.find(token)
            if at >= 0:
                out = bytes(self.buf[: at + len(token)])
                del self.buf[: at + len(token)]
                return out
            self.read_some(deadline)

    def arrival_window(self, token, not_before, timeout=10.0, step=0.0005):
        """Reads up to and including `token`; returns (after, by), perf_counter() times between
        which the token arrived: it was not complete at `after` and was there at `by`.

        `not_before` is a time at which the token was surely not there yet. The driver waits for
        bytes, and every `step` seconds without any it looks again at once; a look that finds
        nothing moves `after` up to the moment the look began. A driver that is held up anywhere
        in this only widens the window: `after` can only be too early and `by` too late, never
        the other way round."""
        deadline = time.monotonic() + timeout
        after = not_before
        while True:
            at = self.buf.find(token)
            if at >= 0:
                del self.buf[: at + len(token)]
                return after, self.read_at
            if time.monotonic() > deadline:
                raise BenchError(f"{self.name}: time-out; last bytes {bytes(self.buf[-120:])!r}")
            ready, _, _ = select.select([self.fd], [], [], step)
            if not ready:
                look = time.perf_counter()
                ready, _, _ = select.select([self.fd], [], [], 0)
                if not ready:
                    after = look  # nothing had come when the look began
                    continue
            before_read = time.perf_counter()
            self.read_some(deadline)
            if self.buf.find(token) < 0:
                after = before_read  # what this read did not bring was not there before it

    def read_exact(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.buf) < count:
            self.read_some(deadline)
        out = bytes(self.buf[:count])
        del self.buf[:count]
        return out

    def take_all(self):
        out = bytes(self.buf)
        self.buf.clear()
        return out


def write_all(fd, data, timeout=10.0):
    deadline = time.monotonic() + timeout
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(fd, view[:CHUNK]):]
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise BenchError("write: time-out") from None
            select.select([], [fd], [], max(0.0, deadline - time.monotonic()))


def pump(board_fd, data, gui, finished, timeout):
    """Writes `data` to the board side while reading the GUI side, until finished(gui.buf)."""
    deadline = time.monotonic() + timeout
    view = memoryview(data)
    while not finished(gui.buf):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise BenchError(f"{gui.name}: flood time-out after {len(data) - len(view)} bytes "
                             f"written; last bytes read {bytes(gui.buf[-120:])!r}")
        readable, writable, _ = select.select([gui.fd], [board_fd] if view else [], [], remaining)
        if writable:
            try:
                view = view[os.write(board_fd, view[:CHUNK]):]
            except BlockingIOError:
                pass
        if readable:
            gui.read_some(deadline)


class BoardLine(harness.RawPty):
    """A pseudo-terminal: the program opens the slave by its path; the board is the master, read
    through a TimedChannel (which makes it non-blocking)."""

    def __init__(self):
        super().__init__()
        self.path = self.slave_path
        self.channel = TimedChannel(self.master, f"board side ({self.path})")

    def write(self, data):
        write_all(self.master, data)


def reap(proc, timeout=10.0):
    """Waits for the child and returns its rusage; kills it when it does not end in time."""
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return usage
        if time.monotonic() > deadline:
            proc.kill()
            pid, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            raise BenchError(f"{proc.args[0]} did not end; killed")
        time.sleep(0.005)


# ---------------------------------------------------------------------------------------------
# Subjects


class Program:
    """zephrantile with its COM1 on a fresh pseudo-terminal; the driver plays the board."""

    def __init__(self, binary, workdir, label):
        self.workdir = tempfile.mkdtemp(prefix=f"{label}-", dir=workdir)
        self.board = BoardLine()
        harness.write_ini(self.workdir, {1: self.board.path})
        self.stderr = open(os.path.join(self.workdir, "stderr.txt"), "wb")
        self.spawn_time = time.perf_counter()
        self.proc = harness.start_process(self.workdir, binary=binary, stderr=self.stderr)
        # Popen returns once the child has called exec (its error pipe closes at the exec).
        self.exec_time = time.perf_counter()
        self.pid = self.proc.pid
        self.gui = TimedChannel(self.proc.stdout.fileno(), "zephrantile stdout")
        self.english = self.open = None

    def greet(self):
        """Plays the board's side of the greeting; notes, as (after, by) windows, when ENGLISH
        and OPEN arrived. OPEN follows ENGLISH, so it cannot have come before ENGLISH's window."""
        channel = self.board.channel
        self.english = channel.arrival_window(b"ENGLISH\r\n", self.spawn_time)
        self.open = channel.arrival_window(b"OPEN\r\n", self.english[0])
        self.board.write(BOARD_ID + ETB)
        self.board.channel.read_until(b"SENDINFO ON\r\n")
        self.board.write(ETB)
        line = self.gui.read_until(GUI_EOL)
        if line != b"info string " + BOARD_ID + GUI_EOL:
            raise BenchError(f"unexpected first line {line!r}")
        self.command(b"isready")
        self.expect_line(b"readyok")

    def command(self, line):
        write_all(self.proc.stdin.fileno(), line + b"\r\n")

    def expect_line(self, wanted, timeout=10.0):
        line = self.gui.read_until(GUI_EOL, timeout)
        if line != wanted + GUI_EOL:
            raise BenchError(f"zephrantile answered {line!r}, expected {wanted!r}")

    def quit(self):
        """Ends the program with "quit"; returns its rusage."""
        self.command(b"quit")
        self.board.channel.read_until(b"CLOSE\r\n")
        usage = reap(self.proc)
        self.close()
        return usage

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.stderr):
            try:
                stream.close()
            except OSError:
                pass
        self.board.close()


class TrivialRelay:
    """The baseline: bench/trivial_relay copying the pty to a pipe."""

    def __init__(self, binary):
        self.board = BoardLine()
        self.proc = subprocess.Popen([binary, self.board.path], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE)
        self.pid = self.proc.pid
        self.gui = TimedChannel(self.proc.stdout.fileno(), "trivial relay stdout")

    def finish(self):
        """Closes the pty, so the relay's read fails and it ends; returns its rusage."""
        self.board.close()
        usage = reap(self.proc)
        self.proc.stdout.close()
        return usage

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.board.close()


# ---------------------------------------------------------------------------------------------
# The flood: search reports with a fresh principal variation on every line


def _pawn_pushes(white):
    ranks = "234" if white else "765"
    return ([(f + ranks[0], f + ranks[1]) for f in "abcdefgh"]
            + [(f + ranks[0], f + ranks[2]) for f in "abcdefgh"])


_WHITE = _pawn_pushes(True)
_BLACK = _pawn_pushes(False)


def principal_variation(i):
    """Four legal plies from the initial position, different for consecutive i (50,176 in all):
    two pawn pushes each on different files, which never get in each other's way."""
    w1 = _WHITE[i % 16]
    i //= 16
    b1 = _BLACK[i % 16]
    i //= 16
    w2 = [m for m in _WHITE if m[0][0] != w1[0][0]][i % 14]
    i //= 14
    b2 = [m for m in _BLACK if m[0][0] != b1[0][0]][i % 14]
    return [w1, b1, w2, b2]


def search_report(i, count):
    """(depth, score, PV in the board's notation, PV in UCI notation) of report i of count. The
    depth runs from 2 up to 98 and never goes back: the depth-1 filter holds no report back, and
    polyglot passes on only reports at least as deep as the last one."""
    pv = principal_variation(i)
    return (2 + i * 97 // count, (i * 37) % 301 - 150, " ".join(f"{a}-{b}" for a, b in pv),
            " ".join(a + b for a, b in pv))


def board_flood(count):
    """The board's search reports, in fixed columns: mark 1-8, depth 18-19, score 21-26, PV from
    29; and the "info" lines the program must make of them, their variations in UCI moves, their
    times written "T" (see harness.without_time)."""
    reports, infos = [], []
    for i in range(count):
        depth, score, pv, uci_pv = search_report(i, count)
        reports.append(harness.sendinfo(depth, score, pv))
        infos.append(f"info depth {depth} score cp {score} time T nodes 1 pv {uci_pv}\n")
    return b"".join(reports), "".join(infos).encode()


def engine_flood(count):
    lines = []
    for i in range(count):
        depth, score, _, pv = search_report(i, count)
        lines.append(f"info depth {depth} score cp {score} pv {pv}\n")
    return "".join(lines).encode()


# ---------------------------------------------------------------------------------------------
# Measurements


def measure_latency(args, workdir):
    """One zephrantile and one trivial relay side by side; each move is timed on both, the two
    taking turns, so that both see the same machine."""
    program = Program(args.zeph, workdir, "latency")
    relay = TrivialRelay(args.relay)
    try:
        program.greet()
        program_us, relay_us = [], []
        for i in range(args.moves):
            report, bestmove = MOVES[i % len(MOVES)]
            order = (program, relay) if i % 2 == 0 else (relay, program)
            for subject in order:
                if subject is program:
                    program.command(b"go wtime 300000 btime 300000")
                    wait_until_reading_board(program.pid)
                    start = time.perf_counter_ns()
                    program.board.write(report)
                    line = program.gui.read_until(GUI_EOL)
                    program_us.append((time.perf_counter_ns() - start) / 1000)
                    if line != b"bestmove " + bestmove + GUI_EOL:
                        raise BenchError(f"move {i}: zephrantile answered {line!r}")
                else:
                    wait_until_reading_board(relay.pid)
                    start = time.perf_counter_ns()
                    relay.board.write(report)
                    relayed = relay.gui.read_exact(len(report))
                    relay_us.append((time.perf_counter_ns() - start) / 1000)
                    if relayed != report:
                        raise BenchError(f"move {i}: trivial relay passed on {relayed!r}")
        program.quit()
        relay.finish()
    finally:
        program.close()
        relay.close()
    return {"moves": args.moves,
            "zeph_median_us": statistics.median(program_us),
            "zeph_p99_us": percentile(program_us, 0.99),
            "relay_median_us": statistics.median(relay_us),
            "relay_p99_us": percentile(relay_us, 0.99)}


def measure_idle(args, workdir):
    """CPU used while the program waits for a GUI command, then for the board's move."""
    program = Program(args.zeph, workdir, "idle")
    result = {}
    try:
        program.greet()
        wait_until_blocked(program.pid)
        before = CpuSample(program.pid)
        time.sleep(args.idle)
        result["gui"] = CpuSample(program.pid).since(before)

        program.command(b"go infinite")
        result["board_wait_call"] = wait_until_reading_board(program.pid)
        before = CpuSample(program.pid)
        time.sleep(args.idle)
        result["board"] = CpuSample(program.pid).since(before)

        move, bestmove = MOVES[0]
        program.board.write(move)
        program.expect_line(b"bestmove " + bestmove)

        # The board's line lost (its pseudo-terminal gone, as an unplugged adapter's device):
        # the next "go" says so and looks for the port again once a second.
        program.board.close()
        program.command(b"go infinite")
        line = program.gui.read_until(GUI_EOL)
        if b"was lost; waiting for it to come back" not in line:
            raise BenchError(f"expected the lost line, got {line!r}")
        before = CpuSample(program.pid)
        time.sleep(args.idle)
        result["port"] = CpuSample(program.pid).since(before)
        program.command(b"stop")
        program.expect_line(b"bestmove 0000")
        program.command(b"quit")
        reap(program.proc)
    finally:
        program.close()
    return result


def measure_program_flood(args, workdir, reports, expected):
    """The flood within one "go": CPU, peak memory, every line checked."""
    program = Program(args.zeph, workdir, "flood")
    result = {}
    try:
        program.greet()
        program.command(b"go infinite")
        wait_until_reading_board(program.pid)
        result["vm_hwm_before_flood_kb"] = status_value(program.pid, "VmHWM")
        before = CpuSample(program.pid)
        move, bestmove = MOVES[0]
        final = b"bestmove " + bestmove + GUI_EOL
        pump(program.board.master, reports + move, program.gui,
             lambda buf: buf.endswith(final), args.flood_timeout)
        wait_until_blocked(program.pid)
        result["flood_cpu"] = CpuSample(program.pid).since(before)
        result["vm_hwm_kb"] = status_value(program.pid, "VmHWM")
        output = program.gui.take_all()
        if harness.without_time(output) != expected + final:
            raise BenchError("zephrantile's info lines differ from the reports: "
                             + first_difference(harness.without_time(output), expected + final))
        usage = program.quit()
        result["maxrss_kb"] = usage.ru_maxrss
    finally:
        program.close()
    return result


def measure_position_work(args, workdir):
    """The chess model's work per "go" in a 300-ply game: timed in the process by
    bench/position_work, and the program's peak memory after gos with that position."""
    out = subprocess.run([args.position_work, "2000"], check=True, capture_output=True,
                         text=True, timeout=args.flood_timeout).stdout.split()
    figures = dict(zip(out[0::2], out[1::2]))
    lines = subprocess.run([args.position_work, "--command"], check=True, capture_output=True,
                           timeout=60).stdout.splitlines()
    command, move_line, uci = lines[0], lines[1], lines[2]
    program = Program(args.zeph, workdir, "position")
    result = {"plies": int(figures["plies"]), "median_us": float(figures["median_us"]),
              "mean_us": float(figures["mean_us"]), "gos": int(figures["gos"])}
    try:
        program.greet()
        for _ in range(20):
            program.command(command)
            program.command(b"go")
            program.board.write(move_line + b"\r\n")
            # From the second go on the GUI's game has gone back two plies: one line says so.
            while True:
                line = program.gui.read_until(GUI_EOL)
                if line.startswith(b"bestmove"):
                    break
            if line != b"bestmove " + uci + GUI_EOL:
                raise BenchError(f"zephrantile answered {line!r} to the 300-ply position")
        result["vm_hwm_kb"] = status_value(program.pid, "VmHWM")
        program.quit()
    finally:
        program.close()
    return result


def first_difference(got, wanted):
    at = next((k for k in range(min(len(got), len(wanted))) if got[k] != wanted[k]),
              min(len(got), len(wanted)))
    return (f"{len(got)} bytes against {len(wanted)}; first difference at byte {at}: "
            f"{got[max(0, at - 60):at + 60]!r} against {wanted[max(0, at - 60):at + 60]!r}")


def measure_relay_flood(args, reports):
    relay = TrivialRelay(args.relay)
    try:
        wait_until_reading_board(relay.pid)
        before = CpuSample(relay.pid)
        pump(relay.board.master, reports, relay.gui, lambda buf: len(buf) >= len(reports),
             args.flood_timeout)
        wait_until_reading_board(relay.pid)
        cpu = CpuSample(relay.pid).since(before)
        hwm = status_value(relay.pid, "VmHWM")
        if relay.gui.take_all() != reports:
            raise BenchError("the trivial relay changed the flood")
        relay.finish()
    finally:
        relay.close()
    return {"flood_cpu": cpu, "vm_hwm_kb": hwm}


def measure_polyglot_flood(args, workdir, lines):
    """polyglot between an xboard GUI (this driver) and the fake engine, which answers "go" with
    the flood. Only polyglot's own CPU is counted (/proc/PID/stat excludes its children)."""
    home = tempfile.mkdtemp(prefix="polyglot-", dir=workdir)
    flood_file = os.path.join(home, "flood.txt")
    with open(flood_file, "wb") as f:
        f.write(engine_flood(lines))
    proc = subprocess.Popen([args.polyglot, "-noini", "-ec", f"{args.engine} {flood_file}"],
                            cwd=home, env=dict(os.environ, HOME=home), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    gui = TimedChannel(proc.stdout.fileno(), "polyglot stdout")
    stdin = proc.stdin.fileno()
    try:
        write_all(stdin, b"xboard\nprotover 2\n")
        gui.read_until(b"feature done=1\n")
        write_all(stdin, b"new\npost\nping 1\n")
        gui.read_until(b"pong 1\n")
        gui.take_all()
        wait_until_blocked(proc.pid)
        before = CpuSample(proc.pid)
        write_all(stdin, b"go\n")
        deadline = time.monotonic() + args.flood_timeout
        while not re.search(rb"(^|\n)move \S+\n", gui.buf):
            gui.read_some(deadline)
        wait_until_blocked(proc.pid)
        cpu = CpuSample(proc.pid).since(before)
        hwm = status_value(proc.pid, "VmHWM")
        thinking = len(re.findall(rb"(?m)^\d+ [+-]?\d+ \d+ \d+ ", gui.take_all()))
        if thinking < lines:
            raise BenchError(f"polyglot relayed {thinking} of {lines} info lines")
        write_all(stdin, b"quit\n")
        reap(proc)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdin.close()
        proc.stdout.close()
    return {"flood_cpu": cpu, "vm_hwm_kb": hwm, "relayed": thinking}


def measure_startup(args, workdir):
    # For each start-up: the pause as the driver saw it (from having ENGLISH to having OPEN),
    # and the least and the most it can have been at the board's end of the line, given the
    # windows in which the two lines arrived.
    to_english, pauses, shortest, longest = [], [], [], []
    for _ in range(args.startups):
        program = Program(args.zeph, workdir, "startup")
        try:
            program.greet()
            (english_after, english_by), (open_after, open_by) = program.english, program.open
            to_english.append((english_by - program.exec_time) * 1000)
            pauses.append((open_by - english_by) * 1000)
            shortest.append((open_after - english_by) * 1000)
            longest.append((open_by - english_after) * 1000)
            program.quit()
        finally:
            program.close()
    return {"runs": args.startups, "exec_to_english_ms": to_english, "pause_ms": pauses,
            "pause_shortest_ms": shortest, "pause_longest_ms": longest}


# ---------------------------------------------------------------------------------------------
# Report


def per_line_us(cpu, lines):
    """CPU per line in microseconds: from the on-CPU nanoseconds when the kernel keeps them,
    otherwise from the user + system clock ticks."""
    if cpu["ns"] is not None:
        return cpu["ns"] / 1000 / lines
    return cpu["ticks"] * 1e6 / CLK_TCK / lines


def build_table(r, args):
    lat, idle, floods, start = r["latency"], r["idle"], r["floods"], r["startup"]
    rows = []
    goals = {}

    def row(measure, zeph, relay_text, peer, ratio, goal, met):
        rows.append((measure, zeph, relay_text, peer, ratio, goal,
                     "-" if met is None else ("met" if met else "NOT MET")))

    med_ratio = lat["zeph_median_us"] / lat["relay_median_us"]
    p99_ratio = lat["zeph_p99_us"] / lat["relay_p99_us"]
    goals["latency"] = med_ratio <= 2 and p99_ratio <= 2
    row(f"move latency, median ({lat['moves']} moves)", f"{lat['zeph_median_us']:.0f} us",
        f"{lat['relay_median_us']:.0f} us", "", f"{med_ratio:.2f}x relay", "<= 2x relay",
        med_ratio <= 2)
    row("move latency, p99", f"{lat['zeph_p99_us']:.0f} us", f"{lat['relay_p99_us']:.0f} us",
        "", f"{p99_ratio:.2f}x relay", "<= 2x relay", p99_ratio <= 2)

    lines = args.lines
    per_line = {name: statistics.median(per_line_us(run["flood_cpu"], lines) for run in runs)
                for name, runs in floods.items()}
    ticks = {name: sum(run["flood_cpu"]["ticks"] for run in runs) for name, runs in floods.items()}
    hwm = {name: max(run["vm_hwm_kb"] for run in runs) for name, runs in floods.items()}
    poly = "polyglot" in floods
    zeph_line, relay_line = per_line["zeph"], per_line["relay"]
    ratio = f"{zeph_line / relay_line:.1f}x relay" if relay_line > 0 else "relay ~0"
    if poly:
        ratio += f", {zeph_line / per_line['polyglot']:.2f}x polyglot"
        goals["cpu_per_line"] = zeph_line <= per_line["polyglot"]
    else:
        goals["cpu_per_line"] = None
    row(f"CPU per relayed line ({args.rounds} x {lines} lines)", f"{zeph_line:.2f} us",
        f"{relay_line:.2f} us", f"{per_line['polyglot']:.2f} us" if poly else "n/a", ratio,
        "<= polyglot", goals["cpu_per_line"])
    row("  user+sys over all floods", f"{ticks['zeph']} ticks", f"{ticks['relay']} ticks",
        f"{ticks['polyglot']} ticks" if poly else "n/a", f"1 tick = {1000 // CLK_TCK} ms", "",
        None)

    for key, what in (("gui", "waiting for a GUI command"),
                      ("board", "waiting for the board's move"),
                      ("port", "waiting for a lost port (a look a second)")):
        wait = idle[key]
        goals["idle_" + key] = wait["ticks"] == 0
        if key == "port":
            # One look at the port a second, and no more wake-ups than that.
            goals["idle_" + key] = goals["idle_" + key] and wait["wakeups"] <= args.idle + 1
        ns = "" if wait["ns"] is None else f", {wait['ns'] / 1000:.0f} us on CPU"
        row(f"idle CPU, {args.idle:g} s {what}", f"{wait['ticks']} ticks",
            "", "", f"{wait['wakeups']} wakeups{ns}", "0 ticks", goals["idle_" + key])

    if "position" in r:
        pos = r["position"]
        row(f"position work per go ({pos['plies']} plies, {pos['gos']} gos)",
            f"{pos['median_us']:.1f} us", "", "",
            f"mean {pos['mean_us']:.1f} us; {pos['median_us'] / zeph_line:.0f}x a relayed line",
            "", None)
        goals["position_rss"] = pos["vm_hwm_kb"] < 4096
        row("peak resident memory after 300-ply gos", f"{pos['vm_hwm_kb']} kB", "", "", "",
            "< 4096 kB", goals["position_rss"])

    goals["peak_rss"] = hwm["zeph"] < 4096
    before = max(run["vm_hwm_before_flood_kb"] for run in floods["zeph"])
    row("peak resident memory (VmHWM)", f"{hwm['zeph']} kB", f"{hwm['relay']} kB",
        f"{hwm['polyglot']} kB" if poly else "n/a",
        f"{hwm['zeph'] / hwm['relay']:.1f}x relay; {before} kB before the flood", "< 4096 kB",
        goals["peak_rss"])

    to_english = start["exec_to_english_ms"]
    row(f"start-up, exec to ENGLISH ({start['runs']} runs)",
        f"{statistics.median(to_english):.1f} ms", "", "", f"max {max(to_english):.1f} ms", "",
        None)
    # A pause fails only when even the reading most in its favour misses: shorter than 250 ms
    # however early ENGLISH and however late OPEN came within their windows, or longer than
    # 260 ms however late ENGLISH and however early OPEN came.
    pauses = start["pause_ms"]
    longest, shortest = start["pause_longest_ms"], start["pause_shortest_ms"]
    goals["pause"] = min(longest) >= 250 and max(shortest) <= 260
    widest = max(b - a for a, b in zip(shortest, longest))
    row("pause ENGLISH to OPEN", f"{statistics.median(pauses):.1f} ms", "", "",
        f"min {min(pauses):.1f}, max {max(pauses):.1f} ms; windows at most {widest:.1f} ms",
        "250..260 ms", goals["pause"])

    header = ("measure", "zephrantile", "trivial relay", "polyglot", "ratio / detail", "goal",
              "result")
    widths = [max(len(str(x[k])) for x in rows + [header]) for k in range(len(header))]
    text = []
    for k, cells in enumerate([header] + rows):
        text.append("  ".join(str(c).ljust(w) for c, w in zip(cells, widths)).rstrip())
        if k == 0:
            text.append("  ".join("-" * w for w in widths))
    return "\n".join(text), goals


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zeph", required=True, help="the zephrantile program")
    parser.add_argument("--relay", required=True, help="bench/trivial_relay")
    parser.add_argument("--engine", required=True, help="bench/fake_uci_engine")
    parser.add_argument("--polyglot", default="/usr/games/polyglot",
                        help="polyglot, the peer; an empty text leaves it out")
    parser.add_argument("--moves", type=int, default=1000, help="moves timed (default 1000)")
    parser.add_argument("--lines", type=int, default=100000,
                        help="search reports in the flood (default 100000)")
    parser.add_argument("--idle", type=float, default=10.0,
                        help="seconds of each idle wait (default 10)")
    parser.add_argument("--rounds", type=int, default=3,
                        help="floods per relay, taking turns (default 3)")
    parser.add_argument("--startups", type=int, default=10, help="start-ups timed (default 10)")
    parser.add_argument("--flood-timeout", type=float, default=600.0)
    parser.add_argument("--position-work", default="",
                        help="bench/position_work: the chess model's work per go")
    parser.add_argument("--json", help="also write every figure to this file")
    args = parser.parse_args(argv)

    for name in ("zeph", "relay", "engine"):
        path = os.path.abspath(getattr(args, name))
        setattr(args, name, path)
        if not os.access(path, os.X_OK):
            parser.error(f"--{name}: {path} is not an executable program")
    if args.polyglot and not os.access(args.polyglot, os.X_OK):
        print(f"run_bench: {args.polyglot} not found; the polyglot column stays empty",
              file=sys.stderr)
        args.polyglot = ""

    load_before = os.getloadavg()[0]
    reports, expected = board_flood(args.lines)
    results = {}
    with tempfile.TemporaryDirectory(prefix="zeph-bench-") as workdir:
        try:
            # The pause is timed by a driver that wakes at once; the moves are timed by one at
            # the normal priority, as a GUI runs, alike for both relays.
            with PromptDriver() as prompt:
                results["startup"] = measure_startup(args, workdir)
            results["prompt_driver"] = prompt.active
            results["latency"] = measure_latency(args, workdir)
            results["idle"] = measure_idle(args, workdir)
            if args.position_work:
                results["position"] = measure_position_work(args, workdir)
            # The floods take turns, in a different order each round, and each figure is the
            # median of its rounds: the CPU cost of a pipe write depends on whether its reader
            # sleeps, which other work on the machine changes from one moment to the next.
            floods = {"zeph": [], "relay": []}
            if args.polyglot:
                floods["polyglot"] = []
            runners = {
                "zeph": lambda: measure_program_flood(args, workdir, reports, expected),
                "relay": lambda: measure_relay_flood(args, reports),
                "polyglot": lambda: measure_polyglot_flood(args, workdir, args.lines),
            }
            names = list(floods)
            for round_number in range(args.rounds):
                turn = round_number % len(names)
                for name in names[turn:] + names[:turn]:
                    floods[name].append(runners[name]())
            results["floods"] = floods
        except BENCH_FAILURES as error:
            print(f"run_bench: {error}", file=sys.stderr)
            return 1

    table, goals = build_table(results, args)
    print(f"zephrantile benchmark on pseudo-terminals: {args.moves} moves, {args.lines} search "
          f"reports, {args.idle:g} s idle waits, {args.startups} start-ups; {os.cpu_count()} CPUs, "
          f"load average {load_before:.2f} at start, {os.getloadavg()[0]:.2f} at end; start-ups "
          f"timed {'at real-time priority' if results['prompt_driver'] else 'at normal priority'}")
    print(table)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"args": vars(args), "results": results, "goals": goals}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
