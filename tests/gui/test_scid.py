#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Whole games in Scid 4.7 (Play > Serious game), with the program as Scid's UCI engine and
boardsim playing the board's side of a game file on the program's serial line.

Scid runs headless, as the GNOME Chess test runs its GUI: on a private X display (Xvfb picks a
free number itself), in its own D-Bus session, with HOME and every XDG directory in the test's
scratch folder. Its engine list (~/.scid4.7/config/engines.dat) names the program itself,
started in Scid's working directory: the program finds the test's settings where a player's are
found, in the user's settings file of the scratch HOME (~/.config/zephrantile/zephrantile.ini),
which maps COM1 to the test's board and is in place, and checked to be the one file the program
reads, before Scid starts; the program's session log tells its runs and exit status. Its
options file turns
off its opening book (it would play the engine's first moves itself) and keeps the Analysis
tab out of the layout: the default layout starts engine 1 in that tab at launch.

Scid's own moves are real clicks (xdotool): on the menu bar, the Serious game dialog, the
board's squares (two clicks a move) and the Stop button. Where things are on the screen, and
what Scid's game holds, is asked of Scid through Tk's `send`, which Tk allows only on a display
with access control: the X server is given a cookie (-auth) and every client gets it too.

Two games are played, the board White in one and Black in the other. Each checks that Scid
took every move of the board (its game's moves equal the game file's), that Scid's game ends in
the board's mate and Scid asks for no move after it, that no message box showed (Scid shows
"The analysis engine terminated..." when its engine ends by itself), that CLOSE reached the
board, that the program still runs after the game and ends with status 0 once Scid's Stop
button has sent it `quit`, that Scid started the engine once, and, from the program's session
log (log= in the settings), that the only `info string` line Scid got was the board's
identification.

Scid 4.7 records no result for a Serious game (the Result tag stays "*" after a mate; only its
header editor sets it), so the game's end is read from the position: the last move is a mate.

Needs: scid, xvfb, xdotool, xauth, tk (wish), dbus. Every step has a time-out; on a failure the
screen is saved as scid-failure.png in the scratch folder, which ZEPH_KEEP_TMP=1 keeps.
"""

import binascii
import os
import select
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "blackbox"))
sys.path.insert(0, HERE)
import desktop  # noqa: E402
import harness  # noqa: E402
from desktop import (STEP_TIMEOUT, START_TIMEOUT, XServer, end_gui, run_tool,  # noqa: E402
                     save_screen)
from test_session_log import log_entries  # noqa: E402

SCID = os.environ.get("SCID_BIN", "/usr/games/scid")
TOOLS = ("Xvfb", "xdotool", "xauth", "wish", "dbus-run-session")
ENGINE_NAME = "Zephrantile test board"
THINK_MS = 300
# After the game's end, how long the program must go on running and Scid stay free of message
# boxes: longer than the program's wait for a move at a game's end.
SETTLE_SECONDS = 4.0
SESSION_LOG = "session.log"

# (game file, the board's side): between them the board castles on both sides, takes en
# passant, promotes and mates; Scid's clicked moves castle on both sides and never promote
# (a promotion opens Scid's piece dialog). The GNOME Chess test checks what the games cover.
GAMES = (("short-castles-back-rank.txt", "white"),
         ("long-castles-underpromotion.txt", "black"))

# Scid's options: no opening book for the engine, no tip of the day, no suggested move on a
# single click, and a layout of the board alone (no Analysis tab, which would start engine 1).
LAYOUT = "{{MainWindowGeometry 1000x740+0+0} {{.pw vertical {}} {TNotebook .nb .fdockmain}}}"
OPTIONS = ("set startup(tip) 0\n"
           "set suggestMoves 0\n"
           "set ::sergame::useBook 0\n"
           "set ::sergame::startFromCurrent 0\n"
           "set ::sergame::isOpening 0\n"
           "set ::sergame::timeMode timebonus\n"
           "set ::docking::layout_list(1) %s\n"
           "set ::docking::layout_list(auto) %s\n" % (LAYOUT, LAYOUT))

# A Tk client that passes scripts to another Tk interpreter with `send` and prints the
# answers: one request a line ("TARGET SCRIPT", both hex-encoded; an empty target means the
# client itself), one answer a line ("ok TEXT" or "error TEXT", backslash and line ends
# escaped).
TK_CLIENT = r"""
wm withdraw .
fconfigure stdout -buffering line
proc answer {code text} {
    puts "$code [string map [list \\ \\\\ \n \\n \r \\r] $text]"
}
while {[gets stdin line] >= 0} {
    lassign [split $line " "] target script
    set target [binary decode hex $target]
    set script [encoding convertfrom utf-8 [binary decode hex $script]]
    if {$target eq ""} {
        set failed [catch {uplevel #0 $script} result]
    } else {
        set failed [catch {send -- $target $script} result]
    }
    answer [expr {$failed ? "error" : "ok"}] $result
}
exit
"""

# Scripts run inside Scid (through `apply`, so that they leave no variables behind).
MESSAGE_BOXES = r"""apply {{} {
    set texts {}
    set todo [list .]
    while {[llength $todo]} {
        set todo [lassign $todo w]
        if {[string match *__tk__messagebox $w] && [winfo exists $w.msg]} {
            lappend texts [$w.msg cget -text]
        }
        lappend todo {*}[winfo children $w]
    }
    return [join $texts \x1f]
}}"""
SQUARE_CENTRE = r"""apply {{name} {
    lassign [::board::midSquare .main.board [::board::sq $name]] x y
    set bd .main.board.bd
    list [expr {int($x) + [winfo rootx $bd]}] [expr {int($y) + [winfo rooty $bd]}]
}} %s"""
MENU_BAR_ENTRY = r"""apply {{label} {
    foreach m [winfo children .] {
        if {[winfo class $m] ne "Menu" || ![winfo ismapped $m]} continue
        for {set i 0} {$i <= [$m index end]} {incr i} {
            if {[$m type $i] eq "cascade" && [$m entrycget $i -label] eq $label} {
                return [list [expr {[winfo rootx $m] + [$m xposition $i] + 10}] \
                             [expr {[winfo rooty $m] + [$m yposition $i] + 10}]]
            }
        }
    }
}} {%s}"""
POSTED_MENU_ENTRY = r"""apply {{label} {
    set todo [winfo children .]
    while {[llength $todo]} {
        set todo [lassign $todo m]
        lappend todo {*}[winfo children $m]
        if {[winfo class $m] ne "Menu" || ![winfo ismapped $m] || [$m cget -type] eq "menubar"} {
            continue
        }
        for {set i 0} {$i <= [$m index end]} {incr i} {
            if {[$m type $i] eq "command" && [$m entrycget $i -label] eq $label} {
                set bottom [winfo height $m]
                if {$i < [$m index end]} { set bottom [$m yposition [expr {$i + 1}]] }
                return [list [expr {[winfo rootx $m] + 20}] \
                             [expr {[winfo rooty $m] + ([$m yposition $i] + $bottom) / 2}]]
            }
        }
    }
}} {%s}"""
WIDGET_CENTRE = r"""apply {{w} {
    if {![winfo exists $w] || ![winfo ismapped $w]} return
    list [expr {[winfo rootx $w] + [winfo width $w] / 2}] \
         [expr {[winfo rooty $w] + [winfo height $w] / 2}]
}} %s"""
STOP_BUTTON = r"""apply {{} {
    set t .main.board.bar.info.t
    if {[catch {$t bbox color.first} box] || [llength $box] != 4} return
    lassign $box x y w h
    list [expr {[winfo rootx $t] + $x + $w / 2}] [expr {[winfo rooty $t] + $y + $h / 2}]
}}"""
# Scid has started: its board shows, its progress window (the spelling file) is gone and the
# last step of its start-up (which defines `fullname`) has run. Clicks before that get lost.
STARTED = ("expr {[winfo exists .main.board.bd] && [winfo ismapped .main.board.bd] && "
           "![winfo exists .progressWin] && [llength [info procs ::fullname]]}")
INFO_BAR = "apply {{} {string trim [.main.board.bar.info.t get 1.0 end]}}"


def plies(name, board_side):
    """[(move, uci, white, by_board)] of a game with the board on `board_side`."""
    return [(move, harness.uci_of(move, ply % 2 == 0), ply % 2 == 0,
             (ply % 2 == 0) == (board_side == "white"))
            for ply, move in enumerate(harness.load_moves(name))]


def hex_of(text):
    return binascii.hexlify(text.encode("utf-8")).decode()


class TkSend:
    """A wish process that asks the Tk interpreter of another program for things (`send`)."""

    def __init__(self, work, env):
        script = work.write("tk-client.tcl", TK_CLIENT)
        self.proc = subprocess.Popen(["wish", script], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._pending = b""

    def ask(self, target, script, timeout=STEP_TIMEOUT):
        """The result of `script` in the interpreter `target` ("" for the client itself);
        raises HarnessError when it fails or takes longer than `timeout`."""
        if self.proc.poll() is not None:
            raise harness.HarnessError("the Tk client ended (status %d)" % self.proc.returncode)
        self.proc.stdin.write(("%s %s\n" % (hex_of(target), hex_of(script))).encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while b"\n" not in self._pending:
            ready, _, _ = select.select([self.proc.stdout], [], [],
                                        max(deadline - time.monotonic(), 0))
            chunk = os.read(self.proc.stdout.fileno(), 65536) if ready else None
            if chunk is None:
                self.stop()
                raise harness.HarnessError("no answer within %.0f s to: %s" % (timeout, script))
            if not chunk:
                raise harness.HarnessError("the Tk client ended while asked: %s" % script)
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        code, _, text = line.decode("utf-8", "replace").partition(" ")
        text = text.replace("\\n", "\n").replace("\\r", "\r").replace("\\\\", "\\")
        if code != "ok":
            raise harness.HarnessError("%s failed: %s" % (script.splitlines()[0], text))
        return text

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass


class Scid:
    """Scid in its own D-Bus session, with HOME and the XDG folders under WORK/gui, the engine
    entry `ENGINE_NAME` (which starts `engine`) as its only engine; `before_start(env)` is
    called with its environment before it starts."""

    def __init__(self, work, display, xauthority, engine, before_start):
        gui = os.path.join(work.path, "gui")
        folders = {name: os.path.join(gui, name) for name in
                   ("home", "config", "data", "cache", "runtime")}
        for path in folders.values():
            os.makedirs(path, mode=0o700, exist_ok=True)
        config = os.path.join(folders["home"], ".scid4.7", "config")
        os.makedirs(config)
        with open(os.path.join(config, "engines.dat"), "w") as f:
            f.write("engine {\nName {%s}\nCmd {%s}\nArgs {}\nDir .\nElo 0\nTime 0\nURL {}\n"
                    "UCI 1\nUCIoptions {}\n}\n" % (ENGINE_NAME, engine))
        with open(os.path.join(config, "options.dat"), "w") as f:
            f.write(OPTIONS)
        self.env = dict(os.environ, HOME=folders["home"], XDG_CONFIG_HOME=folders["config"],
                        XDG_DATA_HOME=folders["data"], XDG_CACHE_HOME=folders["cache"],
                        XDG_RUNTIME_DIR=folders["runtime"], DISPLAY=display,
                        XAUTHORITY=xauthority, LANGUAGE="C", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        for variable in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"):
            self.env.pop(variable, None)
        before_start(self.env)
        self.log_path = os.path.join(work.path, "scid.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(["dbus-run-session", "--", SCID], env=self.env,
                                     cwd=folders["home"], stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        self.tk = TkSend(work, self.env)
        self.interp = None

    def log_tail(self, count=20):
        return "\n".join(harness.text_of_file(self.log_path).splitlines()[-count:])

    def find(self, timeout=START_TIMEOUT):
        """Waits for Scid's Tk interpreter and its board."""
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise harness.HarnessError("Scid ended (status %d) before its board showed:\n%s"
                                           % (self.proc.returncode, self.log_tail()))
            # A Scid ended by a signal leaves its name registered on the display: try each.
            for name in self.tk.ask("", "join [winfo interps] \\n").split("\n"):
                if not name.startswith("scid"):
                    continue
                self.interp = name
                try:
                    if self.ask(STARTED) == "1":
                        return
                except harness.HarnessError:
                    pass
            if time.monotonic() >= deadline:
                raise harness.HarnessError("Scid's board did not show within %.0f s:\n%s" %
                                           (timeout, self.log_tail()))
            time.sleep(0.3)

    def ask(self, script):
        return self.tk.ask(self.interp, script)

    # -- what Scid holds

    def moves(self):
        """The game's moves as Scid holds them, in coordinate notation."""
        return self.ask("sc_game moves coord").split()

    def result(self):
        return self.ask("sc_game info result")

    def message_boxes(self):
        """The texts of the message boxes Scid shows."""
        answer = self.ask(MESSAGE_BOXES)
        return answer.split("\x1f") if answer else []

    def info_bar(self):
        return self.ask(INFO_BAR)

    def position_of(self, script):
        """(x, y) on the screen that `script` answers, or None for an empty answer."""
        answer = self.ask(script).split()
        return (int(float(answer[0])), int(float(answer[1]))) if answer else None

    # -- the mouse and the keyboard

    def run(self, args, what):
        return run_tool(args, self.env, what=what)

    def click(self, where, what):
        self.run(["xdotool", "mousemove", str(where[0]), str(where[1]), "click", "1"],
                 "clicking %s at %d,%d" % ((what,) + tuple(where)))

    def key(self, where, key):
        self.run(["xdotool", "mousemove", str(where[0]), str(where[1]), "key", key],
                 "pressing %s" % key)

    def save_screen(self, path):
        if not shutil.which("import"):
            return
        save_screen(self.env, path)

    # -- the end

    def quit(self):
        """Ends Scid (its processes by id) and with it its D-Bus session; idempotent."""
        self.tk.stop()
        end_gui(self.proc)
        self._log.close()


@unittest.skipUnless(os.access(SCID, os.X_OK) and all(shutil.which(t) for t in TOOLS),
                     "Scid or its tools are missing (scripts/install-deps.sh scid xvfb xdotool "
                     "xauth tk dbus)")
class ScidSeriousGameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xdir = harness.WorkDir(prefix="zeph-xvfb-")
        cookie = binascii.hexlify(os.urandom(16)).decode()
        server_auth = cls.xdir.file("server.auth")
        # The server reads every cookie of its file, whatever display the entry names.
        run_tool(["xauth", "-f", server_auth, "add", ":0", ".", cookie], dict(os.environ),
                 what="xauth add")
        cls.x = XServer(cls.xdir.file("xvfb.log"), geometry="1024x768x24",
                        args=["-auth", server_auth])
        cls.xauthority = cls.xdir.file("client.auth")
        run_tool(["xauth", "-f", cls.xauthority, "add", cls.x.display, ".", cookie],
                 dict(os.environ), what="xauth add")

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()
        cls.xdir.cleanup()

    def test_board_white(self):
        self.play(*GAMES[0])

    def test_board_black(self):
        self.play(*GAMES[1])

    def play(self, name, board_side):
        moves = plies(name, board_side)
        work = harness.WorkDir(prefix="zeph-scid-")
        self.addCleanup(work.cleanup)
        board = harness.Board(work, "--game", harness.game_file(name), "--side", board_side,
                              "--think", str(THINK_MS), ini=False)
        self.addCleanup(board.stop)
        program = os.path.abspath(harness.ZEPH_BIN)
        settings = []
        log = work.file(SESSION_LOG)

        def own_settings(env):
            settings.append(desktop.write_user_settings(env, {1: board.slave_path},
                                                        ["log=" + log]))
            desktop.check_own_settings(env, [env["HOME"], os.path.dirname(program),
                                             os.path.dirname(SCID)], board.slave_path)
        scid = Scid(work, self.x.display, self.xauthority, program, own_settings)
        self.addCleanup(scid.quit)
        failed = [True]

        def keep_screen():
            if failed[0]:
                scid.save_screen(work.file("scid-failure.png"))
        self.addCleanup(keep_screen)

        def context():
            try:
                state = "moves %s, result %s, info bar %r" % (" ".join(scid.moves()),
                                                             scid.result(), scid.info_bar())
            except harness.HarnessError as error:
                state = str(error)
            return ("\nScid: %s\nits output:\n%s\nboard log (last lines):\n%s\nprogram's "
                    "session log (last lines):\n%s" % (
                        state, scid.log_tail(), "\n".join(board.log_text().splitlines()[-8:]),
                        "\n".join(harness.text_of_file(
                            work.file(SESSION_LOG)).splitlines()[-12:])))

        def check_no_message_box():
            boxes = scid.message_boxes()
            if boxes:
                terminated = [b for b in boxes if "engine terminated" in b]
                self.fail("%s: %s%s" % (
                    "Scid saw its engine end by itself" if terminated else "Scid showed a "
                    "message box", " / ".join(boxes), context()))

        def wait_for(test, what, timeout=STEP_TIMEOUT):
            deadline = time.monotonic() + timeout
            while True:
                check_no_message_box()
                if test():
                    return
                if scid.proc.poll() is not None:
                    self.fail("Scid ended while waiting for %s%s" % (what, context()))
                if time.monotonic() >= deadline:
                    self.fail("timed out after %.0f s waiting for %s%s" % (timeout, what,
                                                                          context()))
                time.sleep(0.2)

        scid.find()
        # The engine plays the side at the top of Scid's board: turn it for the board to be
        # White ("." turns the board).
        if board_side == "white":
            scid.key(scid.position_of(WIDGET_CENTRE % ".main.board.bd"), "period")
            wait_for(lambda: scid.ask("::board::isFlipped .main.board") == "1",
                     "Scid's board to turn")

        # Play > Serious game, then Play in its dialog.
        def found(script):
            """A test that keeps the position `script` answers, once it answers one."""
            def test():
                found.position = scid.position_of(script)
                return found.position
            return test

        scid.click(scid.position_of(MENU_BAR_ENTRY % "Play"), "the Play menu")
        wait_for(found(POSTED_MENU_ENTRY % "Serious game"), "the Play menu to open")
        scid.click(found.position, "Serious game")
        wait_for(found(WIDGET_CENTRE % ".configSerGameWin.fbuttons.close"),
                 "the Serious game dialog")
        button = found.position
        self.assertEqual(scid.ask(".configSerGameWin.fengines.fEnginesList.lbEngines set "
                                  "[.configSerGameWin.fengines.fEnginesList.lbEngines "
                                  "selection] 0"), ENGINE_NAME)
        scid.click(button, "Play in the Serious game dialog")
        wait_for(lambda: scid.info_bar().startswith("Playing..."), "the game to start",
                 START_TIMEOUT)
        self.assertEqual(scid.ask("list $::sergame::engineColor $::sergame::useBook"),
                         "%s 0" % board_side)

        played = []
        for ply, (move, uci, white, by_board) in enumerate(moves):
            what = "%s's move %d%s %s (%s)" % ("the board" if by_board else "Scid",
                                               ply // 2 + 1, "." if white else "...", move, uci)
            if not by_board:
                for square in (uci[:2], uci[2:4]):
                    scid.click(scid.position_of(SQUARE_CENTRE % square), square)
                    time.sleep(0.2)
            wait_for(lambda: len(scid.moves()) > ply, what)
            self.assertEqual(scid.moves(), played + [uci], what + context())
            played.append(uci)

        # Scid's game ends in the board's mate: its last move is written with "#", the side
        # to move has no move, and the Serious game asks the engine for none after it.
        self.assertTrue(scid.ask("sc_game info previousMove").endswith("#"), context())
        self.assertEqual(scid.ask("sc_pos moves"), "", context())
        board.wait_for_log("< CLOSE", STEP_TIMEOUT)
        self.assertEqual(board.wait(STEP_TIMEOUT), 0, board.stderr_text())

        # Settle: the program stays, Scid keeps its engine and shows nothing.
        time.sleep(SETTLE_SECONDS)
        check_no_message_box()
        self.assertEqual([run["status"] for run in desktop.program_runs(log)], [None],
                         "the program ended after the game, before Scid told it to quit" +
                         context())
        self.assertNotEqual(scid.ask("set ::uci::uciInfo(pipe3)"), "",
                            "Scid no longer holds its engine" + context())
        self.assertEqual(scid.moves(), played, context())

        # Stop: Scid sends stop and quit and closes the pipe; the program ends with status 0.
        scid.click(scid.position_of(STOP_BUTTON), "Stop")
        wait_for(lambda: all(run["status"] is not None for run in desktop.program_runs(log)),
                 "the program to end after Scid's Stop")
        desktop.check_program_runs(self, log, settings[0])
        # The engine's standard error goes where Scid's own goes, into its log.
        self.assertNotIn("zephrantile:", harness.text_of_file(scid.log_path),
                         "the program wrote to its standard error")
        # The session log is appended to: one start, or Scid started the engine elsewhere too
        # (at launch, for an Analysis tab).
        entries = log_entries(work.file(SESSION_LOG))
        starts = [text for _, source, text in entries
                  if source == "note" and " started " in text]
        self.assertEqual(len(starts), 1, "Scid started the program other than once: %r" % starts)
        from_gui = [text for _, source, text in entries if source == "from GUI"]
        self.assertIn("quit", from_gui, "Scid's Stop did not reach the program")
        identification = [text for _, source, text in entries if source == "from board"]
        info_strings = [text for _, source, text in entries
                        if source == "to GUI" and text.startswith("info string")]
        self.assertEqual(len(info_strings), 1, "info string lines to Scid: %r" % info_strings)
        self.assertIn(info_strings[0][len("info string "):], identification,
                      "the one info string line is not the board's identification")
        bestmoves = [text for _, source, text in entries
                     if source == "to GUI" and text.startswith("bestmove")]
        self.assertEqual(bestmoves, ["bestmove " + uci for _, uci, _, by_board in moves
                                     if by_board])
        gos = [text for text in from_gui if text.startswith("go")]
        self.assertEqual(len(gos), len(bestmoves), "Scid's go commands: %r" % gos)
        check_no_message_box()
        failed[0] = False


if __name__ == "__main__":
    harness.main()
