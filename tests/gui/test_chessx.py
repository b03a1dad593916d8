#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""ChessX 1.4.6, a desktop chess database with engine analysis, showing the board's thinking in
its analysis pane.

ChessX runs headless: on a private X display (Xvfb picks a free number itself), in its own
D-Bus session, with HOME and every XDG folder in the test's scratch folder. Its settings file
(chessx.ini) is written before it starts: the engine entry names the program itself, with
ChessX's own log of the dialogue on, and the program finds the test's settings where a player's
are found, in the user's settings file of the scratch HOME (~/.config/zephrantile/
zephrantile.ini), which is in place, and checked to be the one file the program reads, before
ChessX starts; the built-in database download, the online tablebases and the version check are off, so
nothing goes to the network.

The test opens the "Analysis 1" pane (Ctrl+F2), which without a window manager opens small in
the top left corner, makes it a window of its own (a double click on its title), gives it room,
and presses its Analyze button. ChessX then sends "position fen" of the starting position and
"go movetime 3000"; boardsim, playing White in the opera game, thinks with three search reports
and plays e2-e4. ChessX keeps an engine's "info"
line only when it carries a time, a node count and a score: then its pane shows the score and
the variation in short notation, "1. e4 e5 2. Nf3". The pane's text is read as ChessX itself
hands it out: the pane's text selected (Ctrl+A) is the X primary selection, read with xclip.

Checked: the pane shows the board's deepest variation with its score, every "info" line
ChessX's log shows from the engine carries depth, score, time, nodes and the board's variation
in UCI moves, the bestmove is the board's move, the program read the test's settings and
could open its port (its session log says so), and its session log shows no "info string" line
to the GUI but the board's identification. ChessX is ended by the test (SIGTERM), so the program's exit is not checked.

A second test plays the opera game in ChessX with Game > Auto Respond on. Its "Match
Parameters" dialog (kept in chessx.ini: the human moves first, no opening book) is taken as it
is, the analysis pane started, and the test makes White's moves by clicking on ChessX's board
(found in a screenshot; ChessX's guessing of a move from one click is off), while boardsim
plays Black. Auto Respond asks the engine after every move, White's too; each board move
therefore comes while ChessX asks for White's move, is kept, and is given at once to ChessX's
next request for Black's move, which ChessX plays. Checked: ChessX's game as it copies it
(Edit > Copy PGN) is the game file's, with White's mate; every request for Black's move got the
board's move and nothing else, every request for White's move the note naming the kept move and
"bestmove 0000"; the board heard only its greeting and CLOSE (the game file is given the result
1-0, so that the board reports the game's end after its last move); the session log shows one
note per board move and no other "info string" line but the board's identification.

Needs: chessx, xvfb, xdotool, xclip, imagemagick, dbus (scripts/install-deps.sh). Every step has
a time-out; on a failure the screen is saved as chessx-failure.png in the scratch folder, which
ZEPH_KEEP_TMP=1 keeps. ZEPH_CHESSX_PICTURES=DIR (relative to the source tree, e.g. docs) saves
the screen with the pane as DIR/zephrantile-chessx.png.
"""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import desktop  # noqa: E402
import harness  # noqa: E402

CHESSX = os.environ.get("CHESSX_BIN", "/usr/games/chessx")
TOOLS = ("Xvfb", "xdotool", "xclip", "import", "dbus-run-session")
ENGINE_NAME = "Zephrantile"
BOARD_ID = "ChessX Test Board"
SESSION_LOG = "zephrantile.log"
# The line after the board's game, when the port is opened again and the board found gone.
LOST = "info string The connection to the board on COM1: was lost"
GAME = "opera-1858.txt"  # the board plays White: 1. e4 e5 2. Nf3
THINK_MS = 900
STEP_TIMEOUT = desktop.STEP_TIMEOUT
START_TIMEOUT = desktop.START_TIMEOUT
SCREEN = (1280, 1024)
# Where the analysis pane is put, and where its Analyze button and text are in it (pixels from
# its top left corner, for a pane of this size).
PANE = (0, 620, SCREEN[0], 380)
ANALYZE_BUTTON = (PANE[2] - 45, 35)
PANE_TEXT = (300, 140)
# Auto Respond: the board plays Black in the opera game, the test White's moves by clicking
# (White mates with its 17th move). The game file gets the result, so that the board reports the
# game's end after its last move, as a board does when its player mates.
AUTO_THINK_MS = 300
# How long ChessX's game may take: 33 plies, each board move after about AUTO_THINK_MS.
GAME_TIMEOUT = 180.0


class ChessX:
    """ChessX in its own D-Bus session, with HOME and the XDG folders under WORK/gui and the one
    engine entry ENGINE_NAME, which starts `engine`; `before_start(env)` is called with its
    environment before it starts."""

    def __init__(self, work, display, engine, before_start):
        gui = os.path.join(work.path, "gui")
        folders = {name: os.path.join(gui, name) for name in
                   ("home", "config", "data", "cache", "runtime")}
        for path in folders.values():
            os.makedirs(path, mode=0o700, exist_ok=True)
        os.makedirs(os.path.join(folders["config"], "chessx"))
        with open(os.path.join(folders["config"], "chessx", "chessx.ini"), "w") as f:
            f.write("[%%General]\n"
                    "BuiltinDbInstalled=true\n"
                    "onlineTablebases=false\n"
                    "onlineVersionCheck=false\n"
                    # A click on a piece plays a move ChessX guesses, unless this is off.
                    "[Board]\n"
                    "guessMove=false\n"
                    "nextGuess=false\n"
                    # Game > Auto Respond's match: the human moves first, no moves from
                    # ChessX's opening book for the engine, three seconds a move.
                    "[Match]\n"
                    "AllowBook=false\n"
                    "EngineStarts=false\n"
                    "Mode=0\n"
                    "TotalTime=3000\n"
                    "[Engines]\n"
                    "0\\Name=%s\n"
                    "0\\Command=%s\n"
                    "0\\Directory=%s\n"
                    "0\\Protocol=UCI\n"
                    "0\\Logging=true\n" % (ENGINE_NAME, engine, work.path))
        # ChessX's log of the engine dialogue: "<-- " what it wrote, "--> " what it read.
        self.engine_log = os.path.join(folders["data"], "chessx", "chessx", "data", "log",
                                       ENGINE_NAME + ".log")
        self.env = dict(os.environ, HOME=folders["home"], XDG_CONFIG_HOME=folders["config"],
                        XDG_DATA_HOME=folders["data"], XDG_CACHE_HOME=folders["cache"],
                        XDG_RUNTIME_DIR=folders["runtime"], DISPLAY=display,
                        QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="0", NO_AT_BRIDGE="1",
                        LANGUAGE="C", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        for variable in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XAUTHORITY"):
            self.env.pop(variable, None)
        before_start(self.env)
        self.out_path = os.path.join(work.path, "chessx.out")
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(["dbus-run-session", "--", CHESSX], env=self.env,
                                     cwd=folders["home"], stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=subprocess.STDOUT)

    def run(self, args, what):
        return desktop.run_tool(args, self.env, what=what).decode(errors="replace")

    def window(self, pattern, timeout=START_TIMEOUT):
        """The id of the first window whose name matches `pattern`, once it exists."""
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise harness.HarnessError("ChessX ended (status %d):\n%s" % (
                    self.proc.returncode, harness.text_of_file(self.out_path)[-2000:]))
            found = subprocess.run(["xdotool", "search", "--name", pattern], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
            ids = found.stdout.split()
            if ids:
                return ids[0].decode()
            if time.monotonic() >= deadline:
                raise harness.HarnessError("no window %r within %.0f s" % (pattern, timeout))
            time.sleep(0.3)

    def click(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                 "clicking at %d,%d" % (x, y))

    def key(self, x, y, *keys):
        """Keys pressed with the pointer at x,y: without a window manager the keyboard focus
        follows the pointer."""
        self.run(["xdotool", "mousemove", str(x), str(y), "key"] + list(keys),
                 "pressing %s" % " ".join(keys))

    def primary_selection(self):
        return self.run(["xclip", "-selection", "primary", "-o"], "reading the selection")

    def clipboard(self):
        return self.run(["xclip", "-selection", "clipboard", "-o"], "reading the clipboard")

    def engine_dialogue(self):
        """[(direction, text)] of ChessX's engine log: "<-" to the engine, "->" from it."""
        lines = []
        for line in harness.text_of_file(self.engine_log).splitlines():
            match = re.match(r"(<--|-->) (.*)$", line)
            if match:
                lines.append(({"<--": "<-", "-->": "->"}[match.group(1)], match.group(2)))
        return lines

    def save_screen(self, path):
        desktop.save_screen(self.env, path)

    def quit(self):
        """Ends ChessX (by its process id) and with it its D-Bus session; idempotent."""
        desktop.end_gui(self.proc)
        self._out.close()


class BoardView:
    """Where the squares of ChessX's board are on the screen, White at the bottom. Found in a
    screenshot of the starting position: ranks 3 to 6 are rows of wood (light and dark squares)
    from the board's left edge to its right edge, four squares high, which no other part of
    ChessX's window has."""

    def __init__(self, screen, height):
        """The board in the top `height` rows of the screen."""

        def wood(pixel):
            red, green, blue = pixel
            return red >= 120 and red > green > blue and red - blue >= 50

        def longest_run(y):
            """(length, start) of the longest run of wood in row y; the lines between the
            squares, two pixels at most, do not end a run."""
            best, start, end = (0, 0), None, None
            for x in range(screen.width):
                if not wood(screen.pixel(x, y)):
                    continue
                if start is None or x - end > 3:
                    start = x
                end = x
                if end - start + 1 > best[0]:
                    best = (end - start + 1, start)
            return best

        runs = [longest_run(y) for y in range(height)]
        width = max(length for length, _ in runs)
        if width < 8 * 20:
            raise harness.HarnessError("no chess board on the screen")
        # Rows of wood across the whole board, in blocks: the lines between the ranks, two
        # pixels at most, do not end a block. The highest block is ranks 3 to 6, with a few
        # rows of ranks 7 and 2 that the pawns leave free; its middle is the board's.
        blocks = []
        for y, (length, _) in enumerate(runs):
            if length >= width - 3:
                if blocks and y - blocks[-1][1] <= 3:
                    blocks[-1][1] = y
                else:
                    blocks.append([y, y])
        first, last = max(blocks, key=lambda block: block[1] - block[0])
        self.square = width / 8.0
        self.left = runs[first][1]
        self.top = (first + last) / 2.0 - 4 * self.square
        if not 4 * self.square - 4 <= last - first + 1 <= 4 * self.square + 16:
            raise harness.HarnessError("the empty ranks on the screen are %d pixels high, not "
                                       "four squares of %.1f" % (last - first + 1, self.square))
        # a8's top left corner is light, b8's dark.
        corners = [screen.pixel(int(self.left + file * self.square) + 3, int(self.top) + 3)
                   for file in (0, 1)]
        if not (wood(corners[0]) and wood(corners[1]) and corners[0][0] > corners[1][0] + 40):
            raise harness.HarnessError("the board found at %d,%d (squares of %.1f pixels) has "
                                       "no light a8 and dark b8: %r" %
                                       (self.left, self.top, self.square, corners))

    def centre(self, square):
        file = ord(square[0]) - ord("a")
        rank = int(square[1])
        return (int(self.left + (file + 0.5) * self.square),
                int(self.top + (8 - rank + 0.5) * self.square))


def engine_requests(dialogue):
    """[(FEN, answer)] for every "go" in ChessX's engine dialogue: the position it was sent for
    and the lines read from the engine after it, up to and with the bestmove ("readyok" left
    out). The last answer has no bestmove while the engine is still thinking."""
    requests, fen = [], None
    for direction, text in dialogue:
        if direction == "<-":
            if text.startswith("position fen "):
                fen = text[len("position fen "):]
            elif text.startswith("go"):
                requests.append((fen, []))
        elif requests and text != "readyok":
            answer = requests[-1][1]
            if not (answer and answer[-1].startswith("bestmove")):
                answer.append(text)
    return requests


def side_of(fen):
    return fen.split()[1] if fen else None


def pgn_moves(pgn):
    """The moves of a game's PGN text, in ChessX's short notation, without move numbers,
    comments, variations and the result."""
    text = re.sub(r"\{[^}]*\}|;[^\n]*", " ", pgn)
    text = "\n".join(line for line in text.splitlines() if not line.startswith("["))
    while "(" in text:
        text = re.sub(r"\([^()]*\)", " ", text)
    return [word for word in text.split()
            if not re.fullmatch(r"\d+\.+|\$\d+|1-0|0-1|1/2-1/2|\*", word)]


def short_matches(short, move):
    """Whether `short` (ChessX's notation: "Nbd7", "dxe5", "O-O-O", "Rd8#") names the move
    `move` (the board's: "Nb8-d7", "d4xe5", "O-O-O", "Rd1-d8++"): the same piece, target,
    capture, promotion and check or mate, and whatever it tells of the from-square true."""
    board = re.fullmatch(r"([KQRBN]?)([a-h][1-8])([-x])([a-h][1-8])(?:/(?:ep|EP)|/([QRBN]))?"
                         r"(\+\+|\+)?", move)
    if move.startswith("O-O"):
        castles = move.rstrip("+")
        mark = move[len(castles):]
        return short == castles + {"": "", "+": "+", "++": "#"}[mark]
    found = re.fullmatch(r"([KQRBN]?)([a-h]?)([1-8]?)(x?)([a-h][1-8])(?:=([QRBN]))?([+#]?)",
                         short)
    if not board or not found:
        return False
    piece, origin, capture, target, promotion, mark = board.groups()
    return (found.group(1) == piece and origin.startswith(found.group(2)) and
            origin.endswith(found.group(3)) and (found.group(4) == "x") == (capture == "x") and
            found.group(5) == target and (found.group(6) or None) == promotion and
            found.group(7) == {None: "", "+": "+", "++": "#"}[mark])


def short_variation(uci_moves, board_moves):
    """The variation as ChessX writes it, "1. e4 e5 2. Nf3", for the game's first moves in the
    board's notation (written for pawn and piece moves without captures or checks, all that
    the game's first moves are)."""
    words = []
    for ply, move in enumerate(board_moves[:len(uci_moves)]):
        piece = move[0] if move[0] in "KQRBN" else ""
        square = move.split("-")[-1].rstrip("+")
        if ply % 2 == 0:
            words.append("%d." % (ply // 2 + 1))
        words.append(piece + square)
    return " ".join(words)


@unittest.skipUnless(os.access(CHESSX, os.X_OK) and all(shutil.which(t) for t in TOOLS),
                     "ChessX or its tools are missing (scripts/install-deps.sh)")
class ChessXAnalysisTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xlog = harness.WorkDir(prefix="zeph-xvfb-")
        cls.x = desktop.XServer(cls.xlog.file("xvfb.log"), geometry="%dx%dx24" % SCREEN)

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()
        cls.xlog.cleanup()

    def start(self, work, board):
        """ChessX with the engine entry for `board`'s program, its window made to fit the
        screen and its "Analysis 1" pane opened as a window of its own at PANE; with the
        clean-ups that end it (and save the screen on a failure). Returns (gui, context, wait_for,
        passed): context() describes the state for a failure message, wait_for(test, what)
        waits with a time-out, passed() marks the test as passed."""
        program = os.path.abspath(harness.ZEPH_BIN)
        self.settings = None

        def own_settings(env):
            self.settings = desktop.write_user_settings(
                env, {1: board.slave_path}, ["log=" + work.file(SESSION_LOG)])
            desktop.check_own_settings(env, [env["HOME"], work.path, os.path.dirname(program),
                                             os.path.dirname(CHESSX)], board.slave_path)
        gui = ChessX(work, self.x.display, program, own_settings)
        self.addCleanup(gui.quit)
        failed = [True]

        def keep_screen():
            if failed[0]:
                gui.save_screen(work.file("chessx-failure.png"))
        self.addCleanup(keep_screen)

        def context():
            return ("\nChessX's engine log:\n%s\nsession log (last lines):\n%s\nboard log "
                    "(last lines):\n%s" % (harness.text_of_file(gui.engine_log),
                                           "\n".join(harness.text_of_file(work.file(
                                               SESSION_LOG)).splitlines()[-12:]),
                                           "\n".join(board.log_text().splitlines()[-12:])))

        def wait_for(test, what, timeout=STEP_TIMEOUT):
            deadline = time.monotonic() + timeout
            while not test():
                if gui.proc.poll() is not None:
                    self.fail("ChessX ended while waiting for %s%s" % (what, context()))
                if time.monotonic() >= deadline:
                    self.fail("timed out after %.0f s waiting for %s%s" % (timeout, what,
                                                                          context()))
                time.sleep(0.2)

        def passed():
            failed[0] = False

        main = gui.window(" - ChessX$")
        # ChessX's window is wider than the screen; made to fit, it shows the pane's window once
        # the pane is opened (Ctrl+F2, with the keyboard focus, which follows the pointer
        # without a window manager). ChessX sizes its window itself once it has drawn it.
        time.sleep(2)
        gui.run(["xdotool", "windowsize", main, str(SCREEN[0]), str(PANE[1])], "sizing ChessX")
        time.sleep(1)
        # A click first (on the help pane's text): Qt takes keys only in a window it has seen
        # activated.
        gui.click(100, 300)
        gui.key(100, 300, "ctrl+F2")
        # The pane opens drawn small over the top left corner, not yet a window of its own; a
        # double click on its title makes it one, which can be moved and sized.
        time.sleep(1)
        gui.run(["xdotool", "mousemove", "40", "8", "click", "--repeat", "2", "1"],
                "double-clicking the pane's title")
        pane = gui.window("^Analysis 1$")
        gui.run(["xdotool", "windowmove", pane, str(PANE[0]), str(PANE[1]), "windowsize", pane,
                 str(PANE[2]), str(PANE[3])], "placing the analysis pane")
        time.sleep(1)
        return gui, context, wait_for, passed

    def test_analysis_pane_shows_the_boards_variation(self):
        started = time.monotonic()
        work = harness.WorkDir(prefix="zeph-chessx-")
        self.addCleanup(work.cleanup)
        board = harness.Board(work, "--game", harness.game_file(GAME), "--side", "white",
                              "--think", str(THINK_MS), "--id", BOARD_ID, ini=False)
        self.addCleanup(board.stop)
        gui, context, wait_for, passed = self.start(work, board)
        gui.click(PANE[0] + ANALYZE_BUTTON[0], PANE[1] + ANALYZE_BUTTON[1])

        def said(prefix):
            return [text for direction, text in gui.engine_dialogue()
                    if direction == "->" and text.startswith(prefix)]
        wait_for(lambda: said("bestmove"), "the board's move in ChessX's engine log",
                 timeout=START_TIMEOUT)
        written = [text for direction, text in gui.engine_dialogue() if direction == "<-"]
        self.assertIn("position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                      written, context())
        self.assertEqual(said("bestmove"), ["bestmove e2e4"], context())

        # What ChessX needs to keep a line, and the board's reports as the program relays them.
        moves = harness.load_moves(GAME)
        game_uci = [harness.uci_of(move, ply % 2 == 0) for ply, move in enumerate(moves)]
        infos = [text for text in said("info") if not text.startswith("info string")]
        self.assertEqual(len(infos), 3, "the board's three search reports" + context())
        for depth, info in enumerate(infos, 1):
            fields = dict(re.findall(r"\b(depth|time|nodes) (\d+)", info))
            self.assertEqual(fields.get("depth"), str(depth), info)
            self.assertIn("time", fields, "ChessX drops an info line without a time: " + info)
            self.assertIn("nodes", fields, "ChessX drops an info line without nodes: " + info)
            self.assertRegex(info, r" score cp -?\d+ ", info)
            self.assertEqual(info.partition(" pv ")[2].split(), game_uci[:depth], info)

        # The pane shows the deepest report: its score in pawns (White's view) and its
        # variation in short notation, e.g. "+0.22 [+] [*] 1. e4 e5 2. Nf3 (depth 3, 0:00:00)".
        score = int(re.search(r" score cp (-?\d+) ", infos[-1]).group(1))
        variation = short_variation(game_uci[:3], moves)
        shown = re.compile(r"%s .*%s \(depth 3\b" % (re.escape("%+.2f" % (score / 100.0)),
                                                   re.escape(variation)))
        text = ""
        deadline = time.monotonic() + STEP_TIMEOUT
        while not shown.search(text) and time.monotonic() < deadline:
            gui.click(PANE[0] + PANE_TEXT[0], PANE[1] + PANE_TEXT[1])
            gui.key(PANE[0] + PANE_TEXT[0], PANE[1] + PANE_TEXT[1], "ctrl+a")
            try:
                text = gui.primary_selection()
            except harness.HarnessError:  # nothing selected yet
                text = ""
            if not shown.search(text):
                time.sleep(0.5)
        self.assertRegex(text, shown, "the analysis pane's text" + context())

        pictures = os.environ.get("ZEPH_CHESSX_PICTURES")
        if pictures:
            gui.click(PANE[0] + PANE_TEXT[0], PANE[1] + PANE_TEXT[1])  # no selection shown
            time.sleep(0.5)
            desktop.run_tool(["import", "-window", "root", "-crop", "%dx%d+0+0" % (
                SCREEN[0], PANE[1] + PANE[3]), os.path.join(harness.SOURCE_DIR, pictures, "zephrantile-chessx.png")],
                gui.env, what="saving the picture")

        # ChessX keeps its engine until the test ends it: the run read the test's settings.
        desktop.check_program_runs(self, work.file(SESSION_LOG), self.settings, count=1,
                                   ended=False)
        stray, identifications = harness.stray_info_strings(work.file(SESSION_LOG), BOARD_ID)
        self.assertEqual(stray, [], "info string lines to the GUI in a normal analysis")
        self.assertEqual(identifications, 1, context())
        passed()
        print("\nChessX: analysis shown after %.1f s: %r" % (time.monotonic() - started,
                                                             text.strip()), file=sys.stderr)

    def test_auto_respond_game_gets_each_board_move_on_its_turn(self):
        """Auto Respond: ChessX asks for a move after every move of the game, the test's as
        well as the board's, and plays the engine's answer when it is the engine's side's move.
        The board plays Black; each of its moves comes while ChessX asks for White's move, is
        kept, and is given at once to ChessX's next request for Black's move."""
        started = time.monotonic()
        work = harness.WorkDir(prefix="zeph-chessx-auto-")
        self.addCleanup(work.cleanup)
        game = work.file("opera-1-0.txt")
        with open(game, "w") as f:
            f.write(harness.text_of_file(harness.game_file(GAME)) + "\n1-0\n")
        board = harness.Board(work, "--game", game, "--side", "black", "--think",
                              str(AUTO_THINK_MS), "--id", BOARD_ID, ini=False)
        self.addCleanup(board.stop)
        gui, context, wait_for, passed = self.start(work, board)
        moves = harness.load_moves(GAME)
        game_uci = [harness.uci_of(move, ply % 2 == 0) for ply, move in enumerate(moves)]
        board_uci = game_uci[1::2]

        # Game > Auto Respond (its key: Meta+Shift+R) asks for the match's parameters; their
        # defaults have the human (White) move first.
        gui.key(100, 300, "super+shift+r")
        dialog = gui.window("^Match Parameters$")
        gui.key(100, 100, "Return")
        wait_for(lambda: not subprocess.run(
            ["xdotool", "search", "--name", "^Match Parameters$"], env=gui.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
            timeout=STEP_TIMEOUT).returncode == 0, "the match parameters (window %s) to close" %
                 dialog)
        time.sleep(1)  # the board is drawn again with the clocks
        view = BoardView(desktop.Screen(gui.env), PANE[1])
        gui.click(PANE[0] + ANALYZE_BUTTON[0], PANE[1] + ANALYZE_BUTTON[1])

        def answered(side):
            """Answers to ChessX's requests for `side`'s move ("w" or "b") so far."""
            return [answer for fen, answer in engine_requests(gui.engine_dialogue())
                    if side_of(fen) == side and answer and answer[-1].startswith("bestmove")]

        for number in range(len(board_uci) + 1):
            uci = game_uci[2 * number]
            what = "White's move %d %s (%s), clicked" % (number + 1, moves[2 * number], uci)
            # ChessX asks for White's move too; the board's next move comes meanwhile, and the
            # click waits for it, as a player does who waits for the board.
            wait_for(lambda: len(answered("w")) >= number + 1,
                     "the answer to ChessX's request for White's move before " + what)
            if number == len(board_uci):
                # The board has reported the game's end after its last move, and the program
                # has closed its session. What the board heard and what the program wrote are
                # taken now. ChessX asks for White's move (and after White's mate for Black's):
                # the program opens the port again and finds the board, which ends after its
                # game, gone.
                board.wait_for_log("< CLOSE", STEP_TIMEOUT)
                desktop.check_program_runs(self, work.file(SESSION_LOG), self.settings,
                                           count=1, ended=False, gone=board.slave_path)
                sent = harness.stray_info_strings(work.file(SESSION_LOG), BOARD_ID)
            for square in (uci[:2], uci[2:4]):
                gui.click(*view.centre(square))
                time.sleep(0.2)
            if number < len(board_uci):
                wait_for(lambda: len(answered("b")) >= number + 1,
                         "the board's answer %s to %s" % (board_uci[number], what))

        # ChessX's game as it copies it (Edit > Copy PGN, Ctrl+C on the board).
        copied = []

        def copy_game():
            gui.key(*view.centre("e5"), "ctrl+c")
            try:
                copied[:] = pgn_moves(gui.clipboard())
            except harness.HarnessError:  # nothing copied yet
                copied[:] = []
            return len(copied) >= len(moves)
        wait_for(copy_game, "ChessX's game with White's mate in its PGN")
        self.assertEqual(len(copied), len(moves), "ChessX's game: %r" % copied)
        differ = [(ply, short, move) for ply, (short, move) in enumerate(zip(copied, moves))
                  if not short_matches(short, move)]
        self.assertEqual(differ, [], "ChessX's game %r against the game file" % copied)

        # Every request for Black's move got the board's move at once, with nothing before it;
        # every request for White's move got the note that the board's move is kept, and no
        # move; the last one, after the board's last move, got the board's end of the game.
        # (After White's mate ChessX asks for Black's move in the mated position; the board has
        # ended its game by then, so that request is not the board's.)
        requests = engine_requests(gui.engine_dialogue())[:len(moves)]
        self.assertEqual([side_of(fen) for fen, _ in requests],
                         ["w", "b"] * len(board_uci) + ["w"], context())
        for number, (fen, answer) in enumerate(requests[1::2]):
            self.assertEqual(answer, ["bestmove " + board_uci[number]],
                             "the answer for Black's move %d at %s%s" % (number + 1, fen,
                                                                         context()))
        for number, (fen, answer) in enumerate(requests[0::2]):
            notes = [line for line in answer if line.startswith("info string")]
            self.assertEqual(answer[-1], "bestmove 0000", fen + context())
            if number < len(board_uci):
                self.assertEqual(len(notes), 1, fen + context())
                self.assertRegex(notes[0], r"^info string The board played %s, a move for Black"
                                 r", but the GUI asked for White's move: .*\b%s is kept\b" % (
                                     board_uci[number], board_uci[number]), context())
            else:
                # After the board's end of the game the port is opened again, and the board,
                # which ends after its game, is found gone: said once, nothing else.
                self.assertEqual([note for note in notes if not note.startswith(LOST)], [],
                                 "the board's end of the game" + context())

        # The board heard nothing of the GUI's game: the greeting, and CLOSE at the game's end
        # (then, at most, the start of a greeting it was gone for).
        received = board.received()
        self.assertEqual(received[:4], ["ENGLISH", "OPEN", "SENDINFO ON", "CLOSE"],
                         board.log_text())
        self.assertIn(received[4:], [[], ["ENGLISH"], ["ENGLISH", "OPEN"]], board.log_text())
        # The session log: the board's identification once, and one note per board move, each
        # naming it, in the game's order; no other note.
        stray, identifications = sent
        stray = [text for text in stray if not text.startswith(LOST)]
        self.assertEqual(identifications, 1, context())
        kept = [re.match(r"info string The board played (\S+), a move for Black", text)
                for text in stray]
        self.assertEqual([match.group(1) if match else text for match, text in zip(kept, stray)],
                         board_uci, "the session log's info string lines to the GUI")
        passed()
        print("\nChessX: Auto Respond game of %d plies in %.1f s" % (
            len(copied), time.monotonic() - started), file=sys.stderr)


if __name__ == "__main__":
    harness.main()
