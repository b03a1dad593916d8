#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The fault matrix: the built program under faults of the board line, of the GUI's pipes, of
signals and of the port set-up, in each state where the fault can strike.

CELLS below is the matrix, one row per cell: the fault, the state the program is in when it
strikes, what the program promises there (in words), the steps that bring the fault about, and
the promise in checkable form: the exact standard output of the whole run, every byte that
reached the board, and the time window in which the program must be gone after the moment
marked MARK (the fault itself, or the command that ends the run once the fault is behind us).

Every cell also checks, without saying so in its row: exit status 0; no more than 50 ms of CPU
time between MARK and the end (a 3-second wait included), so a loop spinning on a dead line or
a closed pipe fails; nothing on standard error (where the port cannot be opened, at most one
line naming the reason; where the line was lost, at most one line per loss naming the port that
is gone), so a sanitizer report fails the cell; and, where CLOSE reached the board, nothing left
unread on the line (the receive queue was emptied before CLOSE).

The program never ends on a fault of the board's line: it says what happened once and waits,
answering the GUI, until quit, the end of its input or a signal ends it. Where the line is lost,
the cell takes the device away (the settings name the line through a link, as /dev/serial/by-id/
does, and the link then leads to nothing); the cells that bring the board back plug a fresh
pseudo-terminal in at the same link and play the greeting and a move on it. The WAIT_IDLE steps
hold the waits to their cost: no output, nothing to the board, hardly any CPU.

The board side is played through the pty master, the GUI side through the program's pipes;
both are read in the background, so a flood in either direction cannot stall the test. Once the
board side has been closed nothing can reach it any more: such a cell's board column holds what
came before the close, followed by what reached the line plugged in after it.

The hang-up cells need root (TIOCVHANGUP) and are skipped with a message without it. Root opens
any device whatever its mode, so the no-permission cell then runs the program as "nobody".
"""

import dataclasses
import fcntl
import os
import pwd
import queue
import random
import select
import signal
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (BOARD_ID, ETB, GREETED, OPENED, UCI_OPTIONS, PtyRun, RawPty,  # noqa: E402
                     cpu_ns, emulator_code_kb, hang_up, holds_open, peak_memory_kb, sendinfo,
                     unread_count, wait_until, without_time, write_ini)

STEP_TIMEOUT = 5.0
PORT_LINK = "board-line"  # the port's name in the settings: a link to the board's line

# --- states
STARTUP = "opening the port"
GREETING = "greeting"
WAITING = "waiting for a command"
GO = "during a go"
CLOSING = "closing"
NEXT_GAME = "opening the port for the next game"

# --- what the program writes
ID = BOARD_ID + ETB
INFO = b"info string " + BOARD_ID + b"\n"
READY = b"readyok\n"
UCIOK = (b"id name Zephrantile V1.1\nid author Quillbrand\n"
         b"option name OwnBook type check default true\n" + UCI_OPTIONS + b"uciok\n")
LOST = (b"info string The connection to the board on COM1: was lost; waiting for it to come back: "
        b"check the cable and that the board is switched on\n")
BACK = (b"info string The board on COM1: is back. A move it made while the line was down did not "
        b"arrive: if it has moved, take that move back on the board and let it move again\n")
NO_ANSWER = (b"info string The board on COM1: ({dev}) did not answer at 1200 baud; check that it "
             b"is switched on, connected, and set to 1200 baud\n")
NO_ANSWER_9600 = NO_ANSWER.replace(b"1200", b"9600")
UCIOK_9600 = UCIOK.replace(b"Baud type combo default 1200", b"Baud type combo default 9600")
CANNOT_OPEN = b"Cannot initialise comport\n"
# Said once by a go that waits for a port that cannot be opened; REASON is the system's.
WAITING_FOR_PORT = (b"info string Waiting for the port COM1:, which cannot be opened ({reason}): "
                    b"connect the board, or set the Port option to the board's port\n")
NULL_MOVE = b"bestmove 0000\n"

# --- what reaches the board (OPENED, GREETED: the greeting's steps)
CLOSED = GREETED + b"CLOSE\r\n"

# --- board reports
MOVE = b"e7-e5 00:02\r\n"
BEST = b"bestmove e7e5\n"
SEARCH = sendinfo(6, 12, b"e2-e4 e7-e5 Ng1-f3")
SEARCH_OUT = b"info depth 6 score cp 12 time T nodes 1 pv e2e4 e7e5 g1f3\n"
# The same search for Black's move after 1.e4: the variation is relayed as far as it is legal in
# the GUI's position, so it must start with Black's move there.
SEARCH_AFTER_E4 = sendinfo(6, 12, b"e7-e5 Ng1-f3")
SEARCH_AFTER_E4_OUT = b"info depth 6 score cp 12 time T nodes 1 pv e7e5 g1f3\n"

# Bytes as from a board at the wrong speed. The noise for report lines has none of the letters
# that make a line a move, search or game-end report ("-", "x", which becomes "-", "R" of
# "Ready", "S" of "Sendinfo", "N" of "New "), so every line of it must be dropped; it stays
# below the 4 KB a terminal holds unread. The noise for the greeting never holds an ETB.
_noise = random.Random(1200)
NOISE_LINES = bytes(_noise.choice([b for b in range(256) if b not in b"-xRSN"])
                    for _ in range(2000)) + b"\r\n"
NOISE_NO_ETB = bytes(_noise.choice([b for b in range(256) if b != ETB[0]]) for _ in range(2000))

# Odd bytes: the identification keeps bytes of 32 and up (but ">"), a report line carries every
# byte unchanged into the move rule, and the relayed PV (in UCI moves) ends before the token of
# odd bytes. (With pv=board the PV keeps them: test_program.py checks that.)
ODD_ID = b"\x00Chess\x01\x7f \xe4\xff\x1b[0m\tUnit\r\n\x00" + ETB
ODD_INFO = b"info string Chess\x7f \xe4\xff[0mUnit\n"
ODD_REPORTS = (b"\x00\x01\x02\x7f\x80\xfe\xff\x1b\x08\r\n"
               + sendinfo(7, 25, b"e2-e4 \x00\xe4\xff e7-e5")
               + b"12. Nb1xc3 0\x00:\xff5\r\n")
ODD_OUT = b"info depth 7 score cp 25 time T nodes 1 pv e2e4\nbestmove b1c3\n"

# 1 MB without a terminator, then a move report in the same line (beyond the 65,535 bytes a
# report line keeps, so it must be dropped with the rest), then a real move.
HUGE_LINE = b"a" * (1 << 20) + b" 12. e2-e4 00:05\r\n"

QUIT = b"quit\n"
LONG_COMMAND = b"y" * 100_000 + b"\n"
# What the GUI is told of a line beyond the 16 kB the program keeps of one.
CUT = (b"info string A line from the GUI was longer than 16384 bytes: only its first 16384 bytes "
       b"were read\n")
BURST = b"isready\n" * 10_000


# --- steps of a cell
def gui(data):
    """The GUI writes to the program's standard input (in the background: it may block)."""
    return ("gui", data)


def board(data):
    """The board sends bytes."""
    return ("board", data)


def await_out(marker, within=STEP_TIMEOUT):
    """Wait until standard output holds the bytes; they must come within `within` seconds."""
    return ("await_out", marker, within)


def await_board(marker):
    """Wait until the board has received the bytes."""
    return ("await_board", marker)


def idle(seconds):
    """The program must stay running for that long, write nothing anywhere, and not spin."""
    return ("idle", seconds)


def sleep(seconds):
    return ("sleep", seconds)


def elapsed(earliest, latest):
    """The time since MARK is within [earliest, latest] seconds."""
    return ("elapsed", earliest, latest)


def memory_growth_below(kilobytes):
    """The program's peak memory since MEMORY_MARK grew by less than this."""
    return ("memory_below", kilobytes)


GREET = ("greet",)                  # the whole greeting, the board answering each step
MARK = ("mark",)                    # the fault strikes now: the end window starts here
# The two ways of losing the line also take the device away (the port's link then leads to
# nothing), as unplugging an adapter does, until PLUG_IN.
HANG_UP = ("hang_up",)              # TIOCVHANGUP on the line, as an unplugged USB adapter
CLOSE_MASTER = ("close_master",)    # the board side goes away; the port's reads fail
PLUG_IN = ("plug_in",)              # a fresh board line at the port's link: the board is back
CLOSE_STDOUT = ("close_stdout",)    # the GUI closes its end of the program's standard output
END_INPUT = ("end_input",)          # the GUI closes the program's standard input
SIGHUP = ("sighup",)
SIGTERM = ("sigterm",)
MEMORY_MARK = ("memory_mark",)
PORT_CLOSED = ("port_closed",)      # wait until the program has closed its port
LOCK_PORT = ("lock_port",)          # another program takes the port's lock
UNLOCK_PORT = ("unlock_port",)      # and lets it go again

TO_OPEN = [await_board(OPENED)]
TO_SENDINFO = [await_board(OPENED), board(ID), await_board(GREETED)]
READY_SYNC = [gui(b"isready\n"), await_out(READY)]  # the program is in its command loop
IN_GO = [gui(b"go\n"), board(SEARCH), await_out(SEARCH_OUT)]  # the program is inside a go
# A game that ended with the board's mate; the port closed, the program waiting for commands.
GAME_OVER = [GREET, gui(b"go\n"), board(b"20. Qd1-h5++ 00:05\r\n"), await_board(CLOSED),
             PORT_CLOSED]
GAME_OVER_OUT = INFO + b"bestmove d1h5\n"
# While a go waits for a line that is gone, it tries the port at most once a second: 1.5 s of
# that must cost no CPU to speak of and write nothing anywhere.
WAIT_IDLE = idle(1.5)
# The line comes back during a go: the board is greeted on it, and its next move answers the go;
# quit then sends CLOSE on the new line. Output: INFO + BACK + BEST; the new line: CLOSED.
COMES_BACK = [PLUG_IN, GREET, board(MOVE), await_out(BEST), MARK, gui(QUIT)]
BACK_OUT = INFO + BACK + BEST


@dataclasses.dataclass
class Cell:
    fault: str
    state: str
    case: str
    promise: str
    steps: list
    stdout: bytes
    board: bytes  # every line's bytes, one after the other when the board came back on another
    window: tuple = (0.0, 1.0)  # the program ends this many seconds after MARK (min, max)
    args: tuple = ()
    port: str = "pty"           # pty, missing, file, directory, denied
    tried: bytes = b""          # what a line on stderr must name: the device or the open text
    root: bool = False          # needs root (TIOCVHANGUP)


LOSS = ("one 'lost' line within 1 s, no bestmove, nothing more to the board; the program stays "
        "idle and answers isready; the go waits for the line, and when it comes back the board "
        "is greeted, 'is back' said, and the board's next move answers the go; quit: CLOSE")
LOSS_NO_RETURN = ("one 'lost' line within 1 s; the program stays idle and answers isready; "
                  "{ending} while the go waits, and CLOSE never comes: the line is gone")
LOSS_AT_START = ("one 'lost' line within 1 s; the program stays idle and answers isready; the "
                 "go waits, silent, for the line; when it comes back: the board greeted, 'is "
                 "back', the board's move answers the go; quit: CLOSE")
LOSS_CLOSING = "the close just ends: no message, no CLOSE, exit 0 within 1 s"
SILENCE = ("after 3 s of silence one 'did not answer' line (port, device, baud), no CLOSE; "
           "uci and isready still answered; a go greets again every 2 s, saying the line once "
           "more, until the board answers (its move answers the go), stop or quit")
CARRIES_ON = "noise read and dropped, the real move answered; quit sends CLOSE, exit 0 within 1 s"
CANNOT = ("'Cannot initialise comport' first, nothing to the board; the program stays: uci and "
          "isready answered; a go says once that it waits for the port, tries it idle, stop "
          "answers it with the null move; quit: exit 0 within 1 s")
G_SILENT = (2.8, 4.0)



def waiting_for(port, reason):
    return WAITING_FOR_PORT.replace(b"COM1:", port, 1).replace(b"{reason}", reason)


def uciok_for(port):
    return UCIOK.replace(b"Port type string default COM1:", b"Port type string default " + port)


MISSING = b"/nonexistent/zephrantile-board: cannot open: No such file or directory"
MISSING_WAIT = waiting_for(b"COM1:", MISSING)
HELD = waiting_for(b"COM1:", b"{dev}: in use by another program")
# (case, port, arguments, the port's name, what standard error must name, the reason the go
# gives)
CANNOT_OPEN_CASES = [
    ("missing device", "missing", (), b"COM1:", b"/nonexistent/zephrantile-board", MISSING),
    ("a regular file", "file", (), b"COM1:", b"{scratch}/not-a-terminal",
     b"{scratch}/not-a-terminal: not a terminal: Inappropriate ioctl for device"),
    ("a directory", "directory", (), b"COM1:", b"{scratch}",
     b"{scratch}: cannot open: Is a directory"),
    ("no permission (pty mode 000)", "denied", (), b"COM1:", b"{dev}",
     b"{dev}: cannot open: Permission denied"),
    ("open text 'COM3' (no colon)", "pty", ("COM3",), b"COM3",
     b"COM31200,N,8,1,CS0,DS0,CD0,RS,BIN",
     b'port name not accepted in "COM31200,N,8,1,CS0,DS0,CD0,RS,BIN"'),
    ("open text '9600,E'", "pty", ("COM1:", "9600,E"), b"COM1:",
     b"COM1:9600,E,N,8,1,CS0,DS0,CD0,RS,BIN",
     b'line options not accepted in "COM1:9600,E,N,8,1,CS0,DS0,CD0,RS,BIN"'),
    ("open text 'XYZ'", "pty", ("XYZ",), b"XYZ", b"XYZ1200,N,8,1,CS0,DS0,CD0,RS,BIN",
     b'port name not accepted in "XYZ1200,N,8,1,CS0,DS0,CD0,RS,BIN"'),
]

H = "line hung up (adapter unplugged)"
M = "board side closed (EIO)"
U = "board side closed, bytes unread"
CELLS = [
    Cell(H, GREETING, "awaiting the identification", LOSS_AT_START,
         TO_OPEN + [HANG_UP, await_out(LOST, within=1.0), WAIT_IDLE, *READY_SYNC, gui(b"go\n"),
                    WAIT_IDLE, *COMES_BACK],
         LOST + READY + BACK_OUT, OPENED + CLOSED, root=True),
    Cell(H, GREETING, "awaiting the reply to SENDINFO ON", "identification, then " + LOSS_AT_START,
         TO_SENDINFO + [HANG_UP, await_out(LOST, within=1.0), *READY_SYNC, gui(b"go\n"),
                        WAIT_IDLE, *COMES_BACK],
         INFO + LOST + READY + BACK_OUT, GREETED + CLOSED, root=True),
    Cell(H, WAITING, "", "unnoticed while no read is due; the next go: " + LOSS,
         [GREET, *READY_SYNC, HANG_UP, idle(0.5), gui(b"go\n"), await_out(LOST, within=1.0),
          WAIT_IDLE, *COMES_BACK],
         INFO + READY + LOST + BACK_OUT, GREETED + CLOSED, root=True),
    Cell(H, GO, "", LOSS,
         [GREET, *IN_GO, HANG_UP, await_out(LOST, within=1.0), WAIT_IDLE, *READY_SYNC,
          *COMES_BACK],
         INFO + SEARCH_OUT + LOST + READY + BACK_OUT, GREETED + CLOSED, root=True),
    Cell(H, GO, "before any search report, no return", LOSS_NO_RETURN.format(ending="stop: "
         "the null move at once; quit ends it"),
         [GREET, gui(b"go\n"), sleep(0.2), HANG_UP, await_out(LOST, within=1.0), WAIT_IDLE,
          *READY_SYNC, gui(b"stop\n"), await_out(NULL_MOVE, within=1.0), MARK, gui(QUIT)],
         INFO + LOST + READY + NULL_MOVE, GREETED, root=True),
    Cell(H, CLOSING, "quit after the hang-up", LOSS_CLOSING,
         [GREET, *READY_SYNC, HANG_UP, MARK, gui(QUIT)], INFO + READY, GREETED, root=True),

    Cell(M, GREETING, "awaiting the identification", LOSS_AT_START,
         TO_OPEN + [CLOSE_MASTER, await_out(LOST, within=1.0), WAIT_IDLE, *READY_SYNC,
                    gui(b"go\n"), WAIT_IDLE, *COMES_BACK],
         LOST + READY + BACK_OUT, OPENED + CLOSED),
    Cell(M, GREETING, "awaiting the reply to SENDINFO ON", "identification, then " + LOSS_AT_START,
         TO_SENDINFO + [CLOSE_MASTER, await_out(LOST, within=1.0), *READY_SYNC, gui(b"go\n"),
                        WAIT_IDLE, *COMES_BACK],
         INFO + LOST + READY + BACK_OUT, GREETED + CLOSED),
    Cell(M, WAITING, "", "unnoticed while no read is due; the next go: " + LOSS,
         [GREET, *READY_SYNC, CLOSE_MASTER, idle(0.5), gui(b"go\n"),
          await_out(LOST, within=1.0), WAIT_IDLE, *COMES_BACK],
         INFO + READY + LOST + BACK_OUT, GREETED + CLOSED),
    Cell(M, GO, "", LOSS,
         [GREET, *IN_GO, CLOSE_MASTER, await_out(LOST, within=1.0), WAIT_IDLE, *READY_SYNC,
          *COMES_BACK],
         INFO + SEARCH_OUT + LOST + READY + BACK_OUT, GREETED + CLOSED),
    Cell(M, GO, "before any search report, no return", LOSS_NO_RETURN.format(ending="stop: "
         "the null move at once; quit ends it"),
         [GREET, gui(b"go\n"), sleep(0.2), CLOSE_MASTER, await_out(LOST, within=1.0), WAIT_IDLE,
          *READY_SYNC, gui(b"stop\n"), await_out(NULL_MOVE, within=1.0), MARK, gui(QUIT)],
         INFO + LOST + READY + NULL_MOVE, GREETED),
    *[Cell(M, GO, "no return, then " + name, LOSS_NO_RETURN.format(ending=name + " ends it "
           "within 1 s, no bestmove"),
           [GREET, *IN_GO, CLOSE_MASTER, await_out(LOST, within=1.0), WAIT_IDLE, *READY_SYNC,
            MARK, ending], INFO + SEARCH_OUT + LOST + READY, GREETED)
      for name, ending in (("quit", gui(QUIT)), ("the end of input", END_INPUT),
                           ("SIGHUP", SIGHUP), ("SIGTERM", SIGTERM))],
    Cell(M, GO, "back, then lost again", "each loss said once, each return too; the move on the "
         "third line answers the go",
         [GREET, *IN_GO, CLOSE_MASTER, await_out(LOST, within=1.0), PLUG_IN, GREET,
          await_out(INFO + BACK), CLOSE_MASTER, await_out(INFO + BACK + LOST, within=1.0),
          WAIT_IDLE, *COMES_BACK],
         INFO + SEARCH_OUT + LOST + INFO + BACK + LOST + BACK_OUT, GREETED + GREETED + CLOSED),
    Cell(M, CLOSING, "quit after the close", LOSS_CLOSING,
         [GREET, *READY_SYNC, CLOSE_MASTER, MARK, gui(QUIT)], INFO + READY, GREETED),

    Cell(U, GREETING, "answer sent in the pause before OPEN",
         "the answer dies with the line; " + LOSS_AT_START,
         [await_board(b"ENGLISH\r\n"), board(ID), CLOSE_MASTER, await_out(LOST, within=1.0),
          *READY_SYNC, gui(b"go\n"), WAIT_IDLE, *COMES_BACK],
         LOST + READY + BACK_OUT, b"ENGLISH\r\n" + CLOSED),
    Cell(U, WAITING, "a whole move report unread",
         "the report dies with the line; the go: " + LOSS,
         [GREET, *READY_SYNC, board(b"Ready\r\n" + MOVE), sleep(0.1), CLOSE_MASTER,
          gui(b"go\n"), await_out(LOST, within=1.0), WAIT_IDLE, *COMES_BACK],
         INFO + READY + LOST + BACK_OUT, GREETED + CLOSED),
    Cell(U, GO, "closed in the middle of a move line",
         "the half line is no move, nor the start of one on the new line; " + LOSS,
         [GREET, *IN_GO, board(b"12. e2-e4 00:0"), sleep(0.1), CLOSE_MASTER,
          await_out(LOST, within=1.0), WAIT_IDLE, *COMES_BACK],
         INFO + SEARCH_OUT + LOST + BACK_OUT, GREETED + CLOSED),
    Cell(U, CLOSING, "quit with noise unread", LOSS_CLOSING,
         [GREET, *READY_SYNC, board(NOISE_LINES), sleep(0.1), CLOSE_MASTER, MARK, gui(QUIT)],
         INFO + READY, GREETED),

    Cell("board never answers", GREETING, "OPEN, a go queued", SILENCE,
         TO_OPEN + [MARK, gui(b"go\n"), await_out(NO_ANSWER, within=4.0), elapsed(2.8, 4.0),
                    await_board(OPENED + OPENED), MARK,
                    await_out(NO_ANSWER + NO_ANSWER, within=4.0), elapsed(2.8, 4.0), MARK,
                    await_board(OPENED * 3), elapsed(1.8, 2.6), board(ID),
                    await_board(OPENED * 2 + GREETED), board(b"OK" + ETB + MOVE),
                    await_out(BEST), MARK, gui(QUIT)],
         NO_ANSWER + NO_ANSWER + INFO + BEST, OPENED * 2 + CLOSED),
    Cell("board never answers", GREETING, "OPEN, the GUI registers the engine", SILENCE,
         TO_OPEN + [gui(b"uci\n"), await_out(b"uciok\n"), idle(0.5), gui(b"isready\n"),
                    await_out(READY), MARK, gui(QUIT)],
         NO_ANSWER + UCIOK + READY, OPENED),
    Cell("board never answers", GREETING,
         "the GUI registers the engine at once (9600 baud), then go", SILENCE +
         "; a GUI waits 10 s for uciok, it comes within 4 s; isready answered during the go; "
         "stop after the go's own 'did not answer' line: the null move at once",
         [gui(b"uci\n"), await_out(NO_ANSWER_9600 + UCIOK_9600, within=4.0),
          gui(b"isready\nposition startpos\nisready\n"), await_out(READY + READY),
          gui(b"go wtime 60000 btime 60000\nisready\n"),
          await_out(READY + READY + READY, within=1.0),
          await_out(READY * 3 + NO_ANSWER_9600, within=4.0), gui(b"stop\n"),
          await_out(NULL_MOVE, within=1.0), MARK, gui(QUIT)],
         NO_ANSWER_9600 + UCIOK_9600 + READY * 3 + NO_ANSWER_9600 + NULL_MOVE, OPENED + OPENED,
         args=("COM1:", "9600")),
    *[Cell("board never answers", GREETING,
           "the GUI registers the engine at once (9600 baud), then " + ending,
           SILENCE + "; a GUI waits 10 s for uciok, it comes within 4 s",
           [gui(b"uci\n"), await_out(NO_ANSWER_9600 + UCIOK_9600, within=4.0),
            gui(b"isready\nposition startpos\nisready\n"), await_out(READY + READY), MARK,
            last], NO_ANSWER_9600 + UCIOK_9600 + READY + READY, OPENED,
           args=("COM1:", "9600"))
      for ending, last in (("quit", gui(QUIT)), ("end of input", END_INPUT))],
    Cell("board never answers", GREETING, "SENDINFO ON",
         "identification; the end of input during the greeting ends it at once: CLOSE, exit 0",
         TO_SENDINFO + [MARK, END_INPUT], INFO, CLOSED),
    Cell("board never answers", GO, "a long think", "the go waits idle, no time-out; "
         "the move is answered; quit sends CLOSE",
         [GREET, *IN_GO, idle(1.0), board(MOVE), await_out(BEST), MARK, gui(QUIT)],
         INFO + SEARCH_OUT + BEST, CLOSED),

    Cell("answer without ETB", GREETING, "OPEN",
         "no identification line; quit during the greeting ends it at once: CLOSE, exit 0",
         TO_OPEN + [board(b"Test Board 2.0\r\n"), MARK, gui(QUIT)], b"", OPENED + b"CLOSE\r\n"),
    Cell("answer without ETB", GREETING, "SENDINFO ON",
         "identification, then " + SILENCE + "; the board answering the go's second greeting",
         TO_SENDINFO + [board(b"OK\r\n"), MARK, gui(b"isready\ngo\nisready\n"),
                        await_out(INFO + NO_ANSWER, within=4.0), elapsed(2.8, 4.0),
                        await_out(INFO + NO_ANSWER + READY + READY),
                        await_out(INFO + NO_ANSWER + READY + READY + NO_ANSWER, within=4.0),
                        await_board(GREETED + OPENED + OPENED), board(ID),
                        await_board(GREETED + OPENED + GREETED), board(b"OK" + ETB + MOVE),
                        await_out(BEST), MARK, gui(QUIT)],
         INFO + NO_ANSWER + READY + READY + NO_ANSWER + INFO + BEST,
         GREETED + OPENED + CLOSED),

    Cell("wrong-baud noise", GREETING, "noise instead of the identification",
         "no identification line; the end of input ends the greeting at once: CLOSE, exit 0",
         TO_OPEN + [board(NOISE_NO_ETB), MARK, END_INPUT], b"", OPENED + b"CLOSE\r\n"),
    Cell("wrong-baud noise", WAITING, "noise waits unread until the go", CARRIES_ON,
         [GREET, board(NOISE_LINES), sleep(0.1), *READY_SYNC, gui(b"go\n"), board(MOVE),
          await_out(BEST), MARK, gui(QUIT)], INFO + READY + BEST, CLOSED),
    Cell("wrong-baud noise", GO, "", CARRIES_ON,
         [GREET, *IN_GO, board(NOISE_LINES + MOVE), await_out(BEST), MARK, gui(QUIT)],
         INFO + SEARCH_OUT + BEST, CLOSED),
    Cell("wrong-baud noise", CLOSING, "noise unread at quit",
         "the queue is emptied, then CLOSE; exit 0 within 1 s",
         [GREET, *READY_SYNC, board(NOISE_LINES), sleep(0.1), MARK, gui(QUIT)],
         INFO + READY, CLOSED),

    Cell("NUL, 0x80-0xFF, control bytes", GREETING, "in the identification",
         "control bytes dropped, the rest kept byte for byte",
         [await_board(OPENED), board(ODD_ID), await_board(GREETED), board(b"OK" + ETB),
          *READY_SYNC, MARK, gui(QUIT)], ODD_INFO + READY, CLOSED),
    Cell("NUL, 0x80-0xFF, control bytes", GO, "in report lines",
         "junk line dropped, PV relayed byte for byte, clock cut with its odd bytes",
         [GREET, gui(b"go\n"), board(ODD_REPORTS), await_out(b"bestmove"), MARK, gui(QUIT)],
         INFO + ODD_OUT, CLOSED),

    Cell("1 MB report line", GO, "then a terminator and a move",
         "bytes past 65,535 dropped (the move in them too), peak memory grows by less than "
         "the line's 1 MB, the next move answered",
         [GREET, *READY_SYNC, MEMORY_MARK, gui(b"go\n"), board(HUGE_LINE + MOVE),
          await_out(BEST), memory_growth_below(1024), MARK, gui(QUIT)],
         INFO + READY + BEST, CLOSED),

    Cell("move line < 8 chars", GO, "after Ready, and by shape",
         "dropped, the go waits on idle; the next move answered",
         [GREET, gui(b"go\n"), board(b"Ready\r\ne7-e5\r\ne7-e5:1\r\n"), idle(0.5), board(MOVE),
          await_out(BEST), MARK, gui(QUIT)], INFO + BEST, CLOSED),

    Cell("game end with a move", GO, "'.5-.5', then Ready and the move",
         "isready answered at once; bestmove, CLOSE, the port closed; the program stays, "
         "nothing more, quit ends it within 1 s",
         [GREET, gui(b"go\nisready\n"), board(b"Game drawn .5-.5\r\nReady\r\n" + MOVE),
          await_out(READY + BEST), await_board(CLOSED), PORT_CLOSED, idle(0.3), MARK, gui(QUIT)],
         INFO + READY + BEST, CLOSED),
    Cell("game end with a move", GO, "'New ', then the move by shape",
         "bestmove, CLOSE, the port closed; end of input ends it within 1 s",
         [GREET, gui(b"go\n"), board(b"New game\r\n12. e2-e4 00:05\r\n"),
          await_out(b"bestmove e2e4\n"), PORT_CLOSED, MARK, END_INPUT],
         INFO + b"bestmove e2e4\n", CLOSED),
    Cell("game end with a move", GO, "a mate ('++') after Ready",
         "bestmove, CLOSE, the port closed; uci answered; 'quit' without LF ends it",
         [GREET, gui(b"go\nisready\n"), board(b"Ready\r\n20. Qd1-h5++ 00:05\r\n"),
          await_out(READY + b"bestmove d1h5\n"), PORT_CLOSED, gui(b"uci\n"), await_out(UCIOK),
          MARK, gui(b"quit"), END_INPUT],
         INFO + READY + b"bestmove d1h5\n" + UCIOK, CLOSED),
    Cell("game end with a move", GO, "'Game over 1-0', then the move by shape",
         "bestmove, CLOSE, the port closed; SIGHUP ends it as the end of input",
         [GREET, gui(b"go\n"), board(b"Game over 1-0\r\n21. Rd1-d8 00:05\r\n"),
          await_out(b"bestmove d1d8\n"), PORT_CLOSED, MARK, SIGHUP],
         INFO + b"bestmove d1d8\n", CLOSED),

    Cell("game end without a move", GO, "then silence",
         "after 3 s 'bestmove 0000', CLOSE, the port closed; quit ends it",
         [GREET, *IN_GO, board(b"Game over 0-1\r\n"), MARK,
          await_out(b"bestmove 0000\n", within=4.0), elapsed(2.8, 4.0), await_board(CLOSED),
          PORT_CLOSED, *READY_SYNC, MARK, gui(QUIT)],
         INFO + SEARCH_OUT + b"bestmove 0000\n" + READY, CLOSED),
    Cell("game end without a move", GO, "then Ready and silence",
         "the end of input during the go ends it at once: CLOSE, no bestmove",
         [GREET, gui(b"go\n"), board(b"1-0\r\nReady\r\n"), MARK, END_INPUT],
         INFO, CLOSED),
    Cell("game end without a move", GO, "then silence inside a line",
         "the quit during the go ends it at once: CLOSE, no bestmove",
         [GREET, board(b"1-0\r\n12. e2"), MARK, gui(b"go\nquit\n")],
         INFO, CLOSED),

    Cell("after a game end", NEXT_GAME, "the next go: the board greets and plays",
         "the port opened again, greeting, identification, the move; quit sends CLOSE",
         [*GAME_OVER, gui(b"position startpos moves e2e4\ngo\n"),
          await_board(CLOSED + OPENED), board(ID), await_board(CLOSED + GREETED),
          board(b"OK" + ETB + SEARCH_AFTER_E4 + MOVE),
          await_out(GAME_OVER_OUT + INFO + SEARCH_AFTER_E4_OUT + BEST), MARK, gui(QUIT)],
         GAME_OVER_OUT + INFO + SEARCH_AFTER_E4_OUT + BEST, CLOSED + CLOSED),
    Cell("after a game end", NEXT_GAME, "the next go: the port is held by another program",
         "the go says once that it waits for the port (the reason on standard error, once), "
         "tries it idle, answers isready; once the other program lets go, the board is greeted "
         "and its move answers the go; quit sends CLOSE",
         [*GAME_OVER, LOCK_PORT, gui(b"go\n"), await_out(GAME_OVER_OUT + HELD), WAIT_IDLE,
          *READY_SYNC, UNLOCK_PORT, GREET, board(MOVE), await_out(BEST), MARK, gui(QUIT)],
         GAME_OVER_OUT + HELD + READY + INFO + BEST, CLOSED + CLOSED,
         tried=b"{dev}: in use by another program"),
    Cell("after a game end", NEXT_GAME, "the next go: the board never answers",
         "isready answered at once; after 3 s the 'did not answer' line, once, no CLOSE; the "
         "board greeted again; stop during that greeting ends it (CLOSE after its OPEN) and "
         "answers the go with the null move at once; quit ends it",
         [*GAME_OVER, gui(b"go\nisready\n"), sleep(4.0), await_board(CLOSED + OPENED + OPENED),
          gui(b"stop\n"), await_out(b"bestmove 0000\n", within=1.0), MARK, gui(QUIT)],
         GAME_OVER_OUT + READY + NO_ANSWER + b"bestmove 0000\n",
         CLOSED + OPENED + OPENED + b"CLOSE\r\n"),

    Cell("stdin ends", GREETING, "in the pause before OPEN",
         "the greeting ends there, without OPEN: CLOSE, exit 0 within 1 s",
         [END_INPUT, await_board(b"ENGLISH\r\n"), MARK], b"", b"ENGLISH\r\nCLOSE\r\n"),
    Cell("stdin ends", GREETING, "'quit' in the pause before OPEN",
         "the greeting ends there, without OPEN: CLOSE, exit 0 within 1 s",
         [gui(QUIT), await_board(b"ENGLISH\r\n"), MARK], b"", b"ENGLISH\r\nCLOSE\r\n"),
    Cell("stdin ends", GREETING, "before the board answers",
         "the greeting ends at once: CLOSE, exit 0 within 1 s",
         [*TO_OPEN, MARK, END_INPUT], b"", OPENED + b"CLOSE\r\n"),
    Cell("stdin ends", WAITING, "after a final LF", "the last command answered, CLOSE, exit 0",
         [GREET, gui(b"isready\n"), MARK, END_INPUT], INFO + READY, CLOSED),
    Cell("stdin ends", WAITING, "without a final LF", "the last command answered, CLOSE, exit 0",
         [GREET, gui(b"isready"), MARK, END_INPUT], INFO + READY, CLOSED),
    Cell("stdin ends", WAITING, "'quit' without LF", "CLOSE, exit 0 within 1 s",
         [GREET, gui(b"isready\nquit"), MARK, END_INPUT], INFO + READY, CLOSED),
    Cell("stdin ends", WAITING, "no command at all", "CLOSE, exit 0 within 1 s",
         [GREET, MARK, END_INPUT], INFO, CLOSED),
    Cell("stdin ends", GO, "", "the go ends at once, no bestmove: CLOSE, exit 0 within 1 s",
         [GREET, *IN_GO, MARK, END_INPUT], INFO + SEARCH_OUT, CLOSED),

    Cell("stdout closed (EPIPE)", GREETING, "before the identification line",
         "no SIGPIPE death: greeting and go run on; end of input sends CLOSE, exit 0",
         [CLOSE_STDOUT, GREET, gui(b"uci\ngo\n"), board(MOVE), sleep(0.2), MARK, END_INPUT],
         b"", CLOSED),
    Cell("stdout closed (EPIPE)", WAITING, "",
         "answers dropped, the program runs on; quit sends CLOSE, exit 0",
         [GREET, *READY_SYNC, CLOSE_STDOUT, gui(b"uci\nisready\n"), idle(0.3), MARK, gui(QUIT)],
         INFO + READY, CLOSED),
    Cell("stdout closed (EPIPE)", GO, "", "info and bestmove dropped, runs on; CLOSE, exit 0",
         [GREET, *IN_GO, CLOSE_STDOUT, board(sendinfo(7, 3, b"d2-d4") + MOVE), idle(0.3), MARK,
          gui(QUIT)], INFO + SEARCH_OUT, CLOSED),

    Cell("SIGHUP", GREETING, "awaiting the identification",
         "the greeting ends at once, as at the end of input: CLOSE, exit 0",
         TO_OPEN + [MARK, SIGHUP], b"", OPENED + b"CLOSE\r\n"),
    Cell("SIGHUP", WAITING, "", "end of input: CLOSE, exit 0 within 1 s",
         [GREET, *READY_SYNC, MARK, SIGHUP], INFO + READY, CLOSED),
    Cell("SIGHUP", GO, "", "the go ends at once, no bestmove: CLOSE, exit 0",
         [GREET, *IN_GO, MARK, SIGHUP], INFO + SEARCH_OUT, CLOSED),

    Cell("100 KB console line", WAITING, "",
         "cut to 16 kB, the GUI told, and ignored; the next command answered",
         [GREET, gui(LONG_COMMAND + b"isready\n"), await_out(READY), MARK, gui(QUIT)],
         INFO + CUT + READY, CLOSED),
    Cell("100 KB console line", WAITING, "unterminated, then end of input",
         "cut, the GUI told, and ignored; CLOSE, exit 0 within 1 s",
         [GREET, gui(LONG_COMMAND[:-1]), MARK, END_INPUT], INFO + CUT, CLOSED),
    Cell("100 KB console line", GO, "queued during the go",
         "read during the go, cut, the GUI told, and ignored; the isready after it answered at "
         "once",
         [GREET, *IN_GO, gui(LONG_COMMAND + b"isready\n"), await_out(READY), board(MOVE),
          await_out(BEST), MARK, gui(QUIT)], INFO + SEARCH_OUT + CUT + READY + BEST, CLOSED),

    Cell("10,000 commands", WAITING, "10,000 isready", "10,000 readyok in order",
         [GREET, gui(BURST), await_out(INFO + READY * 10_000), MARK, gui(QUIT)],
         INFO + READY * 10_000, CLOSED),
    Cell("10,000 commands", GO, "during the go",
         "10,000 readyok at once, while the board thinks, then the board's move",
         [GREET, *IN_GO, gui(BURST), await_out(READY * 10_000), board(MOVE), await_out(BEST),
          MARK, gui(QUIT)], INFO + SEARCH_OUT + READY * 10_000 + BEST, CLOSED),

    *[Cell("port cannot be opened", STARTUP, case, CANNOT,
           [await_out(CANNOT_OPEN), gui(b"uci\n"), await_out(uciok_for(name)), *READY_SYNC,
            gui(b"go\n"), await_out(waiting_for(name, reason)), WAIT_IDLE, gui(b"stop\n"),
            await_out(NULL_MOVE, within=1.0), MARK, gui(QUIT)],
           CANNOT_OPEN + uciok_for(name) + READY + waiting_for(name, reason) + NULL_MOVE, b"",
           port=port, args=args, tried=tried)
      for case, port, args, name, tried, reason in CANNOT_OPEN_CASES],
    Cell("port cannot be opened", STARTUP, "missing device, then the Port option names the board",
         "the go waiting for the port takes the new port at once: the board is greeted and its "
         "move answers the go; quit sends CLOSE",
         [await_out(CANNOT_OPEN), *READY_SYNC, gui(b"go\n"), await_out(MISSING_WAIT),
          gui(b"setoption name Port value {dev}\n"), GREET, board(MOVE), await_out(BEST), MARK,
          gui(QUIT)],
         CANNOT_OPEN + READY + MISSING_WAIT + INFO + BEST, CLOSED, port="missing",
         tried=b"/nonexistent/zephrantile-board"),
]

CPU_LIMIT_NS = 50_000_000


class Collector:
    """Reads a descriptor in the background and keeps every byte, until it ends or is stopped."""

    def __init__(self, fd):
        self.fd = fd
        self.data = b""
        self.ended = False
        self.stopped = False
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _read(self):
        try:
            return os.read(self.fd, 65536)
        except OSError:
            return b""

    def _run(self):
        while not self.stopped:
            if not select.select([self.fd], [], [], 0.02)[0]:
                continue
            chunk = self._read()
            with self._cond:
                if chunk:
                    self.data += chunk
                else:
                    self.ended = True
                self._cond.notify_all()
            if not chunk:
                return

    def wait_for(self, marker, what, timeout=STEP_TIMEOUT, count=1):
        """Waits until the data hold `marker` (`count` times), the times of search reports read
        as "T"."""
        def found():
            return without_time(self.data).count(marker) >= count

        with self._cond:
            if not self._cond.wait_for(lambda: found() or self.ended, timeout) or not found():
                tail = self.data[-300:]
                raise AssertionError(f"{what}: waited for {marker[:80]!r}; have ...{tail!r}")

    def wait_end(self, timeout=STEP_TIMEOUT):
        self._thread.join(timeout)

    def stop(self):
        """Stops reading; takes what is already waiting. Only the first call touches the
        descriptor: the test may close it (or reuse its number) once reading has stopped."""
        if self.stopped:
            return
        self.stopped = True
        self._thread.join()
        if self.ended:
            return
        while select.select([self.fd], [], [], 0)[0]:
            chunk = self._read()
            if not chunk:
                break
            self.data += chunk


class GuiWriter:
    """Writes the GUI's lines to the program's standard input in order, in the background."""

    END = object()

    def __init__(self, stdin):
        self._stdin = stdin
        self._queue = queue.Queue()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            item = self._queue.get()
            if item is None:
                return
            try:
                if item is self.END:
                    self._stdin.close()
                else:
                    self._stdin.write(item)
                    self._stdin.flush()
            except (OSError, ValueError):
                pass

    def put(self, item):
        self._queue.put(item)

    def stop(self):
        self._queue.put(None)
        self._thread.join(2)


def unread_on_line(fd):
    """Bytes waiting on the terminal; None when the line can no longer be asked."""
    try:
        return unread_count(fd)
    except OSError:
        return None


class Session:
    """One cell's run: the program, the board side, the GUI side, and the clock of MARK."""

    def __init__(self, test, run, scratch):
        self.test = test
        self.run = run
        self.scratch = scratch
        self.pid = run.proc.pid
        self.out = Collector(run.stdout_fd)
        # The board's line now (a fresh one after PLUG_IN), and what earlier lines received.
        self.line = run.board
        self.board = Collector(run.master)
        self.earlier_lines = b""
        self.plugged = []
        self.gui = GuiWriter(run.proc.stdin)
        self.mark_time = time.monotonic()
        self.mark_cpu = 0
        self.memory_mark = None
        self.lock = None

    @property
    def link(self):
        """The path the settings give for the port: a link to the board's line."""
        return self.run.dir.file(PORT_LINK)

    @property
    def dev(self):
        """The port's path as the program names it: the link where there is one."""
        return self.link if os.path.islink(self.link) else self.run.slave_path

    def fill_in(self, data):
        return data.replace(b"{dev}", self.dev.encode()).replace(
            b"{scratch}", self.scratch.encode())

    def board_received(self):
        """Every byte that reached the board, on every line it had, in order."""
        return self.earlier_lines + self.board.data

    def point_link(self, target):
        fresh = self.link + ".new"
        os.symlink(target, fresh)
        os.replace(fresh, self.link)

    def unplug(self):
        """The device goes away: the port's link leads to nothing."""
        self.point_link(self.run.dir.file("unplugged"))

    def step(self, step):
        verb, *arg = step
        getattr(self, "do_" + verb)(*arg)

    def do_greet(self):
        # The greeting that has not been answered yet on this line (a line that served a game
        # before holds that game's greeting too).
        greeted = self.board.data.count(GREETED)
        identified = self.out.data.count(INFO)
        self.board.wait_for(OPENED, "board side", count=greeted + 1)
        self.line.write(ID)
        if not self.out.stopped:
            self.out.wait_for(INFO, "stdout", count=identified + 1)
        self.board.wait_for(GREETED, "board side", count=greeted + 1)
        self.line.write(b"OK" + ETB)

    def do_plug_in(self):
        """A new line at the port's link, as an adapter plugged in again."""
        self.board.stop()
        self.earlier_lines += self.board.data
        self.line = RawPty()
        self.plugged.append(self.line)
        self.board = Collector(self.line.master)
        self.point_link(self.line.slave_path)

    def do_gui(self, data):
        self.gui.put(self.fill_in(data))

    def do_end_input(self):
        self.gui.put(GuiWriter.END)

    def do_board(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.line.master, view):]

    def do_await_out(self, marker, within):
        self.out.wait_for(self.fill_in(marker), "stdout", within)

    def do_await_board(self, marker):
        self.board.wait_for(marker, "board side")

    def do_sleep(self, seconds):
        time.sleep(seconds)

    def do_idle(self, seconds):
        out, sent, cpu = len(self.out.data), len(self.board_received()), cpu_ns(self.pid)
        time.sleep(seconds)
        self.test.assertIsNone(self.run.proc.poll(), "the program ended; it had to stay")
        used = cpu_ns(self.pid) - cpu
        self.test.assertLess(used, CPU_LIMIT_NS, f"{used / 1e6:.1f} ms CPU while it had to idle")
        self.test.assertEqual(self.out.data[out:], b"", "stdout while it had to idle")
        self.test.assertEqual(self.board_received()[sent:], b"",
                              "board side while it had to idle")

    def do_mark(self):
        self.mark_time = time.monotonic()
        self.mark_cpu = cpu_ns(self.pid)

    def do_hang_up(self):
        self.unplug()
        hang_up(self.line._slave)

    def do_close_master(self):
        self.unplug()
        self.board.stop()
        self.line.close_master()

    def do_close_stdout(self):
        self.out.stop()
        self.run.proc.stdout.close()

    def do_sighup(self):
        os.kill(self.pid, signal.SIGHUP)

    def do_sigterm(self):
        os.kill(self.pid, signal.SIGTERM)

    def do_elapsed(self, earliest, latest):
        after = time.monotonic() - self.mark_time
        self.test.assertGreaterEqual(after, earliest, f"{after:.2f} s after MARK, too early")
        self.test.assertLessEqual(after, latest, f"{after:.2f} s after MARK, too late")

    def do_port_closed(self):
        wait_until(lambda: not holds_open(self.pid, self.run.slave_path),
                   "the program closing its port", STEP_TIMEOUT)

    def do_lock_port(self):
        # A descriptor of its own, as another program's: the test's own one stays as it is.
        self.lock = os.open(self.run.slave_path, os.O_RDWR | os.O_NOCTTY)
        fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def do_unlock_port(self):
        os.close(self.lock)
        self.lock = None

    def do_memory_mark(self):
        self.memory_mark = peak_memory_kb(self.pid) - emulator_code_kb(self.pid)

    def do_memory_below(self, kilobytes):
        # Under an emulator its own translated code is left out: it grows with the code run,
        # not with the data.
        grown = peak_memory_kb(self.pid) - emulator_code_kb(self.pid) - self.memory_mark
        self.test.assertLess(grown, kilobytes, f"peak memory grew by {grown} kB")

    def finish(self):
        if self.run.proc.poll() is None:
            self.run.proc.kill()
            self.run.proc.wait()
        self.out.stop()
        self.board.stop()
        self.gui.stop()
        if self.lock is not None:
            os.close(self.lock)
        for line in self.plugged:
            line.close()
        self.run.close()


class FaultMatrix(unittest.TestCase):
    startup_cpu_ns = None

    @classmethod
    def setUpClass(cls):
        # Where the port cannot be opened, MARK is the program's start, so its CPU time counts
        # its own start-up too (tens of ms under the sanitizers). The usage screen takes the
        # same start-up and ends at once: that much is not held against the cell.
        run = PtyRun(args=["/?"])
        try:
            ended = run.end_within(STEP_TIMEOUT)
            cls.startup_cpu_ns = ended[1] if ended and ended[1] is not None else 0
        finally:
            run.close()

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def run_kwargs(self, cell):
        """How the program is started for the cell's port."""
        kwargs = {"args": cell.args}
        if cell.port == "missing":
            kwargs.update(map_com1=False, ini_lines=["com1=/nonexistent/zephrantile-board"])
        elif cell.port == "file":
            path = os.path.join(self.scratch.name, "not-a-terminal")
            with open(path, "w") as f:
                f.write("ENGLISH\n")
            kwargs.update(map_com1=False, ini_lines=[f"com1={path}"])
        elif cell.port == "directory":
            kwargs.update(map_com1=False, ini_lines=[f"com1={self.scratch.name}"])
        deny = None
        if cell.port == "denied":
            if os.geteuid() == 0:
                # Root opens anything; the program runs as an ordinary user who owns the pty.
                try:
                    user = pwd.getpwnam("nobody")
                except KeyError:
                    self.skipTest("running as root and there is no user 'nobody' to run as")
                kwargs["user"] = "nobody"

                def deny(run):
                    os.chown(run.slave_path, user.pw_uid, user.pw_gid)
                    os.chmod(run.slave_path, 0)
            else:
                def deny(run):
                    os.chmod(run.slave_path, 0)
        if cell.port in ("pty", "denied"):
            # The settings name a link to the line, as /dev/serial/by-id/ does: a test can take
            # the device away and plug in another at the same name.
            def link_and_deny(run):
                link = run.dir.file(PORT_LINK)
                os.symlink(run.slave_path, link)
                write_ini(run.dir, {1: link})
                if deny is not None:
                    deny(run)
            kwargs["before_start"] = link_and_deny
        return kwargs

    def run_cell(self, cell):
        if cell.root and os.geteuid() != 0:
            self.skipTest("TIOCVHANGUP needs root")
        try:
            run = PtyRun(**self.run_kwargs(cell))
        except PermissionError as error:
            self.skipTest(f"cannot start the program as another user: {error}")
        session = Session(self, run, self.scratch.name)
        try:
            for step in cell.steps:
                session.step(step)
            self.check_end(cell, session)
        finally:
            session.finish()

    def check_end(self, cell, session):
        run = session.run
        earliest, latest = cell.window
        ended = run.end_within(max(0.0, session.mark_time + latest - time.monotonic()))
        after = time.monotonic() - session.mark_time
        self.assertIsNotNone(ended, f"still running {latest} s after the fault")
        status, cpu_at_end = ended
        self.assertIsNotNone(cpu_at_end, "the program was reaped before its CPU time was read")
        self.assertGreaterEqual(after, earliest, f"ended after {after:.2f} s, too early")
        self.assertEqual(status, 0)
        used = cpu_at_end - session.mark_cpu
        if cell.state == STARTUP and MARK not in cell.steps:
            used -= self.startup_cpu_ns
        self.assertLess(used, CPU_LIMIT_NS, f"{used / 1e6:.1f} ms CPU in its last {after:.2f} s")

        if not session.out.stopped:
            session.out.wait_end()
        session.board.stop()
        self.assertEqual(without_time(session.out.data), session.fill_in(cell.stdout))
        self.assertEqual(session.board_received(), cell.board, "what reached the board")
        if cell.board.endswith(b"CLOSE\r\n"):
            self.assertEqual(unread_on_line(session.line._slave), 0,
                             "bytes left unread before CLOSE")

        errors = run.stderr_bytes()
        if cell.state in (STARTUP, NEXT_GAME):
            # At most one line, and it names what was tried: never a device the test did not
            # give it (no fall-back to a real serial port).
            self.assertLessEqual(errors.count(b"\n"), 1, errors)
            if errors:
                tried = session.fill_in(cell.tried)
                self.assertTrue(errors.startswith(b"zephrantile: "), errors)
                self.assertIn(tried, errors)
        else:
            # A lost line that the go finds gone is named once per loss, as a port that cannot
            # be opened is; nothing else (a sanitizer's report) may come.
            losses = sum(1 for step in cell.steps if step in (HANG_UP, CLOSE_MASTER))
            gone = session.fill_in(b"zephrantile: {dev}: cannot open: No such file or directory")
            lines = errors.splitlines()
            self.assertLessEqual(len(lines), losses, errors)
            self.assertEqual(lines, [gone] * len(lines), "standard error")

    def test_fault_matrix(self):
        for cell in CELLS:
            with self.subTest(fault=cell.fault, state=cell.state, case=cell.case):
                self.run_cell(cell)


if __name__ == "__main__":
    unittest.main()
