#!/usr/bin/env python3
"""ChessX 1.4.6, a desktop chess database with engine analysis, showing the board's thinking in
its analysis pane.

ChessX runs headless: on a private X display (Xvfb picks a free number itself), in its own
D-Bus session, with HOME and every XDG folder in the test's scratch folder. Its settings file
(chessx.ini) is written before it starts: the engine entry names the wrapper script that
refuses to run the program without the test's port line, with ChessX's own log of the dialogue
on; the built-in database download, the online tablebases and the version check are off, so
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
in UCI moves, the bestmove is the board's move, the program wrote nothing on its standard
error, and its session log shows no "info string" line to the GUI but the board's
identification. ChessX is ended by the test (SIGTERM), so the program's exit is not checked.

Needs: chessx, xvfb, xdotool, xclip, imagemagick, dbus (scripts/install-deps.sh). Every step has
a time-out; on a failure the screen is saved as chessx-failure.png in the scratch folder, which
ZEPH_KEEP_TMP=1 keeps. ZEPH_CHESSX_PICTURES=DIR (relative to the source tree, e.g. docs) saves
the screen with the pane as DIR/zephrantile-chessx.png.
"""

import os
import re
import shutil
import signal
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


class ChessX:
    """ChessX in its own D-Bus session, with HOME and the XDG folders under WORK/gui and the one
    engine entry ENGINE_NAME, which starts `engine`."""

    def __init__(self, work, display, engine):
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

    def engine_dialogue(self):
        """[(direction, text)] of ChessX's engine log: "<-" to the engine, "->" from it."""
        lines = []
        for line in harness.text_of_file(self.engine_log).splitlines():
            match = re.match(r"(<--|-->) (.*)$", line)
            if match:
                lines.append(({"<--": "<-", "-->": "->"}[match.group(1)], match.group(2)))
        return lines

    def save_screen(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=STEP_TIMEOUT,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def quit(self):
        """Ends ChessX (by its process id) and with it its D-Bus session; idempotent."""
        if self.proc.poll() is None:
            for child in self._children():
                try:
                    os.kill(child, signal.SIGTERM)
                except OSError:
                    pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.close()

    def _children(self):
        try:
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                return [int(pid) for pid in f.read().split()]
        except OSError:
            return []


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

    def test_analysis_pane_shows_the_boards_variation(self):
        started = time.monotonic()
        work = harness.WorkDir(prefix="zeph-chessx-")
        self.addCleanup(work.cleanup)
        board = harness.Board(work, "--game", harness.game_file(GAME), "--side", "white",
                              "--think", str(THINK_MS), "--id", BOARD_ID, ini=False)
        self.addCleanup(board.stop)
        harness.write_ini(work, {1: board.slave_path}, ["log=" + SESSION_LOG])
        harness.check_port_mapped(work.path)
        gui = ChessX(work, self.x.display, desktop.write_engine_wrapper(work, board.slave_path))
        self.addCleanup(gui.quit)
        failed = [True]

        def keep_screen():
            if failed[0]:
                gui.save_screen(work.file("chessx-failure.png"))
        self.addCleanup(keep_screen)

        def context():
            return ("\nChessX's engine log:\n%s\nthe program's errors:\n%s\nboard log (last "
                    "lines):\n%s" % (harness.text_of_file(gui.engine_log),
                                     harness.text_of_file(work.file("zephrantile.err")),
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

        self.assertEqual(harness.text_of_file(work.file("zephrantile.err")), "",
                         "the program wrote to its standard error")
        stray, identifications = harness.stray_info_strings(work.file(SESSION_LOG), BOARD_ID)
        self.assertEqual(stray, [], "info string lines to the GUI in a normal analysis")
        self.assertEqual(identifications, 1, context())
        failed[0] = False
        print("\nChessX: analysis shown after %.1f s: %r" % (time.monotonic() - started,
                                                             text.strip()), file=sys.stderr)


if __name__ == "__main__":
    harness.main()
