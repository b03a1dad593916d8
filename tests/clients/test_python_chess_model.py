#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The cases where the GUI's game and the board's part, seen from python-chess 1.11.2's
chess.engine, as a script would meet them: one SimpleEngine.popen_uci on the refusing wrapper,
one scripted board on a pseudo-terminal.

1. A move entered differently on the board: the board's answer does not fit python-chess's
   board; it is held, and play() returns the board's next move, once the player has put the
   board right.
2. A play() on the turn of the side the board does not play, while the board thinks about its
   own move: its search reports carry no score and no variation for the side to move; the
   board's move comes back as the null move and answers the next play() of its colour.
3. A new game in python-chess only: the board's late move of the old game is held; the board's
   "New game" report ends its session and the new session's move answers the same play().
4. A mate by the board: its search report with the mating variation is parsed as a mate score.
5. A play() in a stalemate and in a checkmate: no move, at once, without the board.

Checked: every PlayResult as said; nothing logged at warning level or above by python-chess's
chess.engine logger (an illegal move or a variation it cannot parse would be); quit() returns at
once and the program ends with status 0; the board saw CLOSE after each of its sessions.
"""

import logging
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "blackbox"))
sys.path.insert(0, os.path.join(HERE, "..", "gui"))
import client_sources  # noqa: E402
import desktop  # noqa: E402
import harness  # noqa: E402

CLOCK = 300.0  # seconds on each side's clock: play() then waits without a limit
STEP = 20.0    # the longest any one play() may take here


def report(depth, score, pv):
    """A search report as a script's sendline argument."""
    return harness.sendinfo(depth, score, pv).decode("latin-1").rstrip("\r\n")


BOARD_SCRIPT = "\n".join([
    "greet",
    # 1. The GUI has 1.e4 d5 2.e5; on the board the player made 2.exd5.
    "sendline d7-d5 00:02",
    "sendline Qd8xd5 00:04",
    "wait-file fixed",
    "sendline Bc8-f5 00:06",
    # 2. Asked on White's turn, the board thinks about Black's next move.
    "sendline " + report(4, 35, "e7-e6 Nb1-c3 Nb8-d7"),
    "sendline " + report(5, 20, "e7-e6 Nb1-c3 Nb8-d7 Bf1-d3"),
    "sendline e7-e6 00:08",
    # 3. Its old game's move after a new game in python-chess only, then its own new game. The
    # board plays it once the kept move has answered (what the board sent before the kept move
    # is given is read first).
    "wait-file kept-given",
    "sendline Bf8-c5 00:10",
    "wait-file new-game",
    "sendline New game",
    "expect CLOSE",
    "greet",
    "sendline e7-e5 00:02",
    # 4. A mate in the next game.
    "sendline " + report(3, 9999, "Qd8-h4++"),
    "sendline Qd8-h4++ 00:04",
    "expect CLOSE",
])


class Recorder(logging.Handler):
    """Keeps every record of the chess.engine logger."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []
        self.guard = threading.Lock()

    def emit(self, record):
        with self.guard:
            self.records.append(record)

    def messages(self):
        with self.guard:
            return [record.getMessage() for record in self.records]

    def complaints(self):
        with self.guard:
            return ["%s %s" % (r.levelname, r.getMessage()) for r in self.records
                    if r.levelno >= logging.WARNING]


class PythonChessModelTest(harness.BlackBoxCase):
    def setUp(self):
        self.chess = client_sources.import_python_chess()
        self.recorder = Recorder()
        logger = logging.getLogger("chess.engine")
        old_level = logger.level
        logger.setLevel(logging.DEBUG)
        logger.addHandler(self.recorder)
        self.addCleanup(logger.removeHandler, self.recorder)
        self.addCleanup(logger.setLevel, old_level)

    def when_received(self, text, path):
        """Creates `path` (the player's act on the board) once python-chess has read a line
        from the program that contains `text`."""
        def watch():
            deadline = time.monotonic() + STEP
            while time.monotonic() < deadline:
                if any(">> " in m and text in m for m in self.recorder.messages()):
                    open(path, "w").close()
                    return
                time.sleep(0.05)
        thread = threading.Thread(target=watch, daemon=True)
        thread.start()
        return thread

    def received_since(self, start, prefix):
        return [m.split(">> ", 1)[1] for m in self.recorder.messages()[start:]
                if ">> " in m and m.split(">> ", 1)[1].startswith(prefix)]

    def test_the_cases_where_the_games_part_raise_and_log_nothing(self):
        chess = self.chess
        engine_module = chess.engine
        work = self.workdir()
        board = self.start_script_board(work, BOARD_SCRIPT, ini=False)
        harness.write_ini(work, {1: board.slave_path}, ["log=zephrantile.log"])
        wrapper = desktop.write_engine_wrapper(work)
        limit = engine_module.Limit(white_clock=CLOCK, black_clock=CLOCK)
        engine = engine_module.SimpleEngine.popen_uci(wrapper, timeout=STEP)
        try:
            # 1. The mis-entry: held, then the board's corrected move.
            game = chess.Board()
            game.push_uci("e2e4")
            self.assertEqual(engine.play(game, limit).move, chess.Move.from_uci("d7d5"))
            game.push_uci("d7d5")
            game.push_uci("e4e5")
            start = len(self.recorder.messages())
            watcher = self.when_received("does not fit the GUI's game", work.file("fixed"))
            result = engine.play(game, limit, info=engine_module.INFO_ALL)
            watcher.join()
            self.assertEqual(result.move, chess.Move.from_uci("c8f5"))
            held = self.received_since(start, "info string ")
            self.assertEqual(len(held), 1, held)
            self.assertIn("the GUI has e4e5, on the board it was most likely e4xd5", held[0])
            game.push(result.move)

            # 2. Asked on White's turn: the board's search is Black's; its move is kept.
            start = len(self.recorder.messages())
            result = engine.play(game, limit, info=engine_module.INFO_ALL)
            self.assertEqual(result.move, chess.Move.null())
            infos = [line for line in self.received_since(start, "info ")
                     if not line.startswith("info string")]
            self.assertEqual(len(infos), 2, infos)
            for line in infos:
                self.assertNotIn(" score ", line)
                self.assertNotIn(" pv ", line)
            self.assertNotIn("score", result.info)
            self.assertNotIn("pv", result.info)
            game.push_uci("g1f3")
            self.assertEqual(engine.play(game, limit).move, chess.Move.from_uci("e7e6"))
            open(work.file("kept-given"), "w").close()

            # 3. A new game in python-chess only.
            game = chess.Board()
            game.push_uci("e2e4")
            start = len(self.recorder.messages())
            watcher = self.when_received("does not fit the GUI's game", work.file("new-game"))
            result = engine.play(game, limit, game="second")
            watcher.join()
            self.assertEqual(result.move, chess.Move.from_uci("e7e5"))
            notes = self.received_since(start, "info string ")
            self.assertEqual(len(notes), 3, notes)
            self.assertTrue(notes[0].startswith("info string The GUI's game went back"), notes)
            self.assertTrue(notes[1].startswith("info string The board's move Bf8-c5"), notes)

            # 4. The board mates: its report becomes a mate score for the side to move.
            game = chess.Board()
            for move in ("f2f3", "e7e5", "g2g4"):
                game.push_uci(move)
            result = engine.play(game, limit, info=engine_module.INFO_ALL, game="third")
            self.assertEqual(result.move, chess.Move.from_uci("d8h4"))
            self.assertEqual(result.info["score"].relative, engine_module.Mate(1))
            self.assertEqual(result.info["pv"], [chess.Move.from_uci("d8h4")])
            game.push(result.move)
            self.assertTrue(game.is_checkmate())

            # 5. No legal move: no move, at once, and the board's port stays closed.
            for fen in ("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", game.fen()):
                began = time.monotonic()
                result = engine.play(chess.Board(fen), limit)
                self.assertIsNone(result.move, fen)
                self.assertLess(time.monotonic() - began, STEP, fen)
        finally:
            began = time.monotonic()
            engine.quit()
            quit_seconds = time.monotonic() - began
        self.assertLess(quit_seconds, 5.0)
        self.assertEqual(board.wait(), 0, board.log_text())
        self.assertEqual(board.received(), ["ENGLISH", "OPEN", "SENDINFO ON", "CLOSE"] * 2)
        harness.wait_until(lambda: os.path.exists(work.file("zephrantile.status")),
                           "the wrapper's exit status")
        self.assertEqual(harness.text_of_file(work.file("zephrantile.status")).strip(), "0")
        self.assertEqual(self.recorder.complaints(), [])


if __name__ == "__main__":
    harness.main()
