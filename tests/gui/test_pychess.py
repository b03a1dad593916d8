#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Whole games in pychess, a desktop chess GUI written in Python, with the program as its UCI
engine and boardsim playing the board's side of a game file on the program's serial line.

pychess runs headless under Xvfb, in its own D-Bus session, with HOME and every XDG folder in
the test's scratch folder. Its engine list (~/.config/pychess/engines.json) holds one entry
whose command is the program itself, its working directory the test's folder, which holds no
settings: the program finds the test's settings where a player's are found, in the user's
settings file of the scratch HOME (~/.config/zephrantile/zephrantile.ini), which maps COM1 to
the test's board and is in place, and checked to be the one file the program reads, before
pychess starts. The entry carries the program's md5 and recheck false, so that pychess does not
probe the engine at launch. The
settings are those the README gives: "Book depth max" 0 (pychess otherwise plays the engine's
first moves from its own book, even with the opening book off) and "Use analyzer" off (it
would start a second copy of the engine as hint analyzer, and the port is held by the first).

Two games are played in one pychess run, the board White and then the board Black. At the end
of a game pychess stops its engine with SIGSTOP and never continues or ends it, so the second
game's engine can open the port only when the first one closed it at the end of its game; the
test checks that the first game's program is still there, stopped, after the second game. Each
game has a board of its own (a game file and a side each), started with the same --link path
once the board before it has ended.

Each game checks that pychess applied every move in order (its debug log), that it ended the
game by mate, that it refused no move of the engine, that CLOSE reached the board, and that the
program's session log (log= in the settings) has no `info string` line to the GUI apart
from the board's identification.

A second pychess run keeps pychess's default book depth, with the board White. pychess plays
White's first move from its book, the GUI answers with a move out of the book, and pychess asks
the engine: the program must tell, in an `info string` line before its `bestmove` (in pychess's
log of the engine dialogue and in the session log), that the board's move 1 comes when the
GUI's game is further on (at move 2 after one book move). The book's move is left to chance
and read from pychess's log.

The GUI's moves are made with the mouse (xdotool), two clicks each, on a board drawn in plain
colours whose place is found in a screenshot, anew for every move of the GUI: pychess shows a
clock bar above the board when it opens a game and takes it away (an untimed game) only once
the game has started, which may come after it has unlocked the board for the GUI's first move
as White; the board is then larger and higher up than where it was first found. Every step has
a time-out; on a failure the screen is saved as pychess-failure.png in the scratch folder,
which ZEPH_KEEP_TMP=1 keeps.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients"))
import client_sources  # noqa: E402
import harness  # noqa: E402
import desktop  # noqa: E402
from desktop import (PlainBoard, Screen, XServer, end_gui, game_plies, run_tool,  # noqa: E402
                     save_screen)

PYCHESS = os.environ.get("PYCHESS_BIN", "/usr/games/pychess")
TOOLS = ("Xvfb", "xdotool", "import", "dbus-run-session")
# pychess lists its engines sorted by name after "Human Being", and finds PyChess.py of its
# own; a name sorting before it puts the board second in the player lists (index 1).
ENGINE_NAME = "Chess board (test)"
THINK_MS = 300
STEP_TIMEOUT = 30.0
START_TIMEOUT = 60.0
BOARD_ID = harness.BOARD_ID.decode()

# (game file, the board's side), played in this order in one pychess run.
GAMES = (("short-castles-back-rank.txt", "white"),
         ("long-castles-underpromotion.txt", "black"))

# The book scenario: the board plays White's side of this game file; the GUI plays Black's
# moves from OUT_OF_BOOK, one whenever pychess gives Black a turn. 1...h5 is legal after any
# first move of White, and pychess's own book has no answer to it after any of its first moves;
# 2...a5 is legal after any two of White's, should another book have one.
BOOK_GAME = "opera-1858.txt"
OUT_OF_BOOK = ("h7h5", "a7a5")

# The board's squares in plain colours of the test's choosing (Preferences > Themes).
LIGHT = (0xF0, 0xD9, 0xB5)
DARK = (0xB5, 0x88, 0x63)

# pychess's game states and the reason for a mate (pychess/Utils/const.py).
WHITEWON, BLACKWON, WON_MATE = 4, 5, 29
# The first words of the UCI lines between pychess and its engine.
UCI_WORDS = ("uci", "isready", "ucinewgame", "setoption", "position", "go", "stop", "ponderhit",
             "quit", "id", "option", "uciok", "readyok", "info", "bestmove")
# Log lines of pychess that mean it did not take an engine's move (those behind its "invalid
# engine move" message) or lost the engine.
REFUSAL = re.compile(r"ParsingError engine move|didn't validate|InvalidMove by player|"
                     r"A Player died")


def pychess_move(text):
    """A move as pychess logs it (e2e4, e1g1, e7e8=Q) in UCI form."""
    match = re.fullmatch(r"([a-h][1-8][a-h][1-8])(?:=([QRBN]))?", text)
    return match.group(1) + (match.group(2) or "").lower() if match else text


def session_info_strings(log_text):
    """The `info string` lines the program wrote to the GUI, from its session log."""
    return re.findall(r"^\s*\d+ to GUI\s+(info string.*)$", log_text, re.M)


class Pychess:
    """pychess in its own D-Bus session, with HOME and the XDG folders under WORK/gui, its
    debug log on, and one engine in its list: ENGINE_NAME, started as `engine`.
    `white_is_engine` chooses the players the New Game dialog opens with. With `own_book`
    pychess keeps its default book depth and plays the engine's first moves from its book.
    `before_start(env)` is called with its environment before it starts."""

    def __init__(self, work, display, engine, white_is_engine, before_start, own_book=False):
        home = os.path.join(work.path, "gui")
        config = os.path.join(home, ".config")
        self.data = os.path.join(home, ".local", "share")
        os.makedirs(os.path.join(config, "pychess"))
        os.makedirs(self.data)
        with open(engine, "rb") as f:
            md5 = hashlib.md5(f.read()).hexdigest()
        entry = {"name": ENGINE_NAME, "protocol": "uci", "command": engine, "md5": md5,
                 "recheck": False, "workingDirectory": work.path, "options": [],
                 "country": "unknown"}
        with open(os.path.join(config, "pychess", "engines.json"), "w") as f:
            json.dump([entry], f)
        settings = {
            "analyzer_check": False, "inv_analyzer_check": False,
            "hint_mode": False, "spy_mode": False, "show_tip_at_startup": False,
            "dont_show_externals_at_startup": True, "useSounds": False, "autoSave": False,
            # Without the side panels the board keeps its place and size all game long (a
            # long comment in the Comments panel would otherwise narrow it in mid-game).
            "show_sidepanels": False,
            "board_style": 0, "board_frame": 0, "showCords": False, "drawGrid": False, "moveAnimation": False,
            "noAnimation": True, "fullAnimation": False,
            "lightcolour": "#%02X%02X%02X" % LIGHT, "darkcolour": "#%02X%02X%02X" % DARK,
            "whitePlayerCombobox": 1 if white_is_engine else 0,
            "blackPlayerCombobox": 0 if white_is_engine else 1,
        }
        if not own_book:
            settings["book_depth_max"] = 0
        with open(os.path.join(config, "pychess", "config"), "w") as f:
            f.write("[General]\n" + "".join("%s = %s\n" % item for item in settings.items()))
        # No /usr/games on PATH, so that pychess finds no other engine installed there.
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=self.data,
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), DISPLAY=display,
                        GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_A11Y="none", LANGUAGE="C",
                        LANG="C.UTF-8", LC_ALL="C.UTF-8", PATH="/usr/local/bin:/usr/bin:/bin")
        for variable in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XAUTHORITY"):
            self.env.pop(variable, None)
        before_start(self.env)
        self.out_path = work.file("pychess.out")
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(
            ["dbus-run-session", "--", PYCHESS, "--log-debug",
             "--no-version-check"], env=self.env, cwd=home, stdin=subprocess.DEVNULL,
            stdout=self._out, stderr=subprocess.STDOUT)
        self.window = None

    # -- the log

    def log_text(self):
        folder = os.path.join(self.data, "pychess")
        try:
            names = sorted(name for name in os.listdir(folder) if name.endswith(".log"))
        except OSError:
            return ""
        return "".join(harness.text_of_file(os.path.join(folder, name)) for name in names)

    def log_tail(self, count=25):
        return "\n".join(self.log_text().splitlines()[-count:])

    def applied(self):
        """Every move pychess has applied to its games, in UCI form, in order."""
        return [pychess_move(move) for move in
                re.findall(r"GameModel\.run: .*: applying move=(\S+)", self.log_text())]

    def book_moves(self):
        """The moves pychess took from its book for the engine, in UCI form, in order."""
        return [pychess_move(move) for move in
                re.findall(r"GameModel\.run: .*: got move=(\S+) from book", self.log_text())
                if move != "None"]

    def engine_dialogue(self):
        """The UCI lines pychess sent its engine and read from it, in order (its debug log
        holds both, among its own notes on the engine)."""
        return re.findall(r"^\S+ \('[^']*', '[^']*'\) DEBUG: ((?:%s)\b.*?)\s*$" % "|".join(
            UCI_WORDS), self.log_text(), re.M)

    def endings(self):
        """(status, reason) of every game pychess has ended."""
        return [(int(status), int(reason)) for status, reason in re.findall(
            r"Ending a game with status (\d+) for reason (\d+)", self.log_text())]

    def human_turns(self):
        """How many turns the human player has been given so far, and whether the board takes
        the human's clicks now: pychess applies the engine's move first and unlocks the board
        for the human a fraction of a second later, and a click before that is lost."""
        text = self.log_text()
        locks = re.findall(r"GameWidget\.setLocked: .* locked=(True|False)", text)
        return text.count("Human.makeMove:"), bool(locks) and locks[-1] == "False"

    def refusals(self):
        return [line for line in self.log_text().splitlines() if REFUSAL.search(line)]

    # -- the window

    def run(self, args, what):
        return run_tool(args, self.env, timeout=STEP_TIMEOUT, what=what).decode(
            errors="replace")

    def find_window(self, timeout=START_TIMEOUT):
        self.window = self.wait_window(" - PyChess$", timeout)
        return self.window

    def wait_window(self, name, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise harness.HarnessError("pychess ended (status %d):\n%s" % (
                    self.proc.returncode, harness.text_of_file(self.out_path)))
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                   env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                   timeout=STEP_TIMEOUT)
            ids = found.stdout.split()
            if ids:
                return ids[0].decode()
            if time.monotonic() >= deadline:
                raise harness.HarnessError("no window named %r within %.0f s:\n%s" % (
                    name, timeout, self.log_tail()))
            time.sleep(0.2)

    def wait_gone(self, window, timeout):
        """Waits until the window is no longer shown."""
        deadline = time.monotonic() + timeout
        while True:
            shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                   env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                   timeout=STEP_TIMEOUT).stdout.decode().split()
            if window not in shown:
                return
            if time.monotonic() >= deadline:
                raise harness.HarnessError("window %s still shown after %.0f s" % (window,
                                                                                   timeout))
            time.sleep(0.2)

    def geometry(self, window):
        """(x, y, width, height) of a window."""
        text = self.run(["xdotool", "getwindowgeometry", "--shell", window], "window geometry")
        values = dict(line.split("=", 1) for line in text.split())
        return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))

    def click(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                 "clicking at %d,%d" % (x, y))

    def new_game(self, swap_players):
        """Opens the New Game dialog (the first button of the tool bar, at the main window's
        top left), swaps the players when asked (the White/Black buttons left of the player
        lists swap them) and starts the game."""
        x, y, _, _ = self.geometry(self.window)
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            # pychess takes the click only once it has found its engines after its start.
            self.click(x + 22, y + 45)
            try:
                dialog = self.wait_window("^New Game$", 5)
                break
            except harness.HarnessError:
                if time.monotonic() >= deadline:
                    raise
        x, y, width, height = self.geometry(dialog)
        if swap_players:
            self.click(x + 109, y + 46)
            time.sleep(0.3)
        # Start Game, at the dialog's bottom right corner (again, should the click be lost).
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            self.click(x + width - 75, y + height - 27)
            try:
                self.wait_gone(dialog, 3)
                return
            except harness.HarnessError:
                if time.monotonic() >= deadline:
                    raise

    def save_screen(self, path):
        save_screen(self.env, path)

    def quit(self):
        """Ends pychess (by its process id) and its D-Bus session; idempotent."""
        end_gui(self.proc)
        self._out.close()


def find_board(gui, flipped, timeout=STEP_TIMEOUT):
    """(board, screen): the board as a screenshot shows it now, and that screenshot. The mouse
    pointer is moved off the board first, to the screen's top left corner: pychess fills the
    square under the pointer in a colour of its own when a piece of the GUI's side stands there,
    as one does after the GUI's move, whose second click left the pointer on the piece (a
    square of that colour on the edge of the board hides the board from PlainBoard)."""
    gui.run(["xdotool", "mousemove", "0", "0"], "moving the pointer off the board")
    deadline = time.monotonic() + timeout
    while True:
        try:
            screen = Screen(gui.env)
            return PlainBoard(screen, LIGHT, DARK, flipped), screen
        except harness.HarnessError as error:
            if time.monotonic() >= deadline:
                raise harness.HarnessError("%s after %.0f s:\n%s" % (error, timeout,
                                                                      gui.log_tail())) from None
        time.sleep(0.5)


@unittest.skipUnless(os.path.isfile(PYCHESS) and all(shutil.which(t) for t in TOOLS),
                     "pychess or its tools are missing (scripts/install-deps.sh pychess xvfb "
                     "xdotool imagemagick dbus installs them)")
class PychessGamesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xlog = harness.WorkDir(prefix="zeph-xvfb-")
        cls.x = XServer(cls.xlog.file("xvfb.log"), geometry="1280x1024x24")

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()
        cls.xlog.cleanup()

    def start_pychess(self, white_is_engine, own_book=False):
        """A scratch folder, the user's settings file of pychess's scratch HOME mapping COM1 to
        WORK/board and turning the session log on (WORK/zephrantile.log), and pychess started
        with its main window shown. Returns (work, link, gui, passed): unless the test calls
        passed(), the screen is saved as pychess-failure.png at the end."""
        work = harness.WorkDir(prefix="zeph-pychess-")
        self.addCleanup(work.cleanup)
        link = work.file("board")
        program = os.path.abspath(harness.ZEPH_BIN)
        self.settings = None

        def own_settings(env):
            self.settings = desktop.write_user_settings(
                env, {1: link}, ["log=" + work.file("zephrantile.log")])
            desktop.check_own_settings(env, [env["HOME"], work.path, os.path.dirname(program)],
                                       link)
        gui = Pychess(work, self.x.display, program, white_is_engine, own_settings, own_book)
        self.addCleanup(desktop.end_own_programs, gui.env)
        self.addCleanup(gui.quit)
        failed = [True]

        def keep_screen():
            if failed[0]:
                gui.save_screen(work.file("pychess-failure.png"))
        self.addCleanup(keep_screen)

        def passed():
            failed[0] = False
        gui.find_window()
        return work, link, gui, passed

    def start_board(self, work, link, name, side, number):
        """boardsim on `link`, playing `side` of the game file `name`; its log is
        boardsim-NUMBER.log."""
        board = harness.Board(work, "--game", harness.game_file(name), "--side", side,
                              "--think", str(THINK_MS), "--id", BOARD_ID, "--link", link,
                              ini=False, log_name="boardsim-%d.log" % number)
        self.addCleanup(board.stop)
        return board

    def wait_for(self, gui, test, what, context, timeout=STEP_TIMEOUT, refusal_fails=True):
        """Waits until test() holds. Fails after `timeout`, when pychess ends, and (with
        `refusal_fails`) when pychess did not take a move of the engine; context() tells the
        logs' last lines."""
        deadline = time.monotonic() + timeout
        while True:
            refused = gui.refusals()
            if refused and refusal_fails:
                self.fail("pychess did not take a move (%s):\n%s%s" %
                          (what, "\n".join(refused), context()))
            if test():
                return
            if gui.proc.poll() is not None:
                self.fail("pychess ended while waiting for %s%s" % (what, context()))
            if time.monotonic() >= deadline:
                self.fail("timed out after %.0f s waiting for %s%s" % (timeout, what, context()))
            time.sleep(0.1)

    def gui_move(self, work, gui, flipped, uci, what, context):
        """Makes the GUI's move `uci` with two clicks, on its turn, on the board as it is found
        now (`flipped` when Black is at the bottom); the GUI's piece must be on it, in the same
        screenshot. Now and then pychess loses a click although it has unlocked the board: the
        two clicks are made again (a third time when the first try left the piece picked up,
        which the second try put down again), and the test says so."""
        geometry, screen = find_board(gui, flipped)
        self.assertFalse(geometry.empty(screen, uci[:2]),
                         "no piece at %s on the screen before %s%s" % (uci[:2], what, context()))
        applied_before = len(gui.applied())
        for attempt in range(3):
            for square in (uci[:2], uci[2:4]):
                gui.click(*geometry.centre(square))
                time.sleep(0.2)
            deadline = time.monotonic() + 5
            while len(gui.applied()) <= applied_before and time.monotonic() < deadline:
                time.sleep(0.1)
            if len(gui.applied()) > applied_before:
                return
            gui.save_screen(work.file("pychess-lost-click-%d.png" % (applied_before + 1)))
            print("\n%s: pychess took no move after the clicks; clicking again" % what,
                  file=sys.stderr)

    def test_two_games_in_one_run(self):
        """The board White, then the board Black, in one pychess run."""
        work, link, gui, passed = self.start_pychess(white_is_engine=GAMES[0][1] == "white")
        applied_before, previous_side = 0, GAMES[0][1]
        for number, (name, side) in enumerate(GAMES):
            self.play(work, gui, link, number, name, side, side != previous_side,
                      applied_before)
            applied_before = len(gui.applied())
            previous_side = side
            if number == 0:
                first_engine = desktop.own_programs(gui.env)[0]
        # pychess stopped the first game's program (SIGSTOP) at that game's end and left it so:
        # the second game's program could open the port only because the first one had
        # closed it at its game's end.
        self.assertEqual(harness.process_state(first_engine), "T",
                         "the first game's program should still be there, stopped by pychess")

        info = session_info_strings(harness.text_of_file(work.file("zephrantile.log")))
        self.assertGreaterEqual(len(info), len(GAMES), "the board's identification, once a game")
        self.assertEqual([line for line in info if line != "info string " + BOARD_ID], [],
                         "info string lines in the session log other than the board's name")
        # pychess keeps (or leaves) its engines: the runs read the test's settings.
        desktop.check_program_runs(self, work.file("zephrantile.log"), self.settings,
                                   ended=False)
        passed()

    def play(self, work, gui, link, number, name, board_side, swap, applied_before):
        """Plays one game of the run on a fresh board on `link`."""
        moves = game_plies(name, board_side)
        board = self.start_board(work, link, name, board_side, number + 1)
        endings_before = len(gui.endings())
        what_game = "game %d (%s, the board %s)" % (number + 1, name, board_side)

        def context():
            return ("\n%s\npychess's log (last lines):\n%s\nboard log (last lines):\n%s" % (
                what_game, gui.log_tail(),
                "\n".join(board.log_text().splitlines()[-12:])))

        def applied():
            return gui.applied()[applied_before:]

        turns_before = gui.human_turns()[0]
        gui.new_game(swap)
        self.wait_for(gui, lambda: "greeting done" in board.log_text(),
                      "the program to greet the board", context, START_TIMEOUT)
        gui_moves = 0
        for ply, (move, uci, white, by_board) in enumerate(moves):
            what = "%s's move %d%s %s (%s)" % ("the board" if by_board else "the GUI",
                                               ply // 2 + 1, "." if white else "...", move, uci)
            if not by_board:
                gui_moves += 1

                def gui_to_move():
                    turns, unlocked = gui.human_turns()
                    return turns - turns_before >= gui_moves and unlocked
                self.wait_for(gui, lambda: len(applied()) >= ply and gui_to_move(),
                              "pychess to take clicks for " + what, context)
                self.gui_move(work, gui, board_side == "white", uci, what, context)
            self.wait_for(gui, lambda: len(applied()) > ply, what, context)
            self.assertEqual(applied()[ply], uci, what + context())

        winner = WHITEWON if moves[-1][2] else BLACKWON
        self.wait_for(gui, lambda: len(gui.endings()) > endings_before,
                      "pychess to end the game", context)
        self.assertEqual(gui.endings()[endings_before:], [(winner, WON_MATE)], context())
        board.wait_for_log("< CLOSE", STEP_TIMEOUT)
        self.assertEqual(board.wait(STEP_TIMEOUT), 0, board.stderr_text())
        self.assertEqual(applied(), [uci for _, uci, _, _ in moves], context())
        time.sleep(1)  # nothing may go wrong after the end either
        self.assertEqual(gui.refusals(), [], context())
        self.assertEqual(len(applied()), len(moves), context())

    def test_book_moves_told_before_the_bestmove(self):
        """pychess with its default book depth, the board White: pychess plays White's first
        move from its book, so the board's move 1 comes when the GUI's game is further on, and
        the program says so in an info string line before its bestmove.

        pychess sends the position after its book moves as a FEN (`position fen … b KQkq - 0 1
        moves h7h5`), so the message that can tell is the one on the move numbers: the board's
        move 1 against the GUI's move, counted here from the moves pychess's log shows (its book
        moves and the GUI's). Which book move pychess picks is left to chance. Where the board's
        move 1 is still legal in pychess's game (after 1.d4) it is the bestmove, told before it;
        where it is not (after 1.e4) it is held, told with the numbers, and the board's next move
        that fits answers; pychess takes the move either way."""
        work, link, gui, passed = self.start_pychess(white_is_engine=True, own_book=True)
        board = self.start_board(work, link, BOOK_GAME, "white", 1)
        board_first_text, board_first = game_plies(BOOK_GAME, "white")[0][:2]

        def context():
            return ("\npychess's engine dialogue:\n%s\npychess's log (last lines):\n%s\n"
                    "board log (last lines):\n%s" % (
                        "\n".join(gui.engine_dialogue()[-12:]), gui.log_tail(),
                        "\n".join(board.log_text().splitlines()[-12:])))

        def asked():
            """The index of the first `go` pychess sent the engine, or None."""
            dialogue = gui.engine_dialogue()
            return next((at for at, line in enumerate(dialogue) if line.startswith("go ")), None)

        gui.new_game(swap_players=False)
        self.wait_for(gui, lambda: "greeting done" in board.log_text(),
                      "the program to greet the board", context, START_TIMEOUT)
        # pychess plays from its book while it has a move there; at each turn of the GUI's
        # side the GUI leaves the book, until pychess asks the engine.
        gui_moves = 0
        while True:
            def gui_to_move():
                turns, unlocked = gui.human_turns()
                return turns > gui_moves and unlocked
            self.wait_for(gui, lambda: asked() is not None or gui_to_move(),
                          "pychess to ask the engine or to give Black a turn", context)
            if asked() is not None:
                break
            if gui_moves == len(OUT_OF_BOOK):
                self.fail("pychess's book had moves for White after Black's %s%s" % (
                    " ".join(OUT_OF_BOOK), context()))
            uci = OUT_OF_BOOK[gui_moves]
            self.gui_move(work, gui, True, uci, "the GUI's move %s" % uci, context)
            gui_moves += 1

        def bestmove():
            """The index of the first `bestmove` after the first `go`, or None."""
            dialogue = gui.engine_dialogue()
            return next((at for at, line in enumerate(dialogue)
                         if at > asked() and line.startswith("bestmove")), None)

        self.wait_for(gui, lambda: bestmove() is not None, "the program's bestmove", context,
                      refusal_fails=False)
        dialogue = gui.engine_dialogue()
        go, answer = asked(), bestmove()
        book = gui.book_moves()
        self.assertTrue(book, "pychess took no move from its book" + context())
        plies = len(book) + gui_moves
        # White's moves from the book, Black's from the GUI, and then the engine was asked.
        self.assertEqual(len(book), gui_moves, context())
        self.assertEqual(gui.applied()[:plies],
                         [move for pair in zip(book, OUT_OF_BOOK) for move in pair], context())
        chess = client_sources.import_python_chess()
        game = chess.Board()
        for move in gui.applied()[:plies]:
            game.push_uci(move)
        first_fits = chess.Move.from_uci(board_first) in game.legal_moves
        answered = dialogue[answer].split()[1]
        told = [line for line in dialogue[go + 1:answer] if line.startswith("info string")]
        where = "between %r and %r, after pychess's book moves %s and the GUI's %s%s" % (
            dialogue[go - 1], dialogue[go], " ".join(book), " ".join(OUT_OF_BOOK[:gui_moves]),
            context())
        self.assertTrue(told, "no info string line " + where)
        if first_fits:
            self.assertEqual(answered, board_first, context())
            expected = ("info string The board played its move 1 (%s), but the GUI's game is at "
                        "move %d: the GUI played moves for the board (its opening book: switch "
                        "it off)" % (board_first, 1 + plies // 2))
            self.assertEqual(len(told), 1, "one info string line " + where)
            self.assertTrue(told[0].startswith(expected), "%r\nshould start with\n%r" % (
                told[0], expected))
        else:
            # Held: the bestmove is a later board move, legal in pychess's game.
            self.assertNotEqual(answered, board_first, context())
            self.assertIn(chess.Move.from_uci(answered), game.legal_moves, context())
            expected = ("info string The board's move %s does not fit the GUI's game: " %
                        board_first_text)
            numbers = ("It is the board's move 1, where the GUI's game is at move %d: the GUI "
                       "played moves for the board (its opening book: switch it off)" %
                       (1 + plies // 2))
            self.assertTrue(told[0].startswith(expected) and numbers in told[0],
                            "%r\nshould start with\n%r\nand hold\n%r" % (
                                told[0], expected, numbers))
            for line in told[1:]:
                self.assertIn(" does not fit the GUI's game: ", line, "a further line " + where)
        # The program's own record: the same line, and no other.
        info = session_info_strings(harness.text_of_file(work.file("zephrantile.log")))
        self.assertEqual([line for line in info if line != "info string " + BOARD_ID], told,
                         "info string lines in the session log other than the board's name")

        # pychess takes the program's bestmove, legal in its game either way.
        self.wait_for(gui, lambda: gui.refusals() or len(gui.applied()) > plies,
                      "pychess to take %s" % answered, context, refusal_fails=False)
        self.assertEqual(gui.refusals(), [], context())
        self.assertEqual(gui.applied()[plies], answered, context())
        desktop.check_program_runs(self, work.file("zephrantile.log"), self.settings,
                                   ended=False)
        passed()


if __name__ == "__main__":
    harness.main()
