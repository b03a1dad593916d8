#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Whole games through polyglot, a real UCI client that keeps its own board and checks every
move it is given. The test speaks the xboard protocol to polyglot; polyglot runs the program as
its UCI engine; boardsim plays the board's side of a game file on the program's serial line.

Every game file is played twice, the board taking White once and Black once, so that each move
of the game comes from the board in one of the runs and goes through the program's translation
of the board's notation. Each run checks the exact "bestmove" text of every move (from
polyglot's log), polyglot's "move" lines, that polyglot took every move as legal and saw the
final mate, that the program ended with status 0, and that "CLOSE" reached the board. With
"post" on, it also checks the board's thinking: the program's "info" lines carry the board's
variations in UCI moves (the game's next moves, coloured by polyglot's position commands), and
polyglot passes every one of them on to its xboard side, move for move.

polyglot has no time-outs of its own; every step here has one.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

POLYGLOT = os.environ.get("POLYGLOT_BIN", "/usr/games/polyglot")
STEP_TIMEOUT = 15.0

# Both games end in a mate by a capture; between them and their two sides the board plays every
# notation the program has to translate (see GameFilesTest).
SHORT_CASTLES = "short-castles-back-rank.txt"
LONG_CASTLES = "long-castles-underpromotion.txt"
GAMES = (SHORT_CASTLES, LONG_CASTLES)

# How polyglot turns a move down: "Illegal move: ..." for the GUI's, "resign (illegal engine
# move by ...)" for the engine's.
REFUSAL = re.compile(r"(?i)illegal|resign")
# The thinking polyglot passes to its xboard side: depth, score, time, nodes, variation (in
# xboard's short notation).
THINKING = re.compile(r"(?P<depth>\d+) [+-]?\d+ \d+ \d+ (?P<pv>.*)")
# A move in short notation: its to-square and promotion piece, or castling.
SHORT_MOVE = re.compile(r"(?P<castling>O-O-O|O-O)[+#]?"
                        r"|[KQRBN]?[a-h]?[1-8]?x?(?P<to>[a-h][1-8])(?:=(?P<promotion>[QRBN]))?[+#]?")


def short_move_is(short, uci):
    """Whether xboard's short notation `short` can be the UCI move `uci`: same to-square and
    promotion piece, or the same castling."""
    match = SHORT_MOVE.fullmatch(short)
    if not match:
        return False
    if match.group("castling"):
        side = "c" if match.group("castling") == "O-O-O" else "g"
        return uci[0] == "e" and uci[2] == side and uci[1] == uci[3] and uci[1] in "18"
    return (match.group("to") == uci[2:4]
            and (match.group("promotion") or "").lower() == uci[4:])


class GameFilesTest(unittest.TestCase):
    """The games must keep covering the board's notation, or the runs below prove less than
    they seem to. Every move is the board's in one of the two runs of its game."""

    def test_games_cover_the_notation(self):
        played = []  # (move, white)
        for name in GAMES:
            moves = harness.load_moves(name)
            self.assertTrue(moves[-1].endswith("++"), "%s does not end in a mate" % name)
            played += [(move, ply % 2 == 0) for ply, move in enumerate(moves)]
        wanted = {
            "piece move": lambda m, w: re.match(r"[KQRBN][a-h][1-8]-", m),
            "capture": lambda m, w: "x" in m,
            "check": lambda m, w: m.endswith("+") and not m.endswith("++"),
            "mate": lambda m, w: m.endswith("++"),
            "en passant /ep": lambda m, w: m.endswith("/ep"),
            "en passant /EP": lambda m, w: m.endswith("/EP"),
            "promotion with check": lambda m, w: re.search(r"/[QRBN]\+$", m),
            "promotion without check": lambda m, w: re.search(r"/[QRBN]$", m),
            "underpromotion": lambda m, w: re.search(r"/[RBN]", m),
            "White O-O": lambda m, w: w and m == "O-O",
            "White O-O-O": lambda m, w: w and m == "O-O-O",
            "Black O-O": lambda m, w: not w and m == "O-O",
            "Black O-O-O": lambda m, w: not w and m == "O-O-O",
        }
        missing = [what for what, test in wanted.items()
                   if not any(test(move, white) for move, white in played)]
        self.assertEqual(missing, [])


def guard_engine_port(workdir, _args):
    """The port guard for polyglot: it looks at the program polyglot starts in `workdir` (with
    no arguments), not at polyglot's own arguments."""
    harness.check_port_mapped(workdir)


class XboardSession:
    """polyglot on pipes, driven with xboard commands; its log goes to WORKDIR/polyglot.log."""

    def __init__(self, case, work):
        self.log_path = work.file("polyglot.log")
        # HOME in the scratch directory: polyglot would read a settings file of its own there.
        env = dict(os.environ, HOME=work.path)
        args = ["-noini", "-ec", os.path.abspath(harness.ZEPH_BIN), "-ed", work.path,
                "-log", "true", "-lf", self.log_path]
        self.proc = case.start_program(work, args, binary=POLYGLOT, env=env,
                                       guard=guard_engine_port, stderr_name="polyglot.err")
        self._pings = 0

    def send(self, line):
        self.proc.send(line)

    def read_until(self, test, what):
        try:
            return self.proc.read_until(test, STEP_TIMEOUT)
        except harness.HarnessError as error:
            raise harness.HarnessError("waiting for %s: %s\npolyglot's log:\n%s" %
                                       (what, error, self.log_tail())) from None

    def sync(self):
        """Sends "ping" and waits for its "pong"; returns the lines that came before it."""
        self._pings += 1
        self.send("ping %d" % self._pings)
        return self.read_until("pong %d" % self._pings, "pong %d" % self._pings)[:-1]

    def log_text(self):
        return harness.text_of_file(self.log_path)

    def log_tail(self, count=40):
        return "\n".join(self.log_text().splitlines()[-count:])

    def engine_lines(self, prefix):
        """What the engine sent to polyglot, as logged, for lines beginning with `prefix`."""
        lines = []
        for line in self.log_text().splitlines():
            _, found, text = line.partition(" Engine->Adapter: ")
            if found and text.startswith(prefix):
                lines.append(text)
        return lines


@unittest.skipUnless(os.access(POLYGLOT, os.X_OK),
                     "polyglot is not installed (scripts/install-deps.sh polyglot)")
class PolyglotGamesTest(harness.BlackBoxCase):
    def test_short_castles_board_white(self):
        self.play(SHORT_CASTLES, board_white=True)

    def test_short_castles_board_black(self):
        self.play(SHORT_CASTLES, board_white=False)

    def test_long_castles_board_white(self):
        self.play(LONG_CASTLES, board_white=True)

    def test_long_castles_board_black(self):
        self.play(LONG_CASTLES, board_white=False)

    def play(self, name, board_white):
        play_game(self, name, board_white)


def refuse_nothing(case, lines, what, gui):
    refused = [line for line in lines if REFUSAL.search(line)]
    case.assertEqual(refused, [], "polyglot refused %s\n%s" % (what, gui.log_tail()))


def start_xboard_game(gui):
    """Opens polyglot's xboard side and sets up a game in which the test gives every move."""
    gui.send("xboard")
    gui.send("protover 2")
    gui.read_until("feature done=1", "polyglot's features")
    for command in ("post", "new", "force"):
        gui.send(command)
    gui.sync()


def play_moves(case, gui, moves, board_white):
    """Plays a game's `moves` (the board's notation) through polyglot: "go" for each of the
    board's moves, read up to polyglot's "move" line, "usermove" for the GUI's. Returns the
    board's moves in UCI, polyglot's "move" texts for them, all that polyglot said, and the
    thinking it showed for each board ply."""
    expected, reported, said, thinking = [], [], [], []
    for ply, move in enumerate(moves):
        white = ply % 2 == 0
        uci = harness.uci_of(move, white)
        what = "%s's move %d %s (%s)" % ("the board" if white == board_white else "the GUI",
                                         ply // 2 + 1, move, uci)
        if white == board_white:
            gui.send("go")
            lines = gui.read_until(lambda line: line.startswith("move ") or
                                   REFUSAL.search(line), what)
            refuse_nothing(case, lines, what, gui)
            expected.append(uci)
            reported.append(lines[-1][len("move "):])
            thinking.append((ply, [m for m in map(THINKING.fullmatch, lines) if m]))
            if ply < len(moves) - 1:
                gui.send("force")
        else:
            gui.send("usermove " + uci)
            lines = gui.sync()
            refuse_nothing(case, lines, what, gui)
        said += lines
    return expected, reported, said, thinking


def play_game(case, name, board_white, connect=None):
    """Plays the game file `name` through polyglot and checks it (see the module's text).
    `case` is the running BlackBoxCase. With `connect`, the program reaches the board another
    way: connect(work, board) is called once the board runs, and sets the program's port up."""
    moves = harness.load_moves(name)
    white_mates = len(moves) % 2 == 1
    board_mates = white_mates == board_white
    work = case.workdir()
    board = case.start_board(work, "--game", harness.game_file(name),
                             "--side", "white" if board_white else "black")
    if connect is not None:
        connect(work, board)
    harness.check_port_mapped(work.path)  # the program polyglot starts opens no real port
    gui = XboardSession(case, work)

    start_xboard_game(gui)
    game_uci = [harness.uci_of(move, ply % 2 == 0) for ply, move in enumerate(moves)]
    expected, reported, said, thinking = play_moves(case, gui, moves, board_white)

    result = "1-0 {White mates}" if white_mates else "0-1 {Black mates}"
    if board_mates:
        # After the board's mate the program closes its port and stays for the next game.
        said += gui.read_until(result, "polyglot's result")
    else:
        case.assertIn(result, said, "polyglot did not see the mate\n" + gui.log_tail())
    gui.send("quit")
    said += gui.proc.read_rest(STEP_TIMEOUT)
    gui.proc.wait(STEP_TIMEOUT)

    context = "\npolyglot said:\n%s\nboard log:\n%s" % ("\n".join(said), board.log_text())
    refuse_nothing(case, said, "the end of the game", gui)
    case.assertEqual(reported, expected, context)
    case.assertEqual(gui.engine_lines("bestmove"), ["bestmove " + uci for uci in expected],
                     "bestmove lines as the engine wrote them" + context)
    case.assertEqual(re.findall(r"(?i)child exited with status (\d+)", gui.log_text()), ["0"],
                     "the program's exit status, as polyglot saw it\n" + gui.log_tail())
    check_thinking(case, gui, game_uci, thinking, context)
    board.wait_for_log("< CLOSE", STEP_TIMEOUT)
    case.assertEqual(board.wait(STEP_TIMEOUT), 0, board.stderr_text() + context)
    check_move_reports(case, board, len(expected), context)
    return board


def check_move_reports(case, board, count, context):
    """The board sent `count` move reports (the move line ends in its clock, "00:00"), in both
    forms: "Ready" and then the move line, or the move line alone."""
    reports = [text for _, direction, text in board.log_records()
               if direction == ">" and re.search(r"\d:\d\d\\r\\n$", text)
               and not text.startswith("Sendinfo")]
    case.assertEqual(len(reports), count, context)
    case.assertEqual({text.startswith("Ready") for text in reports}, {True, False}, context)


def check_thinking(case, gui, game_uci, thinking, context, info_lines=None):
    """Every board move was thought about aloud: the program's "info" lines carry the game's
    next moves in UCI, and polyglot showed each of them on its xboard side. `info_lines` are
    the program's lines of this game, when polyglot's log holds more than one."""
    board_plies = [ply for ply, _ in thinking]
    at = 0
    if info_lines is None:
        info_lines = gui.engine_lines("info depth")
    for line in info_lines:
        fields = line.split()
        depth, pv = int(fields[2]), line.partition(" pv ")[2].split()
        # Plies go forward: the line belongs to the first board ply from `at` on it fits.
        while at < len(board_plies) and pv != game_uci[board_plies[at]:board_plies[at] + depth]:
            at += 1
        case.assertLess(at, len(board_plies),
                        "an info line without the game's moves in UCI: %r%s" % (line, context))
    for ply, shown in thinking:
        wanted = "the board's thinking about ply %d (%s)" % (ply, game_uci[ply])
        case.assertTrue(shown, "polyglot showed no %s%s" % (wanted, context))
        # The last depth (3) is shown unless the game ends first: then the deeper reports
        # repeat the shorter variation and are not relayed again.
        if ply + 3 <= len(game_uci):
            deepest = max(int(m.group("depth")) for m in shown)
            case.assertEqual(deepest, 3, wanted + context)
        for m in shown:
            depth, pv = int(m.group("depth")), m.group("pv").split()
            uci = game_uci[ply:ply + depth]
            case.assertEqual(len(pv), len(uci), "%s: %r%s" % (wanted, m.group(0), context))
            case.assertTrue(all(map(short_move_is, pv, uci)),
                            "%s: %r is not %s%s" % (wanted, m.group(0), uci, context))


def child_pids(pid):
    """The processes that process `pid` has started and that still run (Linux /proc)."""
    children = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            children += [int(child) for child in f.read().split()]
    return children


@unittest.skipUnless(os.access(POLYGLOT, os.X_OK),
                     "polyglot is not installed (scripts/install-deps.sh polyglot)")
class PolyglotMatchTest(harness.BlackBoxCase):
    """Two games in a row in one polyglot session, as xboard plays a match: "new" after the
    first game's end, and polyglot keeps its one engine process for the second game (it sends
    it "ucinewgame", then "position" and "go"). The board mates in both games, as White and as
    Black; each game has a board of its own on the same port path, the first one gone with its
    CLOSE when the second starts, so the program must open and greet the board again for the
    second game's first "go". Checked per game as a single game is, and that polyglot started
    the program once, that the same process played both games and ended with status 0 at
    polyglot's "quit", and that the session log shows no "info string" line to the GUI but the
    board's identification."""

    GAMES = ((SHORT_CASTLES, True), (LONG_CASTLES, False))
    BOARD_ID = "Match Board 1.0"

    def test_two_games_one_engine_process(self):
        work = self.workdir()
        link = work.file("board-port")
        session_log = work.file("zephrantile.log")
        harness.write_ini(work, {1: link}, ["log=" + os.path.basename(session_log)])
        boards = []

        def start_board(name, board_white):
            boards.append(self.start_board(
                work, "--game", harness.game_file(name), "--side",
                "white" if board_white else "black", "--link", link, "--id", self.BOARD_ID,
                ini=False, log_name="boardsim-%d.log" % (len(boards) + 1)))
            return boards[-1]

        def context(said=()):
            return "\npolyglot said:\n%s\n%s\nsession log (last lines):\n%s" % (
                "\n".join(said), "".join("board %d log:\n%s" % (number + 1, b.log_text())
                                         for number, b in enumerate(boards)),
                "\n".join(harness.text_of_file(session_log).splitlines()[-20:]))

        board = start_board(*self.GAMES[0])
        harness.check_port_mapped(work.path)
        gui = XboardSession(self, work)
        start_xboard_game(gui)
        engines = []  # the program's process during each game
        for index, (name, board_white) in enumerate(self.GAMES):
            if index > 0:
                board = start_board(name, board_white)
                for command in ("new", "force"):
                    gui.send(command)
                gui.sync()
            moves = harness.load_moves(name)
            game_uci = [harness.uci_of(move, ply % 2 == 0) for ply, move in enumerate(moves)]
            infos_before = len(gui.engine_lines("info depth"))
            bestmoves_before = len(gui.engine_lines("bestmove"))
            expected, reported, said, thinking = play_moves(self, gui, moves, board_white)
            result = "1-0 {White mates}" if len(moves) % 2 == 1 else "0-1 {Black mates}"
            if result not in said:
                said += gui.read_until(result, "polyglot's result of game %d" % (index + 1))
            # The program closes the line after the board's mate, and stays for the next game.
            board.wait_for_log("< CLOSE", STEP_TIMEOUT)
            self.assertEqual(board.wait(STEP_TIMEOUT), 0, board.stderr_text() + context(said))
            engines.append(child_pids(gui.proc.pid))
            refuse_nothing(self, said, "game %d" % (index + 1), gui)
            what = "game %d: " % (index + 1)
            self.assertEqual(reported, expected, what + context(said))
            self.assertEqual(gui.engine_lines("bestmove")[bestmoves_before:],
                             ["bestmove " + uci for uci in expected],
                             what + "bestmove lines as the engine wrote them" + context(said))
            # The board greeted again for game 2 names itself in an "info string" during the
            # first "go", which polyglot shows as thinking: not one of the board's reports.
            thinking = [(ply, [m for m in shown if m.group("pv") != self.BOARD_ID])
                        for ply, shown in thinking]
            check_thinking(self, gui, game_uci, thinking, context(said),
                           gui.engine_lines("info depth")[infos_before:])
            check_move_reports(self, board, len(expected), what + context(said))

        self.assertEqual(len(engines[0]), 1, "polyglot's engine processes after game 1")
        self.assertEqual(os.path.realpath("/proc/%d/exe" % engines[0][0]),
                         harness.process_image(harness.ZEPH_BIN))
        self.assertEqual(engines[1], engines[0], "the engine process of game 2 is another one")
        gui.send("quit")
        said = gui.proc.read_rest(STEP_TIMEOUT)
        gui.proc.wait(STEP_TIMEOUT)
        log = gui.log_text()
        self.assertEqual(re.findall(r"(?i)child exited with status (\d+)", log), ["0"],
                         "the program's exit status, as polyglot saw it\n" + gui.log_tail())
        self.assertEqual(len(re.findall(r"Adapter->Engine: uci$", log, re.M)), 1,
                         "polyglot started the engine more than once" + context(said))
        self.assertEqual(len(re.findall(r"Adapter->Engine: ucinewgame$", log, re.M)), 2,
                         context(said))
        # The program's standard error is polyglot's.
        self.assertEqual(harness.text_of_file(work.file("polyglot.err")), "",
                         "polyglot or the program wrote to standard error")
        stray, identifications = harness.stray_info_strings(session_log, self.BOARD_ID)
        self.assertEqual(stray, [], "info string lines to the GUI in normal games")
        self.assertEqual(identifications, len(self.GAMES), "one greeting per game" + context())


if __name__ == "__main__":
    harness.main()
