#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Two whole games through python-chess 1.11.2's chess.engine, as an analysis script or a bot
would use the program: one SimpleEngine.popen_uci on the refusing wrapper, play() with a clock
for every move of the board, the board White in the first game and Black in the second, then
quit().

boardsim plays each game on a pseudo-terminal linked to the one path of the test's
zephrantile.ini: the first board ends with the CLOSE after its mate, and a fresh board on the
same path plays the second game, which the program opens and greets on its own at the next go.

Checked: every PlayResult.move is the board's move, each game ends in the board's mate on
python-chess's own board; every info line python-chess parsed carries the depth, the score (or
a mate, for a variation ending in the board's mate) and the variation of one of the board's
search reports (in order), a time in seconds and the
node count 1, and PlayResult.info is the last of them; quit() returns within a few seconds, the
program ends with status 0 after its one run, both boards saw CLOSE; nothing is logged at
warning level or above by python-chess's chess.engine logger; and every line that reached
python-chess ended in LF alone (python-chess itself forgives a CR before the LF).
"""

import logging
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_games  # noqa: E402
import client_sources  # noqa: E402
import desktop  # noqa: E402
import harness  # noqa: E402

BOARD_ID = "Python Chess Test Board"
# (game file, the board's side): the board mates in both, as White and as Black.
GAMES = (("short-castles-back-rank.txt", "white"),
         ("long-castles-underpromotion.txt", "black"))
# quit() of a program that answers at once returns at once; python-chess itself gives up after
# 10 s and kills the process, so the board would get no CLOSE.
QUIT_PROMPT = 3.0
CLOCK = 300.0  # seconds on each side's clock: play() then waits without a limit


class Recorder(logging.Handler):
    """Keeps every record of the chess.engine logger."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def received(self, start=0):
        """The lines python-chess read from the engine since record `start` (its debug records
        ">> LINE"), after its own line-end handling."""
        lines = []
        for record in self.records[start:]:
            message = record.getMessage()
            if ": >> " in message:
                lines.append(message.split(": >> ", 1)[1])
        return lines

    def complaints(self):
        return ["%s %s" % (r.levelname, r.getMessage()) for r in self.records
                if r.levelno >= logging.WARNING]


def record_engine_log(case):
    """A Recorder on the chess.engine logger at debug level for the rest of the test `case`."""
    recorder = Recorder()
    logger = logging.getLogger("chess.engine")
    case.addCleanup(logger.setLevel, logger.level)
    logger.setLevel(logging.DEBUG)
    logger.addHandler(recorder)
    case.addCleanup(logger.removeHandler, recorder)
    return recorder


class PythonChessGamesTest(harness.BlackBoxCase):
    def setUp(self):
        self.chess = client_sources.import_python_chess()
        self.recorder = record_engine_log(self)

    def relays(self, info, report):
        """Whether a parsed info carries the board's report: its depth, its variation, and its
        score in centipawns, or a mate for the board when the variation ends in its mate."""
        depth, score, moves, mates = report
        relative = info["score"].relative
        score_matches = relative == self.chess.engine.Cp(score) or (
            mates and relative.is_mate() and relative.mate() > 0)
        return (info["depth"] == depth and score_matches and
                [move.uci() for move in info["pv"]] == moves)

    def check_infos(self, what, infos, result, reports, go_seconds):
        """Each parsed info line against the board's reports not matched yet (consumed in
        order: the program holds some back); PlayResult.info against the last one."""
        self.assertTrue(infos, "%s: no info line" % what)
        last_time = 0.0
        for info in infos:
            self.assertEqual(set(info), {"depth", "score", "time", "nodes", "pv"},
                             "%s: %r" % (what, info))
            while reports and not self.relays(info, reports[0]):
                reports.pop(0)
            self.assertTrue(reports, "%s: info %r is none of the board's reports" % (what, info))
            reports.pop(0)
            self.assertEqual(info["nodes"], 1, what)
            self.assertGreaterEqual(info["time"], last_time, what)
            # Milliseconds since the program read the go: within the go as the test timed it,
            # but for the two clocks' rounding.
            self.assertLessEqual(info["time"], go_seconds + 0.05, what)
            last_time = info["time"]
        # The greeting of a new game's board comes within its first go, as an "info string".
        merged = dict(result.info)
        self.assertEqual(merged.pop("string", BOARD_ID), BOARD_ID, what)
        self.assertEqual(merged, infos[-1], what)

    def test_two_games_then_quit(self):
        chess = self.chess
        started = time.monotonic()
        setup = client_games.ClientSetup(self, BOARD_ID)
        setup.start_board(*GAMES[0])
        engine = chess.engine.SimpleEngine.popen_uci(setup.engine)
        self.addCleanup(engine.close)
        self.assertEqual(engine.id.get("name"), "Zephrantile V1.1")

        board_moves = 0
        for index, (name, side) in enumerate(GAMES):
            if index > 0:
                setup.start_board(name, side)
            board = setup.boards[-1]
            position = chess.Board()
            for move, uci, white, by_board in desktop.game_plies(name, side):
                if by_board:
                    what = "game %d, %s's %s" % (index + 1, side, move)
                    mark = len(self.recorder.records)
                    before = position.copy()
                    go_started = time.monotonic()
                    result = engine.play(position, chess.engine.Limit(
                        white_clock=CLOCK, black_clock=CLOCK), game=index,
                        info=chess.engine.INFO_ALL)
                    go_seconds = time.monotonic() - go_started
                    self.assertEqual(result.move, chess.Move.from_uci(uci),
                                     what + setup.context())
                    lines = [line[len("info "):] for line in self.recorder.received(mark)
                             if line.startswith("info ") and not line.startswith("info string")]
                    infos = [chess.engine._parse_uci_info(line, before) for line in lines]
                    # The reports of this move, read after its bestmove.
                    reports = [r for r in client_games.board_reports(board, side == "white")
                               if r[2][:1] == [uci]]
                    self.check_infos(what, infos, result, reports, go_seconds)
                    board_moves += 1
                position.push_uci(uci)
            self.assertTrue(position.is_checkmate(), "game %d: no mate" % (index + 1))
            self.assertEqual(board.wait(client_games.STEP_TIMEOUT), 0,
                             "board %d did not end well%s" % (index + 1, setup.context()))

        quit_started = time.monotonic()
        engine.quit()
        quit_seconds = time.monotonic() - quit_started
        self.assertLess(quit_seconds, QUIT_PROMPT, "quit() took %.1f s" % quit_seconds)
        setup.check_program_ended_well(games=len(GAMES), closes_per_board=1)
        self.assertEqual(self.recorder.complaints(), [])
        print("\npython-chess: %d board moves in two games, %.1f s in all, quit() %.2f s" % (
            board_moves, time.monotonic() - started, quit_seconds), file=sys.stderr)


if __name__ == "__main__":
    harness.main()
