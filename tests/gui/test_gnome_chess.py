#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Whole games in GNOME Chess, a real desktop chess GUI, with the program as its UCI engine and
boardsim playing the board's side of a game file on the program's serial line.

GNOME Chess runs headless: on a private X display (Xvfb picks a free number itself), in its
own D-Bus session, with its settings in a key file and every XDG directory in the test's
scratch folder, so nothing of the machine's user is read or changed. It finds the engine
through an engines.conf in its private configuration directory, which it reads instead of
/etc/gnome-chess/engines.conf. The engine entry names the program itself: GNOME Chess starts
it in its own working directory, and the program finds the test's settings where a player's are
found, in the user's settings file of the scratch HOME (~/.config/zephrantile/zephrantile.ini),
which is in place, and checked to be the one file the program reads, before GNOME Chess starts.

The GUI's own moves are made with the mouse (xdotool): two clicks, from-square and to-square,
on the board, whose place on the screen is found in a screenshot. GNOME Chess's debug log says
what it read from the engine and wrote to it, which tells when each move has been taken.

Two games are played, the board White in one and Black in the other (see GAMES). Each checks
that GNOME Chess took every move (no "illegal", "desync" or "confused" in its log, the exact
"bestmove" line of every board move as GNOME Chess read it, its move list equal to the game's),
that its window title shows the board's win, that CLOSE reached the board at the game's end,
that the program ended with status 0 once GNOME Chess had ended, and that the program's
session log (log= in the settings) shows no "info string" line to the GUI but the board's
identification: a normal game brings no out-of-step note.

Needs: gnome-chess, xvfb, xdotool, imagemagick, dbus (scripts/gnome-test.sh installs them).
Every step has a time-out; on a failure the screen is saved as gnome-chess-failure.png in the
scratch folder, which ZEPH_KEEP_TMP=1 keeps. ZEPH_GNOME_PICTURES=DIR saves a picture of each
finished game's window in DIR.
"""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import desktop  # noqa: E402
import harness  # noqa: E402
from desktop import (STEP_TIMEOUT, START_TIMEOUT, Screen, XServer, run_tool,  # noqa: E402
                     end_gui, save_screen)

GNOME_CHESS = os.environ.get("GNOME_CHESS_BIN", "/usr/games/gnome-chess")
TOOLS = ("Xvfb", "xdotool", "import", "dbus-run-session", "gsettings")
ENGINE_NAME = "Zephrantile test board"
BOARD_ID = "GNOME Chess Test Board"
SESSION_LOG = "zephrantile.log"
# GNOME Chess gives up on an engine that has not moved for 30 s; the board thinks far less.
THINK_MS = 300

# (game file, the board's side). Between them the board castles on both sides, takes en
# passant, promotes (to a queen, and to a rook with check), gives check and mates; the GUI's
# moves, made by clicking, castle on both sides and give check too. See test_games_cover.
GAMES = (("short-castles-back-rank.txt", "white"),
         ("long-castles-underpromotion.txt", "black"))

# What GNOME Chess says when it turns an engine's move down or gives up on the engine.
REFUSAL = re.compile(r"gnome-chess.*(?:illegal|desync|did not move|discarding|no move with)",
                     re.I)
TITLE_WIN = {"white": "White Wins", "black": "Black Wins"}


def plies(name, board_side):
    """[(move, uci, white, by_board)] of a game with the board on `board_side`."""
    board_white = board_side == "white"
    result = []
    for ply, move in enumerate(harness.load_moves(name)):
        white = ply % 2 == 0
        result.append((move, harness.uci_of(move, white), white, white == board_white))
    return result


class BoardGeometry:
    """Where the squares of GNOME Chess's board are on the screen. The board sits in a dark
    frame half a square wide, so the frame is nine squares across; White is at the bottom
    (board-side 'white')."""

    FRAME = (46, 52, 54)
    LIGHT = (238, 238, 236)
    DARK = (186, 189, 182)

    def __init__(self, screen):
        for y in range(screen.height):
            start, length = screen.longest_run(y, self.FRAME)
            if length >= 9 * 16:
                break
        else:
            raise harness.HarnessError("no chess board on the screen")
        self.square = length / 9.0
        self.left = start + self.square / 2
        self.top = y + self.square / 2
        # Check that the squares are where they were computed to be: the top left corners of
        # a8 and b8 (no piece covers them) are light and dark.
        corners = [screen.pixel(int(self.left + file * self.square) + 2, int(self.top) + 2)
                   for file in (0, 1)]
        if corners != [self.LIGHT, self.DARK]:
            raise harness.HarnessError("the board found at %d,%d (squares of %.1f pixels) has "
                                       "no light a8 and dark b8: %r" %
                                       (self.left, self.top, self.square, corners))

    def centre(self, square):
        file = ord(square[0]) - ord("a")
        rank = int(square[1])
        return (int(self.left + (file + 0.5) * self.square),
                int(self.top + (8 - rank + 0.5) * self.square))


def find_board(gui, timeout=START_TIMEOUT):
    """The board's geometry, once GNOME Chess has drawn it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return BoardGeometry(Screen(gui.env))
        except harness.HarnessError as error:
            if time.monotonic() >= deadline:
                raise harness.HarnessError("%s after %.0f s:\n%s" % (error, timeout,
                                                                      gui.log_tail())) from None
        time.sleep(0.5)


class GnomeChess:
    """GNOME Chess in its own D-Bus session, with private settings and XDG folders under
    WORK/gui, playing the colour that the board does not play against the engine entry
    `ENGINE_NAME`, which starts `engine` (a program on no PATH); `before_start(env)` is called
    with its environment before it starts."""

    def __init__(self, work, display, engine, human_side, before_start):
        gui = os.path.join(work.path, "gui")
        folders = {name: os.path.join(gui, name) for name in
                   ("home", "config", "data", "cache", "runtime")}
        for path in folders.values():
            os.makedirs(path, mode=0o700, exist_ok=True)
        os.makedirs(os.path.join(folders["config"], "gnome-chess"))
        self.engines_conf = os.path.join(folders["config"], "gnome-chess", "engines.conf")
        with open(self.engines_conf, "w") as f:
            f.write("[%s]\nprotocol=uci\nbinary=%s\ndelay-before-move=0\n" % (ENGINE_NAME, engine))
        self.env = dict(os.environ, HOME=folders["home"], XDG_CONFIG_HOME=folders["config"],
                        XDG_DATA_HOME=folders["data"], XDG_CACHE_HOME=folders["cache"],
                        XDG_RUNTIME_DIR=folders["runtime"], DISPLAY=display,
                        GSETTINGS_BACKEND="keyfile", GDK_BACKEND="x11", GTK_A11Y="none",
                        NO_AT_BRIDGE="1", G_MESSAGES_DEBUG="gnome-chess", LANGUAGE="C",
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        for variable in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XAUTHORITY"):
            self.env.pop(variable, None)
        self.home = folders["home"]
        before_start(self.env)
        settings = (("opponent", ENGINE_NAME), ("play-as", human_side),
                    ("board-side", "white"), ("show-move-hints", "false"),
                    ("clock-type", "simple"), ("duration", "0"))
        for key, value in settings:
            text = value if value.isdigit() or value in ("true", "false") else "'%s'" % value
            run_tool(["gsettings", "set", "org.gnome.Chess", key, text], self.env,
                     what="gsettings set %s" % key)
        self.log_path = os.path.join(work.path, "gnome-chess.log")
        self._log = open(self.log_path, "wb")
        # The engine inherits GNOME Chess's working directory, where it finds no settings.
        self.proc = subprocess.Popen(["dbus-run-session", "--", GNOME_CHESS], env=self.env,
                                     cwd=folders["home"], stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        self.window = None

    # -- the log

    def log_text(self):
        return harness.text_of_file(self.log_path)

    def log_tail(self, count=30):
        return "\n".join(self.log_text().splitlines()[-count:])

    def read_from_engine(self):
        """The lines GNOME Chess read from the engine, as its log writes them (a CR shows as
        \\u000d)."""
        return re.findall(r"Read from engine: '(.*)'$", self.log_text(), re.M)

    def written_to_engine(self):
        return re.findall(r"Writing line to engine: '(.*)'$", self.log_text(), re.M)

    def engine_moves(self):
        return re.findall(r"Engine moves (\S*)", self.log_text())

    def refusals(self):
        return [line for line in self.log_text().splitlines() if REFUSAL.search(line)]

    # -- the window

    def run(self, args, what):
        return run_tool(args, self.env, what=what).decode(errors="replace")

    def find_window(self, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise harness.HarnessError("GNOME Chess ended (status %d) before its window "
                                           "showed:\n%s" % (self.proc.returncode,
                                                            self.log_tail()))
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "to Move|Wins|Drawn|Oops"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
            ids = found.stdout.split()
            if ids:
                self.window = ids[0].decode()
                return self.window
            if time.monotonic() >= deadline:
                raise harness.HarnessError("GNOME Chess's window did not show within %.0f s:\n%s"
                                           % (timeout, self.log_tail()))
            time.sleep(0.2)

    def title(self):
        return self.run(["xdotool", "getwindowname", self.window], "reading the title").strip()

    def click(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                 "clicking at %d,%d" % (x, y))

    def save_screen(self, path):
        save_screen(self.env, path)

    def save_window(self, path):
        """A picture of GNOME Chess's window (for the README)."""
        run_tool(["import", "-window", self.window, path], self.env, what="saving the window")

    # -- the end

    def quit(self):
        """Ends GNOME Chess (by its process id) and with it its D-Bus session; idempotent."""
        end_gui(self.proc)
        self._log.close()


class GameCoverageTest(unittest.TestCase):
    """The two games must keep covering what the runs are meant to prove."""

    def test_games_cover(self):
        board, gui = [], []
        for name, side in GAMES:
            moves = plies(name, side)
            self.assertTrue(moves[-1][3] and moves[-1][0].endswith("++"),
                            "in %s the board (%s) does not mate" % (name, side))
            for move, _, white, by_board in moves:
                (board if by_board else gui).append((move, white))
        self.assertEqual({side for _, side in GAMES}, {"white", "black"})
        wanted = {
            "castling short": lambda m, w: m.startswith("O-O") and not m.startswith("O-O-O"),
            "castling long": lambda m, w: m.startswith("O-O-O"),
            "en passant": lambda m, w: m.lower().endswith("/ep"),
            "promotion": lambda m, w: re.search(r"/[QRBN]", m),
            "check": lambda m, w: m.endswith("+") and not m.endswith("++"),
            "mate": lambda m, w: m.endswith("++"),
        }
        missing = [what for what, test in wanted.items()
                   if not any(test(move, white) for move, white in board)]
        self.assertEqual(missing, [], "the board's moves lack these")
        missing = [what for what in ("castling short", "castling long", "check")
                   if not any(wanted[what](move, white) for move, white in gui)]
        self.assertEqual(missing, [], "the GUI's moves lack these")
        # A promotion by the GUI would open GNOME Chess's piece dialog, which is not clicked.
        self.assertEqual([m for m, _ in gui if "/" in m and "ep" not in m.lower()], [])


@unittest.skipUnless(os.access(GNOME_CHESS, os.X_OK) and all(shutil.which(t) for t in TOOLS),
                     "GNOME Chess or its tools are missing (scripts/gnome-test.sh installs them)")
class GnomeChessGamesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xlog = harness.WorkDir(prefix="zeph-xvfb-")
        cls.x = XServer(cls.xlog.file("xvfb.log"))

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()
        cls.xlog.cleanup()

    def test_board_white(self):
        self.play(*GAMES[0])

    def test_board_black(self):
        self.play(*GAMES[1])

    def play(self, name, board_side):
        moves = plies(name, board_side)
        human_side = "black" if board_side == "white" else "white"
        work = harness.WorkDir(prefix="zeph-gnome-")
        self.addCleanup(work.cleanup)
        board = harness.Board(work, "--game", harness.game_file(name), "--side", board_side,
                              "--think", str(THINK_MS), "--id", BOARD_ID, ini=False)
        self.addCleanup(board.stop)
        program = os.path.abspath(harness.ZEPH_BIN)
        settings = []

        def own_settings(env):
            settings.append(desktop.write_user_settings(
                env, {1: board.slave_path}, ["log=" + work.file(SESSION_LOG)]))
            desktop.check_own_settings(env, [env["HOME"], os.path.dirname(program),
                                             os.path.dirname(GNOME_CHESS)], board.slave_path)
        gui = GnomeChess(work, self.x.display, program, human_side, own_settings)
        self.addCleanup(gui.quit)
        failed = [True]

        def keep_screen():
            if failed[0]:
                gui.save_screen(work.file("gnome-chess-failure.png"))
        self.addCleanup(keep_screen)

        def context():
            try:
                title = gui.title() if gui.window else None
            except harness.HarnessError as error:
                title = str(error)
            return ("\nGNOME Chess's window: %r\nits log:\n%s\nboard log (last lines):\n%s" %
                    (title, gui.log_tail(), "\n".join(board.log_text().splitlines()[-12:])))

        def wait_for(test, what, timeout=STEP_TIMEOUT):
            deadline = time.monotonic() + timeout
            while True:
                refused = gui.refusals()
                if refused:
                    self.fail("GNOME Chess did not take a move (%s):\n%s%s" %
                              (what, "\n".join(refused), context()))
                if test():
                    return
                if gui.proc.poll() is not None:
                    self.fail("GNOME Chess ended while waiting for %s%s" % (what, context()))
                if time.monotonic() >= deadline:
                    self.fail("timed out after %.0f s waiting for %s%s" % (timeout, what,
                                                                          context()))
                time.sleep(0.1)

        gui.find_window()
        geometry = None  # found on the screen before the GUI's first move
        played = []  # UCI moves so far, as GNOME Chess must list them to the engine
        board_moves = 0
        for ply, (move, uci, white, by_board) in enumerate(moves):
            what = "%s's move %d%s %s (%s)" % ("the board" if by_board else "the GUI",
                                               ply // 2 + 1, "." if white else "...", move, uci)
            if by_board:
                board_moves += 1
                wait_for(lambda: len(gui.engine_moves()) >= board_moves, what)
                self.assertEqual(gui.engine_moves()[-1], uci, what + context())
            else:
                if geometry is None:
                    geometry = find_board(gui)
                sent_before = len(gui.written_to_engine())
                # GNOME Chess takes clicks for the player to move only once the board's move
                # is on its board: the title names the side to move, and whether it is in check.
                colour = "White" if white else "Black"
                checked = ply > 0 and moves[ply - 1][0].endswith("+")
                to_move = colour + (" is in Check" if checked else " to Move")
                wait_for(lambda: gui.title() == to_move, "%r in the title before %s" %
                         (to_move, what))
                for square in (uci[:2], uci[2:4]):
                    gui.click(*geometry.centre(square))
                    time.sleep(0.2)
                position = "position startpos moves " + " ".join(played + [uci])
                wait_for(lambda: position in gui.written_to_engine()[sent_before:],
                         what + ", clicked on the board (GNOME Chess then sends %r)" % position)
            played.append(uci)

        winner = "white" if moves[-1][2] else "black"
        wait_for(lambda: gui.title() == TITLE_WIN[winner],
                 "the title %r after the board's mate" % TITLE_WIN[winner])
        # The board's game is over: the program closes the board's port (CLOSE, and the board
        # ends) but stays for GNOME Chess's next game, until GNOME Chess ends.
        board.wait_for_log("< CLOSE", STEP_TIMEOUT)
        self.assertEqual(board.wait(STEP_TIMEOUT), 0, board.stderr_text())

        expected = ["bestmove " + uci for _, uci, _, by_board in moves if by_board]
        read = gui.read_from_engine()
        got = [line for line in read if line.startswith("bestmove")]
        self.assertEqual(got, expected, "bestmove lines as GNOME Chess read them" + context())
        # GNOME Chess splits the engine's output at LF only and keeps a CR (its log shows it
        # as \u000d); the program's lines must end in LF alone.
        self.assertEqual([line for line in read if "\\u000d" in line], [], context())
        # The engine's standard error goes where GNOME Chess's own goes, into its log.
        self.assertNotIn("zephrantile:", gui.log_text(), "the program wrote to its standard error")
        self.assertEqual(gui.refusals(), [], context())
        # A normal game: the program says nothing to the GUI but the board's identification
        # (no out-of-step note, no kept move).
        stray, identifications = harness.stray_info_strings(work.file(SESSION_LOG), BOARD_ID)
        self.assertEqual(stray, [], "info string lines to the GUI in a normal game")
        self.assertEqual(identifications, 1, harness.text_of_file(work.file(SESSION_LOG)))
        # Settle: nothing may go wrong after the end either (a late message, a crash).
        time.sleep(1)
        self.assertEqual(gui.refusals(), [], context())
        self.assertEqual(gui.title(), TITLE_WIN[winner], context())
        pictures = os.environ.get("ZEPH_GNOME_PICTURES")
        if pictures:
            gui.save_window(os.path.join(pictures, "gnome-chess-board-%s.png" % board_side))
        # GNOME Chess ended closes the program's input: the program ends with status 0.
        gui.quit()
        log = work.file(SESSION_LOG)
        harness.wait_until(lambda: all(run["status"] is not None
                                       for run in desktop.program_runs(log)),
                           "the program to end after GNOME Chess", STEP_TIMEOUT)
        desktop.check_program_runs(self, log, settings[0])
        failed[0] = False


if __name__ == "__main__":
    harness.main()
