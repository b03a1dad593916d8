#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The GUI side of the quick-start demo: runs zephrantile as a UCI engine against boardsim,
the simulated board, which plays one side of a game file, and prints the UCI dialogue.

The GUI's own player makes the other side's moves of the same game, so the whole game is
replayed: "position startpos moves ...", "go ...", the board's search reports relayed as
"info" lines, "bestmove". After the board's mate the program closes the board's port and
waits for the next game; "quit" ends it. Every step has a time-out. Exit status 0 when every
bestmove was the game's move and the program ended cleanly.

    scripts/demo_gui.py --program build/demo/zephrantile --boardsim build/demo/boardsim
"""

import argparse
import os
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))

import harness  # noqa: E402

class Transcript:
    def __init__(self, quiet_info):
        self.quiet_info = quiet_info
        self.start = time.monotonic()

    def stamp(self):
        return "%7.3f" % (time.monotonic() - self.start)

    def gui(self, program, line):
        print("%s GUI>    %s" % (self.stamp(), line), flush=True)
        program.send(line)

    def engine(self, line):
        if self.quiet_info and line.startswith("info depth"):
            return
        print("%s ENGINE< %s" % (self.stamp(), line), flush=True)

    def relay(self, program, wanted, timeout):
        """Prints the program's lines as they come, up to the one that equals `wanted` (or
        satisfies it); returns that line."""
        test = wanted if callable(wanted) else (lambda line: line == wanted)
        deadline = time.monotonic() + timeout
        while True:
            line = program.read_line(deadline - time.monotonic())
            if line is None:
                raise harness.HarnessError("the program's output ended before %r" % wanted)
            self.engine(line)
            if test(line):
                return line

    def note(self, text):
        print("%s         (%s)" % (self.stamp(), text), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=harness.ZEPH_BIN, help="the adapter program")
    parser.add_argument("--boardsim", default=harness.BOARDSIM_BIN, help="the simulated board")
    parser.add_argument("--game", default=harness.game_file("opera-1858.txt"),
                        help="game file in the board's notation (default: the 1858 opera game)")
    parser.add_argument("--side", choices=("white", "black"), default="white",
                        help="the board's side (default white)")
    parser.add_argument("--think", type=int, default=300,
                        help="the board's thinking time per move in ms (default 300)")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="time limit of every step in seconds (default 30)")
    parser.add_argument("--quiet-info", action="store_true",
                        help="leave the relayed search reports out of the transcript")
    parser.add_argument("--show-board", action="store_true",
                        help="print the board's side of the dialogue at the end")
    args = parser.parse_args()

    for path in (args.program, args.boardsim):
        if not os.access(path, os.X_OK):
            sys.exit("demo: %s is not built" % path)
    args.game = os.path.abspath(args.game)
    moves = harness.load_moves(args.game)
    board_white = args.side == "white"
    out = Transcript(args.quiet_info)
    work = harness.WorkDir(prefix="zeph-demo-")
    board = program = None
    failures = []
    try:
        board = harness.Board(work, "--game", args.game, "--side", args.side,
                              "--think", str(args.think), binary=args.boardsim)
        print("Board:   boardsim on %s plays %s (%s)" %
              (board.slave_path, args.side.capitalize(), os.path.basename(args.game)))
        print("Program: %s, COM1 mapped to %s by %s" %
              (args.program, board.slave_path, os.path.join(work.path, harness.SETTINGS_FILE)))
        print(flush=True)
        program = harness.Program(work, binary=args.program)

        out.engine(program.expect_prefix("info string ", args.timeout))
        out.gui(program, "uci")
        out.relay(program, "uciok", args.timeout)
        out.gui(program, "isready")
        out.relay(program, "readyok", args.timeout)
        out.gui(program, "ucinewgame")

        played = []
        clock_ms = {"w": 300000, "b": 300000}
        ended = False
        for ply, move in enumerate(moves):
            white = ply % 2 == 0
            expected = harness.uci_of(move, white)
            if white != board_white:
                out.note("the GUI's player answers %s" % expected)
                played.append(expected)
                continue
            position = "position startpos" + (" moves " + " ".join(played) if played else "")
            out.gui(program, position)
            out.gui(program, "go wtime %d btime %d winc 0 binc 0" % (clock_ms["w"], clock_ms["b"]))
            started = time.monotonic()
            last = out.relay(program, lambda line: line.startswith("bestmove"), args.timeout)
            clock_ms["w" if white else "b"] -= int((time.monotonic() - started) * 1000)
            best = last.split()[1] if len(last.split()) > 1 else ""
            if best != expected:
                failures.append("move %d: bestmove %s, the game has %s (%s)" %
                                (ply // 2 + 1, best, expected, move))
            played.append(best)
            if move.endswith("++"):
                out.note("the board announced mate with %s" % move)
                ended = True
                break

        if ended:
            # The board's game is over: it gets CLOSE, and the program stays for the next one.
            board.wait_for_log("< CLOSE", args.timeout)
            out.note("the board received CLOSE; the program waits for the next game")
        out.gui(program, "quit")
        status = program.wait(args.timeout)
        out.note("the program ended after quit, exit status %d" % status)
        if status != 0:
            failures.append("exit status %d" % status)
        if not ended:
            board.wait_for_log("< CLOSE", args.timeout)
            out.note("the board received CLOSE")
        if args.show_board:
            print("\nThe board's side (boardsim log):\n" + board.log_text(), flush=True)
    except harness.HarnessError as error:
        failures.append(str(error))
    finally:
        if program is not None:
            program.kill()
        if board is not None:
            board.stop()
        work.cleanup()

    print()
    if failures:
        print("demo: FAILED\n  " + "\n  ".join(failures))
        return 1
    print("demo: the whole game went through; every bestmove was the game's move.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
