#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A tiny UCI engine that plays one side of a game file: the board's opponent in the match
runners' tests. On each "go" it answers the game's next move, after checking that the moves of
the last "position startpos moves ..." (or the starting position's FEN) are the game's moves
so far; a position off the game,
or a "go" after the game's last move, gets "bestmove 0000", which the match runner records as
an illegal move, so the test fails where the games part.

Usage: scripted_opponent.py GAME-FILE LOG-FILE
Every line it reads and writes is appended to LOG-FILE ("< " read, "> " written).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import harness  # noqa: E402

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"


def game_in_uci(path):
    return [harness.uci_of(move, ply % 2 == 0)
            for ply, move in enumerate(harness.load_moves(path))]


def main(game_path, log_path):
    game = game_in_uci(game_path)
    played = []
    with open(log_path, "a", encoding="utf-8") as log:
        def say(line):
            log.write("> %s\n" % line)
            log.flush()
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

        for raw in sys.stdin:
            line = raw.strip()
            log.write("< %s\n" % line)
            log.flush()
            words = line.split()
            if not words:
                continue
            if words[0] == "uci":
                say("id name Scripted Opponent")
                say("id author the tests")
                say("uciok")
            elif words[0] == "isready":
                say("readyok")
            elif words[0] == "position":
                played = words[words.index("moves") + 1:] if "moves" in words else []
                setup = words[1:words.index("moves")] if "moves" in words else words[1:]
                if setup not in (["startpos"], ["fen"] + START_FEN.split()):
                    played = None
            elif words[0] == "go":
                ply = len(played) if played is not None else -1
                if played is not None and played == game[:ply] and ply < len(game):
                    say("info depth 1 score cp 0 time 1 nodes 1 pv %s" % game[ply])
                    say("bestmove %s" % game[ply])
                else:
                    say("info string the position is not the game's: %r" % (played,))
                    say("bestmove 0000")
            elif words[0] == "quit":
                break
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
