#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Randomized whole-program runs: the built program between a GUI and a board that this module
plays, both driven by one seeded generator, with the program's promises checked after every
step.

A run is a list of steps drawn from the seed before it starts: GUI commands (the game as it
stands, take-backs, new games, analysis gos with stop or movetime, questions, garbage and long
lines), board reports (search reports, moves of the board's game, mis-entries, take-backs and
game ends on the board, half lines, floods, silence, a board that stops answering its
greetings) and signals. The board's side plays one of boardsim's game files, the human's side
is entered on the board and in the GUI; a mis-step on either side parts the two games, as a
player would. The same seed gives the same steps; what the program answers may differ in its
timing, never in its promises:

- one `bestmove` per `go`, in order, and none without one;
- every `bestmove` and every `pv` legal in the position of the GUI's `go` it answers, and
  `(none)` only where that position has no legal move;
- every search `info` line well formed: each number where UCI wants a number;
- `readyok` for every `isready` within READY_WITHIN, counted from the end of any greeting that
  runs meanwhile (a silent board's from its deadline);
- `stop`, and the end of a `movetime`, answered within STOP_WITHIN on a `go` for the colour the
  board does not play, once the board's colour is known in the session;
- while the two games have never parted, the board's move (however its form writes it) answers
  the `go` waiting for it within STOP_WITHIN;
- a board move whose piece letter is wrong in the GUI's game (noise glued in front or not) is
  never relayed;
- every way out (quit, the end of input, SIGTERM, SIGINT, SIGHUP) ends the program with status
  0 within EXIT_WITHIN, with CLOSE on the line when a session was open, and nothing on
  standard error (a sanitizer report included);
- peak memory grows by less than MEMORY_GROWTH_KB over the run and the number of open
  descriptors by no more than FD_GROWTH.

The bounds are far above what the program needs (milliseconds), so that the sanitizer build on
a loaded machine meets them; the faults they are there for cost seconds.

A failing run raises RunFailure naming the seed, the broken promise, the steps and the events
of both sides with their times. `shrink` cuts a failing run's steps down to a smallest list that
still breaks the same promise.

Mixes: "suite" draws only what the program handles today (complete board lines, short floods,
lines of a few kB, the run starting after the start-up greeting); "full" adds what the
program's later fixes are for: board lines left unfinished, floods of seconds, isready and go
during the start-up greeting, 1 MB GUI lines, noise glued to move texts, Black's moves written
"12... e7-e5" and scores that are no number.

Run from the command line:

    random_runs.py [--mix suite|full] [--first SEED] [--runs N] [--steps N] [--shrink]
                   [--shrink-seconds S]
"""

import argparse
import os
import queue
import random
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BOARD_ID, CRLF, ETB  # noqa: E402

READY_WITHIN = 1.5  # seconds from isready (or a greeting's end) to readyok
STOP_WITHIN = 1.5  # seconds from stop, or the end of a movetime, to bestmove
EXIT_WITHIN = 3.0  # seconds from the way out to the end of the program
GREETING_DEADLINE = 6.0  # seconds a silent board is given to answer its greeting
MEMORY_GROWTH_KB = 2048
# What the program's start may add to its peak after a mark taken before its first greeting
# has ended.
START_UP_KB = 2048
FD_GROWTH = 2
GAMES = ("opera-1858.txt", "short-castles-back-rank.txt", "long-castles-underpromotion.txt")
# The chess model's counter (tests/perft), from the environment CTest sets or the newest build.
PERFT_BIN = harness._find_binary("CHESS_PERFT_BIN", os.path.join("tests", "chess_perft"))
WAYS_OUT = ("quit", "end of input", "SIGTERM", "SIGINT", "SIGHUP")
SEARCH_NUMBERS = {"depth", "seldepth", "time", "nodes", "multipv", "nps", "hashfull", "tbhits",
                  "currmovenumber", "cpuload"}


class RunFailure(AssertionError):
    """A promise broken in a run: `promise` names it, the message holds the whole story."""

    def __init__(self, promise, message):
        super().__init__(message)
        self.promise = promise


# ---------------------------------------------------------------------------------------------
# Legal moves, from the chess model's own counter (its counts are checked against stockfish's)


class LegalMoves:
    """The FEN and legal moves of a GUI position, asked of `chess_perft legal`, one process for
    all runs, with the answers kept."""

    def __init__(self):
        self._proc = None
        self._known = {}
        self._lock = threading.Lock()

    def of(self, arguments):
        """(FEN, set of UCI moves) of the words after "position", or None when the program
        cannot follow that position."""
        arguments = " ".join(arguments.split())
        with self._lock:
            if arguments not in self._known:
                if self._proc is None:
                    self._proc = subprocess.Popen([PERFT_BIN, "legal"], stdin=subprocess.PIPE,
                                                  stdout=subprocess.PIPE)
                self._proc.stdin.write(arguments.encode("latin-1") + b"\n")
                self._proc.stdin.flush()
                answer = self._proc.stdout.readline().decode("latin-1").rstrip("\n")
                if answer.startswith("error:") or "\t" not in answer:
                    self._known[arguments] = None
                else:
                    fen, moves = answer.split("\t")
                    self._known[arguments] = (fen, set() if moves == "-" else set(moves.split()))
            return self._known[arguments]

    def close(self):
        if self._proc is not None:
            self._proc.stdin.close()
            self._proc.wait()
            self._proc.stdout.close()
            self._proc = None


LEGAL = LegalMoves()


# ---------------------------------------------------------------------------------------------
# The steps of a run


def garbage(rng, length):
    """A line that is no command: printable and high bytes, no line end, a first byte that
    starts no command word."""
    first = rng.choice(b"#%&*@!~" + bytes(range(0x80, 0x100)))
    body = bytes(rng.choice([b for b in range(1, 256) if b not in b"\r\n"])
                 for _ in range(min(length, 200)))
    while len(body) < length:
        body += body[:length - len(body)]
    return bytes([first]) + body[:max(length - 1, 0)]


def draw_steps(seed, count, mix):
    """The steps of run `seed`: (kind, argument) pairs, the arguments drawn here too, so that
    a step means the same in every run of the seed and in every cut of its list."""
    rng = random.Random(seed)
    full = mix == "full"
    weights = {
        "play": 16, "isready": 8, "uci": 2, "garbage": 3, "long_line": 2, "other_command": 3,
        "takeback": 2, "gui_newgame": 1, "fen_play": 3, "analysis": 4, "stop": 4,
        "movetime": 3, "isready_burst": 1, "search": 10, "board_move": 14, "human": 10,
        "misentry": 3, "board_takeback": 1, "board_gameend": 1, "board_newgame": 1,
        "split_line": 3, "noise": 2, "flood": 2, "pause": 4, "board_off": 1, "harmless_signal": 1,
    }
    if full:
        # The scores and the huge lines rarer: one in them would mask the rest in most runs.
        weights.update(unfinished_line=3, long_flood=2, glued_noise=3, dotted_black=3,
                       bad_score=0.4, huge_line=0.3)
    kinds = list(weights)
    steps = []
    for _ in range(count):
        kind = rng.choices(kinds, [weights[k] for k in kinds])[0]
        if kind == "long_line":
            argument = rng.randrange(2000, 8000)
        elif kind == "huge_line":
            argument = rng.choice(["garbage", "moves"])
        elif kind in ("garbage", "noise", "glued_noise"):
            argument = rng.randrange(1, 60)
        elif kind == "movetime":
            argument = rng.randrange(100, 800)
        elif kind in ("pause", "split_line"):
            argument = rng.randrange(20, 400)
        elif kind == "flood":
            argument = rng.randrange(5, 60)
        elif kind == "long_flood":
            argument = rng.uniform(2.5, 4.0)
        elif kind == "unfinished_line":
            argument = rng.uniform(2.0, 3.5)
        elif kind in ("search", "bad_score"):
            argument = (rng.randrange(1, 30), rng.randrange(-300, 300), rng.randrange(0, 6))
        elif kind == "board_off":
            argument = rng.uniform(3.0, 9.0)
        elif kind == "play":
            argument = rng.choice(["go", "go wtime 60000 btime 60000", "go infinite",
                                   "go depth 8", "go wtime 300000 btime 300000 winc 2000 "
                                   "binc 2000"])
        elif kind == "other_command":
            argument = rng.choice(["ucinewgame", "setoption name OwnBook value false",
                                   "debug on", "ponderhit", "position", "go ponder",
                                   "register later", "stop"])
        else:
            argument = rng.randrange(1 << 30)
        steps.append((kind, argument))
    return {
        "seed": seed,
        "mix": mix,
        "game": rng.choice(GAMES),
        "board_white": rng.random() < 0.5,
        "settle_ms": [rng.randrange(0, 120) for _ in range(count)],
        "steps": steps,
        "way_out": rng.choice(WAYS_OUT),
        "early_steps": full and rng.random() < 0.5,
        # A board slow to answer its first greeting, so that steps come during it.
        "greet_delay": rng.uniform(0.5, 3.0) if full else 0.0,
    }


# ---------------------------------------------------------------------------------------------
# One run


class Events:
    """What happened in a run, in order, with the time since the run began."""

    def __init__(self):
        self.start = time.monotonic()
        self.items = []
        self.lock = threading.Lock()

    def add(self, who, text, at=None):
        with self.lock:
            at = time.monotonic() if at is None else at
            self.items.append((at, who, text))
            return at

    def snapshot(self):
        with self.lock:
            return list(self.items)

    def text(self, limit=400):
        shown = self.snapshot()
        cut = len(shown) > limit
        if cut:
            shown = shown[:limit // 4] + [(None, "...", "%d events left out" % (
                len(shown) - limit))] + shown[-3 * limit // 4:]
        lines = []
        for at, who, text in shown:
            when = "" if at is None else "%8.3f" % (at - self.start)
            lines.append("%8s %-6s %s" % (when, who, text))
        return "\n".join(lines)


def shown(data, limit=120):
    text = repr(data)[2:-1] if isinstance(data, bytes) else data
    return text if len(text) <= limit else "%s... (%d bytes)" % (text[:limit], len(data))


class BoardSide:
    """The board on the pty master: a thread reads what the program sends, answers the
    greeting (unless the board is off) and notes the session's steps; writes come from the
    run's steps and from the flood thread, one at a time."""

    def __init__(self, run):
        self.run = run
        self.pty = harness.RawPty()
        self.write_lock = threading.Lock()
        self.answering = True
        self.sessions = 0  # OPENs seen
        self.open = False  # a session open: OPEN seen, no CLOSE after it
        self.greeting_since = None  # time of the OPEN whose greeting has not ended
        self.greetings = []  # (start, end or None)
        self.closes = 0
        self.rest = b""  # the end of a line begun, sent before anything else or when it is due
        self._stop = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def write(self, data, who="board", quiet=False):
        with self.write_lock:
            if self.rest:
                data, self.rest = self.rest + data, b""
            if not quiet:
                self.run.events.add(who, shown(data))
            try:
                self.pty.write(data)
            except (OSError, TypeError, harness.HarnessError) as error:
                if not quiet:
                    self.run.events.add("note", "board write failed: %s" % error)
                return False
            return True

    def leave_unfinished(self, begun, rest, seconds):
        """Sends the beginning of a line; the rest follows before the board's next bytes, or
        after `seconds` when none come."""
        self.write(begun)
        with self.write_lock:
            self.rest = rest

        def finish():
            time.sleep(seconds)
            with self.write_lock:
                due = self.rest == rest
            if due and not self.run.over:
                self.write(b"")
        threading.Thread(target=finish, daemon=True).start()

    def answer_open(self):
        delay = self.run.plan.get("greet_delay", 0) if self.sessions == 1 else 0
        if not delay:
            self.write(BOARD_ID + ETB)
            return

        def later():
            time.sleep(delay)
            if self.answering and not self.run.over:
                self.write(BOARD_ID + ETB)
        threading.Thread(target=later, daemon=True).start()

    def _read(self):
        pending = b""
        while not self._stop:
            if not self.pty._fill(0.05):
                if self.pty.closed:
                    return
                continue
            pending += self.pty.take_waiting()
            while CRLF in pending:
                line, pending = pending.split(CRLF, 1)
                self._heard(line)

    def _heard(self, line):
        at = self.run.events.add("<prog", shown(line))
        if line == b"OPEN":
            self.sessions += 1
            self.open = True
            self.greeting_since = at
            self.greetings.append([at, None])
            if self.answering:
                self.answer_open()
        elif line == b"SENDINFO ON":
            if self.answering:
                self.write(b"ok" + ETB)
                self.greetings[-1][1] = time.monotonic()
                self.greeting_since = None
        elif line == b"CLOSE":
            self.closes += 1
            self.open = False
            if self.greetings and self.greetings[-1][1] is None:
                self.greetings[-1][1] = at
            self.greeting_since = None

    def greeting_done(self):
        return self.open and self.greeting_since is None

    def stop(self):
        self._stop = True
        self._thread.join(2)
        self.pty.close()


class Gui:
    """The program's standard input, written by a thread so that a program that stops reading
    shows as a broken promise rather than a hung test, and its output read by another, every
    line noted with its time."""

    def __init__(self, run, program):
        self.run = run
        self.program = program
        self.lines = []  # (time, text)
        self.ended = threading.Event()
        self._writes = queue.Queue()
        self._written = threading.Semaphore(0)
        threading.Thread(target=self._write, daemon=True).start()
        threading.Thread(target=self._read, daemon=True).start()

    def _write(self):
        while True:
            data = self._writes.get()
            if data is None:
                try:
                    self.program.proc.stdin.close()
                except OSError:
                    pass
                self._written.release()
                return
            try:
                self.program.proc.stdin.write(data)
                self.program.proc.stdin.flush()
            except (OSError, ValueError):
                self.run.events.add("note", "the program's input is closed")
            self._written.release()

    def send(self, data, timeout=15.0):
        """Writes `data` (bytes, a line end included); returns the time the write ended."""
        self.run.events.add("gui", shown(data.rstrip(b"\n")))
        self._writes.put(data)
        if not self._written.acquire(timeout=timeout):
            self.run.fail("input read", "the program did not read %d bytes of its input "
                          "within %.0f s" % (len(data), timeout))
        return time.monotonic()

    def close(self):
        self._writes.put(None)
        self._written.acquire(timeout=5)

    def _read(self):
        stream = self.program.proc.stdout
        for raw in iter(stream.readline, b""):
            text = raw.rstrip(b"\n").decode("latin-1")
            at = self.run.events.add(">gui", shown(text, 200))
            self.lines.append((at, text))
        self.ended.set()


class Go:
    def __init__(self, command, position, sent, index):
        self.command = command
        self.position = position  # the words after "position"
        self.sent = sent
        self.index = index
        self.answer = None  # (time, move)
        self.due = None  # time by which a bestmove must have come
        self.due_why = ""


class Run:
    """One run of a plan from draw_steps."""

    def __init__(self, plan):
        self.plan = plan
        self.rng = random.Random(plan["seed"] ^ 0x5eed)
        self.events = Events()
        self.moves = harness.load_moves(plan["game"])
        self.uci = [harness.uci_of(move, i % 2 == 0) for i, move in enumerate(self.moves)]
        self.board_white = plan["board_white"]
        self.gui_plies = 0  # the GUI's game: the first gui_plies moves of the game file
        self.board_plies = 0  # the board's game likewise
        self.position = "startpos"  # the words of the GUI's last position command
        self.gos = []
        self.isreadys = []  # (sent, index of the readyok that answers it)
        self.seen = 0  # output lines checked so far
        self.readyoks = 0
        self.board_colour_session = None  # the session in which a board move was relayed
        # Whether the two games have ever parted in this run (a take-back or new game on one
        # side, a mis-entry, a game end): until then a board move that fits must be relayed.
        self.parted = False
        self.unfit = None  # the UCI move of a board text whose marks do not fit, until a good one
        self.failure = None
        self.pid = None
        self.fd_mark = None
        self.over = False  # set at the end, for the threads that write on their own

    # --- the failure report

    def fail(self, promise, what):
        if self.failure is None:
            self.failure = RunFailure(promise, "seed %d (%s mix), %s: %s\n%s" % (
                self.plan["seed"], self.plan["mix"], promise, what, self.story()))
        raise self.failure

    def story(self):
        steps = "\n".join("  %3d %s %r" % (i, kind, argument)
                          for i, (kind, argument) in enumerate(self.plan["steps"]))
        return ("board plays %s in %s, way out %s%s\nsteps:\n%s\nevents (seconds since the "
                "start; <prog: to the board, >gui: to the GUI):\n%s" % (
                    "White" if self.board_white else "Black", self.plan["game"],
                    self.plan["way_out"], ", steps from the start" if self.plan[
                        "early_steps"] else "", steps, self.events.text()))

    # --- the whole run

    def execute(self):
        work = harness.WorkDir(prefix="zeph-random-")
        self.board = BoardSide(self)
        program = None
        try:
            harness.write_ini(work, {1: self.board.pty.slave_path}, [])
            env = dict(os.environ, HOME=work.path, XDG_CONFIG_HOME=work.file("config"))
            program = harness.RawProgram(work, env=env)
            self.pid = program.pid
            self.gui = Gui(self, program)
            if not self.plan["early_steps"]:
                self.wait_for(lambda: any(text.startswith("info string") for _, text in
                                          self.gui.lines), 10, "the identification")
            self.memory_mark = self.memory_kb()
            # A mark taken before the greeting has ended does not hold what the program's own
            # start costs (its first greeting, the first lines read and written): that is
            # allowed on top.
            self.memory_allowance = MEMORY_GROWTH_KB + (
                START_UP_KB if self.plan["early_steps"] else 0)
            for index, step in enumerate(self.plan["steps"]):
                self.events.add("step", "%d %s %s" % (index, step[0], shown(str(step[1]), 60)))
                getattr(self, "do_" + step[0])(step[1])
                self.settle(self.plan["settle_ms"][index] / 1000)
            self.finish(program, work)
        finally:
            self.over = True
            if program is not None:
                program.kill()
            self.board.stop()
            work.cleanup()

    def settle(self, seconds):
        """Waits `seconds`, checking the promises on the way."""
        deadline = time.monotonic() + seconds
        while True:
            self.check()
            left = deadline - time.monotonic()
            if left <= 0:
                return
            time.sleep(min(left, 0.05))

    def wait_for(self, test, seconds, what):
        deadline = time.monotonic() + seconds
        while not test():
            self.check()
            if time.monotonic() > deadline:
                self.fail("progress", "no %s within %.0f s" % (what, seconds))
            time.sleep(0.02)

    def memory_kb(self):
        # Under an emulator its own translated code is left out: it grows with the code run.
        return harness.peak_memory_kb(self.pid) - harness.emulator_code_kb(self.pid)

    def descriptors(self):
        try:
            return len(os.listdir("/proc/%d/fd" % self.pid))
        except OSError:
            return 0

    # --- the GUI's steps

    def side_to_move_white(self, plies):
        return plies % 2 == 0

    def board_to_move(self):
        return self.side_to_move_white(self.gui_plies) == self.board_white

    def gui_position(self):
        return "startpos" + ("" if self.gui_plies == 0 else
                             " moves " + " ".join(self.uci[:self.gui_plies]))

    def send_position(self, words):
        self.position = words
        self.gui.send(b"position " + words.encode() + b"\n")

    def send_go(self, command):
        go = Go(command, self.position, None, len(self.gos))
        self.gos.append(go)
        go.sent = self.gui.send(command.encode() + b"\n")
        words = command.split()
        if "movetime" in words and self.stop_applies(go):
            go.due = go.sent + int(words[words.index("movetime") + 1]) / 1000 + STOP_WITHIN
            go.due_why = "its movetime on the other colour's turn"
        return go

    def do_play(self, command):
        # The GUI's turn to ask: its game as it stands, and a go; mostly, as GUIs do, once the
        # last go has its bestmove.
        self.send_position(self.gui_position())
        if all(go.answer is not None for go in self.gos) or self.rng.random() < 0.2:
            self.send_go(command)

    def do_fen_play(self, _):
        known = LEGAL.of(self.gui_position())
        self.send_position("fen " + known[0] if known else self.gui_position())
        self.send_go("go wtime 60000 btime 60000")

    def do_isready(self, _):
        self.isreadys.append(self.gui.send(b"isready\n"))

    def do_isready_burst(self, _):
        data = b"isready\n" * 20
        sent = self.gui.send(data)
        self.isreadys.extend([sent] * 20)

    def do_uci(self, _):
        self.gui.send(b"uci\n")

    def do_garbage(self, length):
        self.gui.send(garbage(self.rng, length) + b"\n")

    def do_long_line(self, length):
        self.gui.send(garbage(self.rng, length) + b"\n")

    def do_huge_line(self, what):
        if what == "garbage":
            self.gui.send(garbage(self.rng, 1 << 20) + b"\n")
        else:
            # A legal game of knights going back and forth, 1 MB of it.
            self.parted = True
            shuffle = " g1f3 g8f6 f3g1 f6g8" * ((1 << 20) // 20)
            self.send_position("startpos moves" + shuffle)

    def do_other_command(self, command):
        if command == "position":
            self.send_position(self.gui_position())
        elif command.startswith("go"):
            self.send_go(command)
        else:
            self.gui.send(command.encode() + b"\n")

    def do_takeback(self, _):
        self.parted = True
        self.gui_plies = max(0, self.gui_plies - 2)
        self.send_position(self.gui_position())

    def do_gui_newgame(self, _):
        self.parted = True
        self.gui_plies = 0
        self.gui.send(b"ucinewgame\n")
        self.send_position("startpos")

    def do_analysis(self, _):
        # An analysis pane on the human's turn: a go the board will not answer.
        self.send_position(self.gui_position())
        self.send_go("go infinite")

    def stop_applies(self, go):
        """Whether a stop (or a movetime) must end `go` at once: it is the only go waiting, for
        the colour the board does not play, in a session that has relayed a board move."""
        waiting = [g for g in self.gos if g.answer is None]
        if waiting != [go] or not self.board.greeting_done():
            return False
        if self.board_colour_session != self.board.sessions:
            return False
        known = LEGAL.of(go.position)
        if not known or not known[1]:
            return False
        white = known[0].split()[1] == "w"
        return white != self.board_white

    def do_stop(self, _):
        sent = self.gui.send(b"stop\n")
        for go in self.gos:
            if go.answer is None and go.due is None and self.stop_applies(go):
                go.due = sent + STOP_WITHIN
                go.due_why = "a stop on the other colour's turn"

    def do_movetime(self, movetime):
        self.send_position(self.gui_position())
        self.send_go("go movetime %d" % movetime)

    def do_harmless_signal(self, _):
        os.kill(self.pid, signal.SIGWINCH)
        self.events.add("signal", "SIGWINCH")

    # --- the board's steps

    def board_colour_to_move(self):
        return (self.board_plies % 2 == 0) == self.board_white

    def move_line(self, index, text=None, dotted_black=False):
        text = text or self.moves[index]
        clock = b" 00:%02d" % self.rng.randrange(60)
        number = index // 2 + 1
        text = text.encode("latin-1")
        if index % 2 == 0:
            line = b"%d. %s" % (number, text)
        elif dotted_black:
            line = b"%d... %s" % (number, text)
        else:
            line = text
        return (b"Ready\r\n" if self.rng.random() < 0.5 else b"") + line + clock + CRLF

    def search_line(self, depth, score, length, score_text=None):
        pv = " ".join(self.moves[self.board_plies:self.board_plies + length])
        return harness.sendinfo(depth, score if score_text is None else score_text, pv)

    def do_search(self, argument):
        self.board.write(self.search_line(*argument))

    def do_bad_score(self, argument):
        depth, _, length = argument
        self.board.write(self.search_line(depth, 0, length, self.rng.choice([b"abc", b"",
                                                                            b"+-", b"1e5"])))

    def do_board_move(self, _):
        # The board's next move in its own game, when it is its turn there.
        if self.board_plies < len(self.moves) and self.board_colour_to_move():
            self.send_board_move(self.move_line(self.board_plies))

    def send_board_move(self, line):
        """Sends the board's next move; while the games have never parted and the GUI waits for
        just that move, it must be relayed."""
        waiting = [go for go in self.gos if go.answer is None]
        fits = not self.parted and self.board_plies == self.gui_plies and len(waiting) == 1 \
            and waiting[0].position == self.gui_position() and self.board.greeting_done() \
            and self.board_to_move()
        self.unfit = None
        self.board.write(line)
        self.board_plies += 1
        if fits and waiting[0].due is None:
            waiting[0].due = time.monotonic() + STOP_WITHIN
            waiting[0].due_why = "the board's move that fits the GUI's game"

    def do_dotted_black(self, _):
        if self.board_plies < len(self.moves) and self.board_colour_to_move() and \
                self.board_plies % 2 == 1:
            self.send_board_move(self.move_line(self.board_plies, dotted_black=True))
        else:
            self.do_board_move(None)

    def do_human(self, _):
        # The human's move, entered in the GUI and on the board; when the two games stand at
        # different moves it goes to the one at the human's turn.
        moved = 0
        for attr in ("gui_plies", "board_plies"):
            plies = getattr(self, attr)
            if plies < len(self.moves) and self.side_to_move_white(plies) != self.board_white:
                setattr(self, attr, plies + 1)
                moved += 1
        if moved == 1:
            self.parted = True

    def do_misentry(self, seed):
        self.parted = True
        # A move of the board's colour that its game does not hold: another move of the file,
        # a move with the wrong piece letter or capture mark.
        rng = random.Random(seed)
        own = [m for i, m in enumerate(self.moves) if (i % 2 == 0) == self.board_white]
        text = rng.choice(own)
        if rng.random() < 0.5 and text[0] in "KQRBN":
            text = rng.choice("KQRBN".replace(text[0], "")) + text[1:]
        elif rng.random() < 0.5:
            text = text.replace("-", "x") if "-" in text[1:] else text.replace("x", "-")
        index = self.board_plies if self.board_colour_to_move() else self.board_plies + 1
        self.board.write(self.move_line(index, text))

    def do_glued_noise(self, length):
        # Noise glued to the board's next move whose piece letter is wrong: a text that must not
        # pass on its squares alone.
        if self.board_plies < len(self.moves) and self.board_colour_to_move():
            text = self.moves[self.board_plies]
            if text.startswith("O-O"):
                return
            text = ("N" if text[0] == "B" else "B") + text.lstrip("KQRBN")
            noise = bytes(b for b in garbage(self.rng, length) if b not in b" \x17")
            self.parted = True
            self.board.write(self.move_line(self.board_plies, noise.decode("latin-1") + text))
            if self.board_plies == self.gui_plies:
                self.unfit = self.uci[self.board_plies]

    def do_board_takeback(self, _):
        self.parted = True
        self.board_plies = max(0, self.board_plies - 2)

    def do_board_gameend(self, seed):
        self.parted = True
        self.board.write(random.Random(seed).choice([b"1-0", b"0-1", b"1/2-1/2"]) + CRLF)
        self.board_plies = 0

    def do_board_newgame(self, _):
        self.parted = True
        self.board.write(b"New game" + CRLF)
        self.board_plies = 0

    def do_split_line(self, pause_ms):
        # A report in two writes, the second after a pause: the line comes whole, later.
        line = self.search_line(self.rng.randrange(1, 20), self.rng.randrange(-99, 99), 3)
        cut = self.rng.randrange(1, len(line) - 1)
        self.board.write(line[:cut])
        self.settle(pause_ms / 1000)
        self.board.write(line[cut:])

    def do_unfinished_line(self, seconds):
        # Half a report, then nothing from the board for seconds while the steps go on, then
        # the rest.
        line = self.search_line(self.rng.randrange(1, 20), self.rng.randrange(-99, 99), 3)
        cut = self.rng.randrange(1, len(line) - 2)
        self.board.leave_unfinished(line[:cut], line[cut:], seconds)

    def do_noise(self, length):
        # Bytes of a board at the wrong speed, as a line.
        self.board.write(garbage(self.rng, length).replace(b"\x17", b"") + CRLF)

    def do_flood(self, count):
        lines = b"".join(self.search_line(self.rng.randrange(1, 30), self.rng.randrange(-99, 99),
                                          4) for _ in range(count))
        self.board.write(lines)

    def do_long_flood(self, seconds):
        # Reports as fast as the line takes them, for seconds, while the steps go on.
        end = time.monotonic() + seconds
        line = self.search_line(12, 34, 5)

        def flood():
            while time.monotonic() < end and not self.board.pty.closed and not self.over:
                if not self.board.write(line * 20, quiet=True):
                    return  # the run is over: the pty is gone
        self.events.add("board", "a flood of %r for %.1f s" % (line, seconds))
        threading.Thread(target=flood, daemon=True).start()

    def do_pause(self, milliseconds):
        self.settle(milliseconds / 1000)

    def do_board_off(self, seconds):
        # The board stops answering greetings for a while (switched off between games).
        self.board.answering = False
        self.events.add("board", "no answer to greetings for %.1f s" % seconds)
        self.settle(seconds)
        self.board.answering = True
        self.events.add("board", "answers greetings again")

    # --- the promises

    def check(self):
        now = time.monotonic()
        lines = self.gui.lines
        while self.seen < len(lines):
            at, text = lines[self.seen]
            self.seen += 1
            self.check_line(at, text)
        for go in self.gos:
            if go.answer is None and go.due is not None and now > go.due + 0.05:
                self.fail("answered in time", "no bestmove for %r (sent at %.3f) %.1f s after %s"
                          % (go.command, go.sent - self.events.start, STOP_WITHIN, go.due_why))
        if self.readyoks < len(self.isreadys):
            sent = self.isreadys[self.readyoks]
            due = self.ready_due(sent)
            if now > due + 0.05:
                self.fail("readyok in time", "no readyok for the isready sent at %.3f by %.3f" %
                          (sent - self.events.start, due - self.events.start))
        if self.fd_mark is None and self.board.greeting_done():
            self.fd_mark = self.descriptors()  # the port open, its session greeted
        elif self.fd_mark is not None:
            grown = self.descriptors() - self.fd_mark
            if grown > FD_GROWTH:
                self.fail("descriptors", "%d descriptors more than after the start" % grown)

    def ready_due(self, sent):
        """When the readyok for an isready sent at `sent` must have come: READY_WITHIN after it,
        or after the end of every greeting that ran meanwhile."""
        due = sent + READY_WITHIN
        for start, end in self.board.greetings:
            if start <= due and (end is None or end >= sent):
                finish = end if end is not None else start + GREETING_DEADLINE
                due = max(due, finish + READY_WITHIN)
        return due

    def check_line(self, at, text):
        words = text.split()
        if text == "readyok":
            if self.readyoks >= len(self.isreadys):
                self.fail("readyok", "a readyok without an isready")
            sent = self.isreadys[self.readyoks]
            if at > self.ready_due(sent):
                self.fail("readyok in time", "the readyok for the isready sent at %.3f came at "
                          "%.3f" % (sent - self.events.start, at - self.events.start))
            self.readyoks += 1
        elif words[:1] == ["bestmove"]:
            waiting = [go for go in self.gos if go.answer is None]
            if not waiting:
                self.fail("one bestmove per go", "%r without a go waiting" % text)
            go = waiting[0]
            go.answer = (at, words[1] if len(words) > 1 else "")
            if go.due is not None and at > go.due:
                self.fail("answered in time", "the bestmove for %r came %.3f s after %s" % (
                    go.command, at - go.due + STOP_WITHIN, go.due_why))
            self.check_bestmove(go, text)
        elif words[:1] == ["info"] and words[1:2] != ["string"]:
            self.check_search_info(text, words)

    def check_bestmove(self, go, text):
        move = go.answer[1]
        known = LEGAL.of(go.position)
        if move == "0000" or known is None:
            return
        if move == "(none)":
            if known[1]:
                self.fail("(none) only without a legal move", "%r for %r" % (text, go.position))
            return
        if move not in known[1]:
            self.fail("legal bestmove", "%r is not legal after position %s" % (
                text, shown(go.position, 300)))
        if move == self.unfit:
            self.fail("unfit moves held", "%r from a board text whose piece letter is wrong" %
                      text)
        # A move of the board relayed: the board's colour is known in this session.
        if known[0].split()[1] == ("w" if self.board_white else "b"):
            self.board_colour_session = self.board.sessions
        # The GUI plays the engine's move when it is the game's next one.
        if go.position == self.gui_position() and self.gui_plies < len(self.uci) and \
                move == self.uci[self.gui_plies]:
            self.gui_plies += 1

    def check_search_info(self, text, words):
        i = 1
        while i < len(words):
            word = words[i]
            if word == "pv":
                self.check_pv(text, words[i + 1:])
                return
            if word in SEARCH_NUMBERS:
                if i + 1 >= len(words) or not re.fullmatch(r"-?\d+", words[i + 1]):
                    self.fail("well-formed info", "%r: %s without a number" % (text, word))
                i += 2
            elif word == "score":
                if words[i + 1:i + 2] not in (["cp"], ["mate"]) or i + 2 >= len(words) or \
                        not re.fullmatch(r"-?\d+", words[i + 2]):
                    self.fail("well-formed info", "%r: a score that is no number" % text)
                i += 3
                while i < len(words) and words[i] in ("lowerbound", "upperbound"):
                    i += 1
            elif word in ("currmove",):
                i += 2
            else:
                self.fail("well-formed info", "%r: %r is no field of a search report" % (
                    text, word))

    def check_pv(self, text, moves):
        waiting = [go for go in self.gos if go.answer is None]
        if not waiting:
            self.fail("pv legal", "%r with no go waiting" % text)
        go = waiting[0]
        if LEGAL.of(go.position) is None:
            return
        if not moves or LEGAL.of(go.position + (" moves " if " moves " not in go.position
                                                 else " ") + " ".join(moves)) is None:
            self.fail("pv legal", "%r is not legal after position %s" % (
                text, shown(go.position, 300)))

    # --- the way out

    def finish(self, program, work):
        self.settle(0.3)
        self.check_memory()
        way = self.plan["way_out"]
        was_open = self.board.open
        closes = self.board.closes
        self.events.add("out", way)
        marked = time.monotonic()
        if way == "quit":
            self.gui.send(b"quit\n")
        elif way == "end of input":
            self.gui.close()
        else:
            os.kill(self.pid, getattr(signal, way))
        ended = program.end_within(EXIT_WITHIN + 2)
        if ended is None:
            self.fail("exit", "still running %.1f s after %s" % (EXIT_WITHIN + 2, way))
        took = time.monotonic() - marked
        self.events.add("note", "ended with status %d after %.3f s" % (ended[0], took))
        if ended[0] != 0:
            self.fail("exit", "status %d after %s" % (ended[0], way))
        if took > EXIT_WITHIN:
            self.fail("exit", "%.1f s after %s" % (took, way))
        self.gui.ended.wait(2)
        self.settle(0)
        if was_open or self.board.open:
            harness.wait_until(lambda: self.board.closes > closes or self.board.pty.closed,
                               "CLOSE", 2)
            time.sleep(0.1)
            if self.board.closes == closes:
                self.fail("CLOSE", "the session open at %s got no CLOSE" % way)
        error = program.stderr_text()
        if error.strip():
            self.fail("nothing on standard error", error[:4000])

    def check_memory(self):
        grown = self.memory_kb() - self.memory_mark
        if grown >= getattr(self, "memory_allowance", MEMORY_GROWTH_KB):
            self.fail("memory", "peak memory grew by %d kB" % grown)


def run_plan(plan):
    """Runs a plan; returns None, or the RunFailure it ended in."""
    run = Run(plan)
    try:
        run.execute()
    except RunFailure as failure:
        return failure
    except harness.HarnessError as error:
        return RunFailure("harness", "seed %d: %s\n%s" % (plan["seed"], error, run.story()))
    return None


def shrink(plan, failure, budget_s=600, say=print):
    """A smallest list of the plan's steps that still breaks `failure`'s promise (each step
    left out in turn, in halves first), within `budget_s` seconds of runs."""
    end = time.monotonic() + budget_s
    best, best_failure = plan, failure
    chunk = max(1, len(plan["steps"]) // 2)
    while chunk >= 1 and time.monotonic() < end:
        start = 0
        while start < len(best["steps"]) and time.monotonic() < end:
            keep = [i for i in range(len(best["steps"])) if not start <= i < start + chunk]
            trial = dict(best, steps=[best["steps"][i] for i in keep],
                         settle_ms=[best["settle_ms"][i] for i in keep])
            result = run_plan(trial)
            if result is not None and result.promise == failure.promise:
                best, best_failure = trial, result
                say("shrunk to %d steps" % len(best["steps"]))
            else:
                start += chunk
        chunk //= 2
    return best, best_failure


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mix", choices=("suite", "full"), default="full")
    parser.add_argument("--first", type=int, default=1)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--steps", type=int, default=80)
    parser.add_argument("--shrink", action="store_true",
                        help="cut the first failing run down to its fewest steps")
    parser.add_argument("--shrink-seconds", type=float, default=300)
    args = parser.parse_args()
    failed = 0
    for seed in range(args.first, args.first + args.runs):
        plan = draw_steps(seed, args.steps, args.mix)
        failure = run_plan(plan)
        print("seed %d: %s" % (seed, "ok" if failure is None else failure.promise), flush=True)
        if failure is not None:
            failed += 1
            if args.shrink and failed == 1:
                # The first failure cut down; the rest shown as they came.
                print(failure, flush=True)
                print("cutting seed %d down:" % seed, flush=True)
                _, failure = shrink(plan, failure, budget_s=args.shrink_seconds)
            print(failure, flush=True)
    LEGAL.close()
    print("%d of %d runs failed" % (failed, args.runs))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
