#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A whole game in Knights, KDE's chess GUI, with the program as its UCI engine and boardsim
playing the board's side of a game file on the program's serial line.

Knights runs headless under Xvfb, in its own D-Bus session, with HOME and every XDG folder in
the test's scratch folder. It speaks UCI itself: the engine is an entry
"NAME:COMMAND:uci" of engineConfigurations in ~/.config/knightsrc, COMMAND the program itself.
That entry has no working directory, so the program finds its settings as a player's would be
found, in the scratch HOME's ~/.config/zephrantile/zephrantile.ini, which maps COM1 to the test's
board and is in place, and checked to be the one file the program reads (in Knights's folder,
the program's and HOME), before Knights starts. The same knightsrc makes the player 2 that engine
and the human player 1 the colour the board does not play, so that the New Game dialog opens
ready and only needs its OK.

The GUI's moves are made with the mouse (xdotool), two clicks each, on Knights's plain board
(the one it draws when no desktop theme is installed), whose place is found in a screenshot.
Knights writes no log, so the program's session log (log= in the settings) tells what
Knights sent: every `position` after a board move must hold that move, and every move of the
GUI must reach the program. The game must end in Knights's own verdict: the board's mate, said
in a message box.

Every step has a time-out; on a failure the screen is saved as knights-failure.png in the
scratch folder, which ZEPH_KEEP_TMP=1 keeps.
"""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import harness  # noqa: E402
import desktop  # noqa: E402
from desktop import (PlainBoard, Screen, XServer, game_plies, run_tool,  # noqa: E402
                     end_gui, save_screen)

KNIGHTS = os.environ.get("KNIGHTS_BIN", "/usr/games/knights")
TOOLS = ("Xvfb", "xdotool", "import", "dbus-run-session")
ENGINE_NAME = "Zephrantile"
THINK_MS = 300
STEP_TIMEOUT = 30.0
START_TIMEOUT = 60.0
# The board plays White and mates; the GUI's moves (Black) castle.
GAME = ("short-castles-back-rank.txt", "white")

# Knights's plain board (no desktop theme installed).
LIGHT = (238, 238, 238)
DARK = (187, 187, 187)


def session_lines(log_text, direction):
    """The texts of the session log's lines of one direction ("from GUI", "to GUI")."""
    return re.findall(r"^\s*\d+ %s\s+(.*)$" % direction, log_text, re.M)


class Knights:
    """Knights in its own D-Bus session, with HOME and the XDG folders under WORK/gui, set up to
    play the human against the engine ENGINE_NAME, started as `engine`; `before_start(env)` is
    called with its environment before it starts."""

    def __init__(self, work, display, engine, human_colour, before_start):
        if ":" in engine:
            raise harness.HarnessError("Knights cannot start %r: it splits at ':'" % engine)
        home = os.path.join(work.path, "gui")
        self.home = home
        config = os.path.join(home, ".config")
        runtime = os.path.join(home, ".runtime")
        os.makedirs(config)
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(config, "knightsrc"), "w") as f:
            f.write("[Preferences]\nplaySounds=false\nanimationSpeed=Instant\n"
                    "[Accessibility]\nspeakOpponentsMoves=false\n"
                    "[Protocols]\n"
                    "engineConfigurations=%s:%s:uci\n"
                    "player1Protocol=Local\n"
                    "player2Protocol=XBoard\n"
                    "player2Program=%s\n"
                    "color=%s\n"
                    "computerDelay=0\n" % (ENGINE_NAME, engine, ENGINE_NAME,
                                          human_colour.capitalize()))
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config,
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=runtime,
                        DISPLAY=display, QT_QPA_PLATFORM="xcb", LANGUAGE="C", LANG="C.UTF-8",
                        LC_ALL="C.UTF-8")
        for variable in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XAUTHORITY"):
            self.env.pop(variable, None)
        before_start(self.env)
        self.out_path = work.file("knights.out")
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(["dbus-run-session", "--", KNIGHTS], env=self.env,
                                     cwd=home, stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=subprocess.STDOUT)

    def run(self, args, what):
        return run_tool(args, self.env, timeout=STEP_TIMEOUT, what=what).decode(
            errors="replace")

    def windows(self):
        """{window id: name} of the visible windows (Qt names a window of its own that is
        never shown, so the search goes by class)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "."],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
        names = {}
        for window in found.stdout.decode().split():
            name = subprocess.run(["xdotool", "getwindowname", window], env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  stdin=subprocess.DEVNULL, timeout=STEP_TIMEOUT)
            names[window] = name.stdout.decode(errors="replace").strip()
        return names

    def geometry(self, window):
        """(x, y, width, height) of a window."""
        text = self.run(["xdotool", "getwindowgeometry", "--shell", window], "window geometry")
        values = dict(line.split("=", 1) for line in text.split())
        return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))

    def click(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                 "clicking at %d,%d" % (x, y))

    def save_screen(self, path):
        save_screen(self.env, path)

    def quit(self):
        """Ends Knights (by its process id) and its D-Bus session; idempotent."""
        end_gui(self.proc)
        self._out.close()


def find_board(gui, flipped, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return PlainBoard(Screen(gui.env), LIGHT, DARK, flipped)
        except harness.HarnessError as error:
            if time.monotonic() >= deadline:
                raise harness.HarnessError("%s after %.0f s" % (error, timeout)) from None
        time.sleep(0.5)


@unittest.skipUnless(os.path.isfile(KNIGHTS) and all(shutil.which(t) for t in TOOLS),
                     "Knights or its tools are missing (scripts/install-deps.sh knights xvfb "
                     "xdotool imagemagick dbus installs them)")
class KnightsGameTest(unittest.TestCase):
    def test_whole_game(self):
        name, board_side = GAME
        moves = game_plies(name, board_side)
        human = "black" if board_side == "white" else "white"
        xlog = harness.WorkDir(prefix="zeph-xvfb-")
        self.addCleanup(xlog.cleanup)
        x = XServer(xlog.file("xvfb.log"), geometry="1024x768x24")
        self.addCleanup(x.stop)
        work = harness.WorkDir(prefix="zeph-knights-")
        self.addCleanup(work.cleanup)
        link = work.file("board")
        board = harness.Board(work, "--game", harness.game_file(name), "--side", board_side,
                              "--think", str(THINK_MS), "--id", harness.BOARD_ID.decode(),
                              "--link", link, ini=False)
        self.addCleanup(board.stop)
        program = os.path.abspath(harness.ZEPH_BIN)
        settings = []

        def own_settings(env):
            settings.append(desktop.write_user_settings(
                env, {1: link}, ["log=" + work.file("zephrantile.log")]))
            desktop.check_own_settings(env, [env["HOME"], os.path.dirname(program),
                                             os.path.dirname(KNIGHTS)], link)
        gui = Knights(work, x.display, program, human, own_settings)
        self.addCleanup(gui.quit)
        failed = [True]

        def keep_screen():
            if failed[0]:
                gui.save_screen(work.file("knights-failure.png"))
        self.addCleanup(keep_screen)

        def session():
            return harness.text_of_file(work.file("zephrantile.log"))

        def context():
            return ("\nKnights's windows: %r\nthe session log (last lines):\n%s\n"
                    "board log (last lines):\n%s" % (
                        gui.windows(), "\n".join(session().splitlines()[-12:]),
                        "\n".join(board.log_text().splitlines()[-8:])))

        def wait_for(test, what, timeout=STEP_TIMEOUT):
            deadline = time.monotonic() + timeout
            while True:
                value = test()
                if value:
                    return value
                if gui.proc.poll() is not None:
                    self.fail("Knights ended while waiting for %s%s" % (what, context()))
                if time.monotonic() >= deadline:
                    self.fail("timed out after %.0f s waiting for %s%s" % (timeout, what,
                                                                          context()))
                time.sleep(0.1)

        main = wait_for(lambda: next(iter(gui.windows()), None), "Knights's window",
                        START_TIMEOUT)
        time.sleep(1)
        known = set(gui.windows())
        left, top, _, _ = gui.geometry(main)
        gui.click(left + 26, top + 38)  # New, the tool bar's first button
        dialog = wait_for(lambda: next((w for w in gui.windows() if w not in known), None),
                          "the New Game dialog")
        left, top, width, height = gui.geometry(dialog)
        # OK is the dialog's default button. Without a window manager the keyboard goes to the
        # window under the pointer; should the key come too early, it is pressed again.
        gui.run(["xdotool", "mousemove", str(left + width // 2), str(top + height // 2)],
                "moving the pointer")
        deadline = time.monotonic() + STEP_TIMEOUT
        while dialog in gui.windows():
            if time.monotonic() >= deadline:
                self.fail("the New Game dialog stays after Return" + context())
            gui.run(["xdotool", "key", "Return"], "Return")
            time.sleep(2)
        wait_for(lambda: "greeting done" in board.log_text(), "the program to greet the board",
                 START_TIMEOUT)

        geometry = find_board(gui, flipped=human == "black")
        played = []
        for ply, (move, uci, white, by_board) in enumerate(moves):
            what = "%s's move %d%s %s (%s)" % ("the board" if by_board else "the GUI",
                                               ply // 2 + 1, "." if white else "...", move, uci)
            if by_board:
                board_moves = len([m for m in played if m[1]]) + 1
                wait_for(lambda: len([line for line in session_lines(session(), "to GUI")
                                      if line.startswith("bestmove")]) >= board_moves, what)
                # Knights has made the move on its board once the from-square is empty.
                wait_for(lambda: geometry.empty(Screen(gui.env), uci[:2]),
                         "Knights to show " + what)
            else:
                for square in (uci[:2], uci[2:4]):
                    gui.click(*geometry.centre(square))
                    time.sleep(0.2)
                position = "position startpos moves " + " ".join([m for m, _ in played] + [uci])
                wait_for(lambda: position in session_lines(session(), "from GUI"),
                         what + ", clicked on the board (Knights then sends %r)" % position)
            played.append((uci, by_board))

        # Knights says who won in a message box of its own.
        verdict = wait_for(lambda: next((w for w in gui.windows() if w not in known), None),
                           "Knights's verdict")
        self.assertEqual(gui.windows().get(verdict), "Game over \u2014 Knights", context())
        board.wait_for_log("< CLOSE", STEP_TIMEOUT)
        self.assertEqual(board.wait(STEP_TIMEOUT), 0, board.stderr_text())
        log = session()
        self.assertEqual([line for line in session_lines(log, "to GUI")
                          if line.startswith("bestmove")],
                         ["bestmove " + uci for _, uci, _, by_board in moves if by_board])
        self.assertEqual([line for line in session_lines(log, "to GUI")
                          if line.startswith("info string")],
                         ["info string " + harness.BOARD_ID.decode()])
        # Knights keeps its engine to the end: the runs so far read the test's settings.
        desktop.check_program_runs(self, work.file("zephrantile.log"), settings[0], ended=False)
        self.assertNotIn("zephrantile:", harness.text_of_file(gui.out_path),
                         "the program's standard error, where Knights passes it on")
        failed[0] = False


if __name__ == "__main__":
    harness.main()
