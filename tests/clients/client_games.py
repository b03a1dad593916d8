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


def write_opponent(work, game):
    """WORK/opponent: the scripted opponent playing the other side of `game`; its dialogue goes
    to WORK/opponent.log."""
    path = work.file("opponent")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec %s %s %s %s\n" % (
            sys.executable, OPPONENT, harness.game_file(game), work.file("opponent.log")))
    os.chmod(path, 0o755)
    return path


def check_boards_ended(case, boards, closes_per_board, context):
    """Every board saw `closes_per_board` CLOSEs and ended with status 0; `context` gives what
    a failure message adds."""
    for index, board in enumerate(boards):
        case.assertEqual(board.wait(STEP_TIMEOUT), 0,
                         "board %d did not end well%s" % (index + 1, context()))
        case.assertEqual(board.received().count("CLOSE"), closes_per_board,
                         "board %d: CLOSE count%s" % (index + 1, context()))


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
        return write_opponent(self.work, game)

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
        check_boards_ended(case, self.boards, closes_per_board, self.context)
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


class OptionSetup:
    """A client that starts the program itself, directly, and gives it the board's port only
    through the Port option: HOME and XDG_CONFIG_HOME in scratch folders, the user's settings
    file there holding no port of a board, only the port table line com1=<a path that does not
    exist> (the program opens its port at start-up, before any option can come: without the
    line that would be COM1's default device, the system console here) and the session log; the
    program's working directory an empty scratch folder, its standard error in
    WORK/zephrantile.err. `env` is the environment to start the client (and so the program)
    with; `check_settings()` must pass before it starts."""

    def __init__(self, case, board_id):
        self.case = case
        self.board_id = board_id
        self.work = case.workdir()
        home = self.work.file("home")
        self.cwd = self.work.file("cwd")
        os.makedirs(home)
        os.makedirs(self.cwd)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        self.no_port = self.work.file("no-such-port")
        self.log_path = self.work.file(SESSION_LOG)
        self.settings = desktop.write_user_settings(self.env, {1: self.no_port},
                                                    ["log=" + self.log_path])
        self.err_path = self.work.file("zephrantile.err")
        self.boards = []

    def check_settings(self):
        """The guard: the program started now would read only the test's own settings."""
        desktop.check_own_settings(self.env, [self.cwd], self.no_port)

    def port_value(self, link):
        """The Port option's value for a board on `link`, checked to lead to no real serial
        device."""
        harness.check_port_mapped(self.cwd, [link])
        return link

    def start_board(self, game, side, link_name, *args):
        """boardsim playing `side` of `game` on WORK/`link_name`; returns it."""
        index = len(self.boards) + 1
        board = self.case.start_board(self.work, "--game", harness.game_file(game), "--side",
                                      side, "--link", self.work.file(link_name), "--id",
                                      self.board_id, *args, ini=False,
                                      log_name="boardsim-%d.log" % index)
        self.boards.append(board)
        return board

    def context(self, lines=25):
        def tail(path):
            return "\n".join(harness.text_of_file(path).splitlines()[-lines:])
        parts = ["the program's errors:\n" + harness.text_of_file(self.err_path),
                 "session log (last lines):\n" + tail(self.log_path)]
        parts += ["board %d log (last lines):\n%s" % (i + 1, tail(b.log_path))
                  for i, b in enumerate(self.boards)]
        return "\n" + "\n".join(parts)

    def notes(self):
        return harness.session_log_texts(self.log_path, "note")

    def check_program_ended_well(self, games, closes_per_board, links, baud, stderr=True):
        """After the client has quit: each board saw its CLOSEs and ended with status 0; one run
        of the program, which read the test's settings file, failed to open the start-up port
        (one line on standard error naming it, when the client let the test have it: `stderr`),
        opened the port of the option, on each of `links` in turn, at `baud`, said no "info
        string" but the board's identification, once per game, and ended with status 0."""
        case = self.case
        check_boards_ended(case, self.boards, closes_per_board, self.context)
        harness.wait_until(lambda: any(n.startswith("exit with status") for n in self.notes()),
                           "the program's end in its session log", STEP_TIMEOUT)
        notes = self.notes()
        case.assertIn("exit with status 0", notes, self.context())
        case.assertEqual(harness.session_log_starts(self.log_path), 1,
                         "one program run for all the games" + self.context())
        case.assertTrue(any(desktop.settings_file_named(note, self.settings) for note in notes),
                        "the session log does not name the settings file read" + self.context())
        if stderr:
            errors = harness.text_of_file(self.err_path).splitlines()
            case.assertEqual(len(errors), 1, "standard error: %r" % errors)
            case.assertIn(self.no_port, errors[0], "the start-up port's reason on standard error")
        failed = [note for note in notes if note.startswith("the port cannot be opened: ")]
        case.assertEqual(len(failed), 1, "the start-up open failed once" + self.context())
        case.assertIn(self.no_port, failed[0])
        # The start-up open, on COM1 of the port table, then each port of the option.
        opened = [note for note in notes if note.startswith("opening ")]
        case.assertTrue(opened and opened[0].startswith("opening the port with COM1:"),
                        "the start-up open: %r%s" % (opened[:1], self.context()))
        option_opens = opened[1:]
        case.assertEqual([note.split()[1] for note in option_opens], list(links),
                         "the ports opened after the start-up one" + self.context())
        for note in option_opens:
            case.assertRegex(note, r" with %s\b" % baud, "the option's speed")
        stray, identifications = harness.stray_info_strings(self.log_path, self.board_id)
        case.assertEqual(stray, [], "info string lines to the client in normal games")
        case.assertEqual(identifications, games, "one greeting per game" + self.context())


def run_client(case, setup, argv, timeout, name, env=None):
    """Runs a match runner in the scratch folder to its end (under `env`, by default the test's
    own); returns its output (standard output and error together, as text). A run past
    `timeout` is killed and fails the test."""
    out_path = setup.work.file(name + ".out")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(argv, cwd=setup.work.path, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, env=env)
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
