#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The chess model's move tree against stockfish's: perft counts (the leaves of the legal move
tree a few plies deep) from chess_perft, the model's own counter, and from stockfish's
"go perft", on the well-known test positions and on positions from random legal games.

Every count is stockfish's to give, none is written here. When two counts differ, the test
counts each first move apart on both sides and names the moves whose counts differ, the place
to start looking.
"""

import os
import select
import subprocess
import time
import unittest

PERFT_BIN = os.environ.get("CHESS_PERFT_BIN", "")
STOCKFISH = os.environ.get("STOCKFISH_BIN", "/usr/games/stockfish")
READ_TIMEOUT = 60.0

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
POSITION_4 = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1"

# The standard perft table's positions, each to a depth that both programs count in about a
# second or less here.
STANDARD = [
    ("start position", START, 5),
    ("Kiwipete", KIWIPETE, 4),
    ("position 3: rook and pawns, checks along ranks, en passant pins",
     "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 5),
    ("position 4: promotions and castling rights", POSITION_4, 4),
    ("position 4 mirrored, Black to move",
     "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 4),
    ("position 5: promotion by capture with check",
     "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 4),
    ("position 6: a quiet middle game",
     "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 4),
    ("fifteen queens: 210 moves, near the most one side can have",
     "Q2Q2rk/1Q3Qpp/4Q1Q1/1KQ4Q/Q4Q2/7Q/1Q6/2QQ2Q1 w - - 0 1", 3),
]

# Random games: (seed, games, plies, start). Long games from the initial position reach
# endings and promotions; games from Kiwipete and position 4 start among castlings, en passant
# and promotions.
RANDOM_GAMES = [
    (20251218, 4, 120, None),
    (7, 4, 25, KIWIPETE),
    (11, 4, 25, POSITION_4),
]
RANDOM_DEPTH = 3


class Stockfish:
    """stockfish as a UCI process, asked for one perft at a time."""

    def __init__(self):
        self.process = subprocess.Popen([STOCKFISH], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.buffer = b""
        self.send("uci")
        self.read_until(lambda line: line == "uciok")

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def read_line(self):
        deadline = time.monotonic() + READ_TIMEOUT
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                raise AssertionError("stockfish wrote nothing for %.0f s" % READ_TIMEOUT)
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError("stockfish ended")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode().strip()

    def read_until(self, last):
        lines = []
        while True:
            line = self.read_line()
            lines.append(line)
            if last(line):
                return lines

    def divide(self, fen, depth):
        """The count under each first move, and the total."""
        self.send("position fen " + fen)
        self.send("go perft %d" % depth)
        lines = self.read_until(lambda line: line.startswith("Nodes searched:"))
        moves = {}
        for line in lines:
            move, colon, count = line.partition(": ")
            if colon and move != "Nodes searched" and count.isdigit():
                moves[move] = int(count)
        return moves, int(lines[-1].split(":")[1])

    def close(self):
        self.send("quit")
        self.process.communicate(timeout=10)


def model_counts(fens, depth):
    """chess_perft's counts for many FENs in one run; a FEN it refuses gives its reason."""
    result = subprocess.run([PERFT_BIN, "count", str(depth)], input="\n".join(fens) + "\n",
                            capture_output=True, text=True, timeout=300, check=True)
    return result.stdout.split("\n")[:len(fens)]


def model_divide(fen, depth):
    result = subprocess.run([PERFT_BIN, "divide", str(depth), fen], capture_output=True,
                            text=True, timeout=300, check=True)
    moves = {}
    for line in result.stdout.splitlines():
        move, _, count = line.partition(": ")
        if move != "total":
            moves[move] = int(count)
    return moves


def random_game_positions():
    fens = []
    for seed, games, plies, start in RANDOM_GAMES:
        args = [PERFT_BIN, "games", str(seed), str(games), str(plies)] + ([start] if start else [])
        result = subprocess.run(args, capture_output=True, text=True, timeout=60, check=True)
        fens += result.stdout.splitlines()
    return fens


class PerftTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PERFT_BIN or not os.access(PERFT_BIN, os.X_OK):
            raise AssertionError("CHESS_PERFT_BIN names no program: %r" % PERFT_BIN)
        if not os.access(STOCKFISH, os.X_OK):
            raise AssertionError("%s is missing: scripts/install-deps.sh installs the Debian "
                                 "package stockfish" % STOCKFISH)
        cls.stockfish = Stockfish()

    @classmethod
    def tearDownClass(cls):
        cls.stockfish.close()

    def compare(self, fens, depth):
        """Compares every count; the failure names, for each position that differs, the first
        moves whose counts differ."""
        started = time.monotonic()
        ours = model_counts(fens, depth)
        model_seconds = time.monotonic() - started
        started = time.monotonic()
        faults = []
        for fen, count in zip(fens, ours):
            moves, total = self.stockfish.divide(fen, depth)
            if count != str(total):
                mine = model_divide(fen, depth)
                differing = sorted(move for move in set(moves) | set(mine)
                                   if moves.get(move) != mine.get(move))
                faults.append("%s: stockfish %d, model %s; moves that differ (stockfish, model): "
                              "%s" % (fen, total, count, ", ".join(
                                  "%s (%s, %s)" % (move, moves.get(move), mine.get(move))
                                  for move in differing)))
        stockfish_seconds = time.monotonic() - started
        self.assertEqual(faults, [])
        return model_seconds, stockfish_seconds

    def test_standard_positions(self):
        for name, fen, depth in STANDARD:
            with self.subTest(name=name, depth=depth):
                model_seconds, stockfish_seconds = self.compare([fen], depth)
                print("perft %s, depth %d: model %.2f s, stockfish %.2f s"
                      % (name, depth, model_seconds, stockfish_seconds))

    def test_positions_from_random_games(self):
        fens = random_game_positions()
        self.assertGreaterEqual(len(fens), 300)
        # The sample must hold the moves that are easiest to get wrong: positions with an en
        # passant capture (the model writes the square only then), with castling rights, and
        # with a pawn about to promote.
        self.assertTrue(any(fen.split()[3] != "-" for fen in fens), "no en passant")
        self.assertTrue(any(fen.split()[2] != "-" for fen in fens), "no castling rights")
        self.assertTrue(any("P" in fen.split("/")[1] or "p" in fen.split("/")[6] for fen in fens),
                        "no pawn about to promote")
        model_seconds, stockfish_seconds = self.compare(fens, RANDOM_DEPTH)
        print("perft of %d positions from random games, depth %d: model %.2f s, stockfish %.2f s"
              % (len(fens), RANDOM_DEPTH, model_seconds, stockfish_seconds))


if __name__ == "__main__":
    unittest.main()
