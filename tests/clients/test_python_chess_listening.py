#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""python-chess (from its source archive) against the program while the board thinks: quit()
returns at once with CLOSE at the board, where python-chess would otherwise kill the program
after its time-out; analyse() with a time limit on the human's turn returns within its limit.
The program is started only through the engine wrapper, which refuses to run it without the
test's own com1= line."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "blackbox"))
sys.path.insert(0, os.path.join(HERE, "..", "gui"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import desktop  # noqa: E402
import client_sources  # noqa: E402

chess = client_sources.import_python_chess()
import chess.engine  # noqa: E402

OPERA = harness.game_file("opera-1858.txt")
THINK_MS = 6000  # the board's thinking time per move
AT_ONCE = 1.0  # seconds: what "at once" may take, python-chess's own steps included
STATUS_WAIT = 5.0


class PythonChessWhileTheBoardThinks(harness.BlackBoxCase):
    def start(self):
        work = self.workdir()
        board = self.start_board(work, "--game", OPERA, "--think", str(THINK_MS),
                                 "--id", harness.BOARD_ID.decode(), ini=False)
        harness.write_ini(work, {1: board.slave_path})
        harness.check_port_mapped(work.path)
        engine = chess.engine.SimpleEngine.popen_uci(desktop.write_engine_wrapper(work),
                                                     cwd=work.path)
        self.addCleanup(engine.close)
        return work, board, engine

    def program_status(self, work):
        path = work.file("zephrantile.status")
        deadline = time.monotonic() + STATUS_WAIT
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        return harness.text_of_file(path).strip()

    def test_quit_during_a_long_think_returns_at_once_with_close_at_the_board(self):
        work, board, engine = self.start()
        position = chess.Board()
        engine.analysis(position)  # the board's turn: it thinks for THINK_MS
        board.wait_for_log("greeting done")
        time.sleep(1.0)
        started = time.monotonic()
        engine.quit()
        self.assertLess(time.monotonic() - started, AT_ONCE, "quit() did not return at once")
        board.wait_for_log("< CLOSE", timeout=2)
        self.assertEqual(self.program_status(work), "0")
        self.assertEqual(harness.text_of_file(work.file("zephrantile.err")), "")

    def test_analyse_with_a_time_limit_on_the_humans_turn_returns_within_it(self):
        work, board, engine = self.start()
        position = chess.Board()
        # The board plays White: its first move, after its think.
        played = engine.play(position, chess.engine.Limit(time=THINK_MS / 1000 + 5))
        self.assertEqual(played.move, chess.Move.from_uci("e2e4"))
        position.push(played.move)
        # Black to move: the human's turn, which the board will not answer.
        limit = 1.0
        started = time.monotonic()
        info = engine.analyse(position, chess.engine.Limit(time=limit))
        took = time.monotonic() - started
        self.assertLess(took, limit + 0.5, "analyse() overran its limit")
        self.assertGreaterEqual(took, limit - 0.05, "analyse() ended before its limit")
        self.assertIsInstance(info, dict)
        # The board's own next move still answers White's next go.
        position.push(chess.Move.from_uci("e7e5"))
        played = engine.play(position, chess.engine.Limit(time=THINK_MS / 1000 + 5))
        self.assertEqual(played.move, chess.Move.from_uci("g1f3"))
        engine.quit()
        board.wait_for_log("< CLOSE", timeout=2)
        self.assertEqual(self.program_status(work), "0")


if __name__ == "__main__":
    unittest.main()
