# SPDX-License-Identifier: GPL-3.0-or-later
"""What the client tests share: the boards and the engine wrapper set up in a scratch folder,
the board's search reports read from its log, and the checks every client game ends with (the
board closed, one program run, its exit status, its errors, its output's line ends, the session
log without stray notes).

The program is started only by the client, only through the wrapper of the GUI tests
(desktop.write_engine_wrapper), which refuses to run it without the test's own com1= line; the
wrapper keeps a copy of the program's output (record_output) so that a byte the client forgives
still counts.
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "gui"))
sys.path.insert(0, os.path.join(HERE, "..", "blackbox"))
import client_sources  # noqa: E402
import desktop  # noqa: E402
import harness  # noqa: E402

SESSION_LOG = "zephrantile.log"
STEP_TIMEOUT = 30.0
OPPONENT = os.path.join(HERE, "scripted_opponent.py")

# A search report in the board's log: "> Sendinfo CLOCK  DEPTH  SCORE  VARIATION", the line end
# (escaped) or ETB after it.
_REPORT = re.compile(r"Sendinfo .{5}\s+(?P<depth>\d+)\s+(?P<score>-?\d+)  (?P<pv>.*?)"
                     r"(?:\\r\\n|<ETB>|\\x17|\\E)?$")


def board_reports(board, white_first):
    """[(depth, score, [UCI moves], mates)] of every search report the board sent, in order, its
    variation in UCI as the program must relay it, `mates` when the variation ends in the
    board's mate ("++"). `white_first`: whether the board plays White (its reports' variations
    start with its own move)."""
    reports = []
    for _, direction, text in board.log_records():
        match = _REPORT.match(text) if direction == ">" else None
        if match:
            moves, white = [], white_first
            for word in match.group("pv").split():
                moves.append(harness.uci_of(word, white))
                white = not white
            words = match.group("pv").split()
            reports.append((int(match.group("depth")), int(match.group("score")), moves,
                            bool(words) and words[-1].endswith("++")))
    return reports


class ClientSetup:
    """A scratch folder with zephrantile.ini (COM1 on `link`, a session log), the refusing engine
    wrapper that records the program's output, and boards started on demand on that link."""

    def __init__(self, case, board_id):
        self.case = case
        self.board_id = board_id
        self.work = case.workdir()
        self.link = self.work.file("board-port")
        harness.write_ini(self.work, {1: self.link}, ["log=" + SESSION_LOG])
        self.engine = desktop.write_engine_wrapper(self.work, self.link, record_output=True)
        self.boards = []

    def start_board(self, game, side, *args):
        """boardsim playing `side` of the game file `game` on the link (after any board before
        it has ended); returns it."""
        index = len(self.boards) + 1
        board = self.case.start_board(self.work, "--game", harness.game_file(game), "--side",
                                      side, "--link", self.link, "--id", self.board_id, *args,
                                      ini=False, log_name="boardsim-%d.log" % index)
        self.boards.append(board)
        harness.check_port_mapped(self.work.path)
        return board

    def opponent(self, game):
        """WORK/opponent: the scripted opponent playing the other side of `game`; its dialogue
        goes to WORK/opponent.log."""
        path = self.work.file("opponent")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexec %s %s %s %s\n" % (
                sys.executable, OPPONENT, harness.game_file(game), self.work.file("opponent.log")))
        os.chmod(path, 0o755)
        return path

    def output(self):
        """Every byte the program wrote to the client."""
        try:
            return self.work.read("zephrantile.out")
        except OSError:
            return b""

    def context(self, lines=25):
        """The end of each log, for a failure's message."""
        def tail(path):
            return "\n".join(harness.text_of_file(path).splitlines()[-lines:])
        parts = ["the program's errors:\n" + harness.text_of_file(self.work.file("zephrantile.err")),
                 "session log (last lines):\n" + tail(self.work.file(SESSION_LOG))]
        parts += ["board %d log (last lines):\n%s" % (i + 1, tail(b.log_path))
                  for i, b in enumerate(self.boards)]
        return "\n" + "\n".join(parts)

    def check_program_ended_well(self, games, closes_per_board):
        """After the client has quit: every board saw its CLOSEs and ended with status 0, one run
        of the program played all `games`, ended with status 0, wrote nothing to its standard
        error, ended every line to the client in LF alone, and told the client no "info string"
        but the board's identification, once per game."""
        case = self.case
        for index, board in enumerate(self.boards):
            case.assertEqual(board.wait(STEP_TIMEOUT), 0,
                             "board %d did not end well%s" % (index + 1, self.context()))
            case.assertEqual(board.received().count("CLOSE"), closes_per_board,
                             "board %d: CLOSE count%s" % (index + 1, self.context()))
        status_path = self.work.file("zephrantile.status")
        harness.wait_until(lambda: os.path.exists(status_path), "the program's exit status",
                           STEP_TIMEOUT)
        case.assertEqual(harness.text_of_file(status_path).strip(), "0", self.context())
        case.assertEqual(harness.text_of_file(self.work.file("zephrantile.err")), "",
                         "the program wrote to its standard error")
        case.assertEqual(harness.session_log_starts(self.work.file(SESSION_LOG)), 1,
                         "one program run for all the games" + self.context())
        output = self.output()
        case.assertIn(b"bestmove ", output, "the copy of the program's output is empty")
        case.assertEqual([line for line in output.split(b"\n") if line.endswith(b"\r")], [],
                         "lines to the client must end in LF alone")
        stray, identifications = harness.stray_info_strings(self.work.file(SESSION_LOG),
                                                            self.board_id)
        case.assertEqual(stray, [], "info string lines to the client in normal games")
        case.assertEqual(identifications, games, "one greeting per game" + self.context())

    def bestmoves(self):
        """The moves of the program's bestmove lines, in order."""
        return [line.split()[1].decode() for line in self.output().split(b"\n")
                if line.startswith(b"bestmove ") and len(line.split()) > 1]


def run_client(case, setup, argv, timeout, name):
    """Runs a match runner in the scratch folder to its end; returns its output (standard
    output and error together, as text). A run past `timeout` is killed and fails the test."""
    out_path = setup.work.file(name + ".out")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(argv, cwd=setup.work.path, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            case.fail("%s did not end within %.0f s; it said:\n%s%s" % (
                name, timeout, harness.text_of_file(out_path), setup.context()))
    text = harness.text_of_file(out_path)
    case.assertEqual(proc.returncode, 0, "%s ended with status %d; it said:\n%s%s" % (
        name, proc.returncode, text, setup.context()))
    return text


def check_match_games(case, pgn_path, game, rounds, board_name, reason):
    """The match runner's PGN: `rounds` games, each the whole game file with the board White
    and recorded 1-0 with `reason` (the runner's words for a mate) in its last comment, each of
    the board's moves with the score and depth of its thinking in its comment. Read
    with python-chess's PGN reader (from its source archive)."""
    client_sources.import_python_chess()
    import chess.pgn
    wanted = [harness.uci_of(move, ply % 2 == 0)
              for ply, move in enumerate(harness.load_moves(game))]
    games = []
    with open(pgn_path, encoding="utf-8") as f:
        while True:
            record = chess.pgn.read_game(f)
            if record is None:
                break
            games.append(record)
    case.assertEqual(len(games), rounds, harness.text_of_file(pgn_path))
    for index, record in enumerate(games):
        what = "game %d of the PGN" % (index + 1)
        case.assertEqual(record.errors, [], what)
        case.assertEqual(record.headers["White"], board_name, what)
        case.assertEqual(record.headers["Result"], "1-0", what)
        case.assertEqual([move.uci() for move in record.mainline_moves()], wanted, what)
        case.assertTrue(record.end().board().is_checkmate(), what)
        case.assertIn(reason, record.end().comment, what + ": the last move's comment")
        # The board's thinking reached the runner: each of its moves carries a score (in pawns,
        # or a mate "+M1") and a depth ("+0.22/3 0.010s") from its info lines.
        for ply, node in enumerate(record.mainline()):
            if ply % 2 == 0:
                case.assertRegex(node.comment, r"^(?:[+-]\d+\.\d\d|[+-]?M\d+)/\d+ ",
                                 "%s, ply %d: the comment of the board's move" % (what, ply + 1))
    return games
