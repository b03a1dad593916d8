#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Two games in one run of a Node.js program that uses the program through node-uci 1.3.4, a
UCI client library from the npm registry.

node_uci_games.js makes one node-uci Engine and plays both games with it: init(), isready(),
then per game ucinewgame() and, for each of the board's moves, position(), isready() and go().
At the end it calls quit(), which settles only when the engine process has ended. boardsim
plays the board's side of each game on a pseudo-terminal that it links to one fixed path, the
port of the test's settings: the first board ends when the program sends CLOSE after the
first game's mate, and a fresh board on the same path plays the second game, which the program
must open and greet on its own when the next go comes.

The Engine is the program itself, started by node-uci in the node program's working directory,
which holds no settings: the program finds the test's settings where a player's are found, in
the user's settings file of the scratch HOME (~/.config/zephrantile/zephrantile.ini), checked
before the node program starts to be the one file the program reads.

Checked: every bestmove equals the board's move in the game, every go brought info lines that
node-uci parsed into a depth, a centipawn score (a mate score where the variation runs into
the board's mate) and the game's next moves as the variation,
both boards saw CLOSE and ended well, the program was started once, read the test's settings
file and ended with status 0 within quit()'s time-out (its session log says so), and its
session log shows no "info string" line to the GUI but the board's identification.

node-uci is installed with npm into a folder of the build tree (ZEPH_BUILD_DIR/node-uci-1.3.4),
or a scratch folder, when it is not there yet. Needs node and npm (not Debian's npm package).
"""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import desktop  # noqa: E402
import harness  # noqa: E402

NODE = shutil.which("node") or "/usr/bin/node"
NPM = shutil.which("npm") or "/usr/bin/npm"
NODE_UCI = "node-uci@1.3.4"
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_uci_games.js")
INSTALL_TIMEOUT = 300.0
STEP_TIMEOUT = 30.0
BOARD_ID = "Node Test Board"
SESSION_LOG = "zephrantile.log"

# (game file, the board's side): the board mates in both, as White and as Black.
GAMES = (("short-castles-back-rank.txt", "white"),
         ("long-castles-underpromotion.txt", "black"))


def node_modules():
    """The node_modules folder holding node-uci 1.3.4, installed first when missing."""
    if harness.BUILD_DIR:
        home = os.path.join(harness.BUILD_DIR, "node-uci-1.3.4")
    else:
        home = os.path.join(harness.WorkDir(prefix="zeph-node-uci-").path, "node-uci-1.3.4")
    modules = os.path.join(home, "node_modules")
    if os.path.exists(os.path.join(modules, "node-uci", "package.json")):
        return modules
    # Installed beside the final folder and renamed into place, so that a run that stops
    # half-way leaves no folder that looks complete.
    staging = home + ".part-%d" % os.getpid()
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    try:
        done = subprocess.run([NPM, "install", "--no-audit", "--no-fund", "--no-save",
                               "--prefix", staging, NODE_UCI], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=INSTALL_TIMEOUT)
    except subprocess.TimeoutExpired:
        shutil.rmtree(staging, ignore_errors=True)
        raise harness.HarnessError("npm install %s did not end within %.0f s" %
                                   (NODE_UCI, INSTALL_TIMEOUT)) from None
    if done.returncode != 0:
        shutil.rmtree(staging, ignore_errors=True)
        raise harness.HarnessError("npm install %s failed (status %d):\n%s" % (
            NODE_UCI, done.returncode, done.stdout.decode(errors="replace")))
    try:
        os.rename(staging, home)
    except OSError:  # another run was faster
        shutil.rmtree(staging, ignore_errors=True)
    return modules


def plies(name, board_side):
    """[(uci, by_board)] of a game with the board on `board_side`."""
    board_white = board_side == "white"
    return [(harness.uci_of(move, ply % 2 == 0), (ply % 2 == 0) == board_white)
            for ply, move in enumerate(harness.load_moves(name))]


@unittest.skipUnless(os.access(NODE, os.X_OK) and os.access(NPM, os.X_OK),
                     "node and npm are needed")
class NodeUciGamesTest(harness.BlackBoxCase):
    def test_two_games_in_one_run(self):
        started = time.monotonic()
        modules = node_modules()
        work = self.workdir()
        link = work.file("board-port")
        home = work.file("home")
        env = dict(os.environ, NODE_PATH=modules, DEBUG="uci:*", DEBUG_COLORS="0", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"))
        settings = desktop.write_user_settings(env, {1: link},
                                               ["log=" + work.file(SESSION_LOG)])
        program = os.path.abspath(harness.ZEPH_BIN)
        games = [plies(name, side) for name, side in GAMES]
        plan = work.write("plan.json", json.dumps(
            [{"moves": [uci for uci, _ in game], "engineWhite": side == "white"}
             for game, (_, side) in zip(games, GAMES)]))

        def board(index):
            name, side = GAMES[index]
            return self.start_board(work, "--game", harness.game_file(name), "--side", side,
                                    "--link", link, "--id", BOARD_ID, ini=False,
                                    log_name="boardsim-%d.log" % (index + 1))

        boards = [board(0)]
        client = self.start_program(
            work, [SCRIPT, program, plan], binary=NODE, env=env, stderr_name="node.err",
            guard=lambda folder, _args: desktop.check_own_settings(env, [folder], link))

        def context():
            return ("\nnode-uci's dialogue (last lines):\n%s\n"
                    "session log (last lines):\n%s\n%s" % (
                        "\n".join(harness.text_of_file(client.err_path).splitlines()[-30:]),
                        "\n".join(harness.text_of_file(work.file(SESSION_LOG))
                                  .splitlines()[-20:]),
                        "".join("board %d log (last lines):\n%s\n" % (
                            i + 1, "\n".join(b.log_text().splitlines()[-10:]))
                            for i, b in enumerate(boards))))

        def event(wanted, timeout):
            line = client.read_line(timeout)
            if line is None:
                self.fail("the node program ended (status %s) before %r; it said:\n%s%s" % (
                    client.proc.wait(STEP_TIMEOUT), wanted, client.transcript(), context()))
            report = json.loads(line)
            if report["event"] != wanted:
                self.fail("the node program reported %r instead of %r%s" % (
                    line, wanted, context()))
            return report

        event("ready", STEP_TIMEOUT)
        results = []
        for index, game in enumerate(games):
            if index > 0:
                # The first board has had its CLOSE and is gone; a new one on the same path.
                boards.append(board(index))
                client.send("next")
            board_moves = sum(by_board for _, by_board in game)
            results.append(event("game", STEP_TIMEOUT * board_moves)["moves"])
            self.assertEqual(boards[index].wait(STEP_TIMEOUT), 0,
                             "board %d did not end well%s" % (index + 1, context()))
            boards[index].wait_for_log("< CLOSE", 0)
        quit_report = event("quit", STEP_TIMEOUT)
        self.assertEqual(client.wait(STEP_TIMEOUT), 0, context())

        for index, (game, moves) in enumerate(zip(games, results)):
            game_uci = [uci for uci, _ in game]
            wanted = [(ply, uci) for ply, (uci, by_board) in enumerate(game) if by_board]
            self.assertEqual([(m["ply"], m["bestmove"]) for m in moves], wanted,
                             "game %d: bestmove of each go%s" % (index + 1, context()))
            for move in moves:
                what = "game %d ply %d (%s)" % (index + 1, move["ply"], move["bestmove"])
                # An "info string" (the board's name when it is greeted again) is no report.
                reports = [info for info in move["info"] if "string" not in info]
                self.assertTrue(reports, "%s: no info line parsed%s" % (what, context()))
                for info in reports:
                    self.assertIsInstance(info.get("depth"), (int, float), what + repr(info))
                    ply, depth = move["ply"], int(info["depth"])
                    # A variation that runs to the game's end runs into the board's mate, which
                    # the program writes as a mate score in the board's moves.
                    if ply + depth >= len(game_uci):
                        to_mate = len(game_uci) - ply
                        self.assertEqual(info.get("score"), {"unit": "mate",
                                                             "value": (to_mate + 1) // 2},
                                         what + repr(info))
                    else:
                        self.assertEqual(info.get("score", {}).get("unit"), "cp",
                                         what + repr(info))
                        self.assertIsInstance(info["score"].get("value"), (int, float),
                                              what + repr(info))
                    self.assertEqual(info.get("pv", "").split(), game_uci[ply:ply + depth],
                                     "%s: the variation is not the game's next moves: %r%s" %
                                     (what, info, context()))

        # One engine process for both games, which read the test's settings and ended well.
        desktop.check_program_runs(self, work.file(SESSION_LOG), settings, count=1)
        stray, identifications = harness.stray_info_strings(
            work.file(SESSION_LOG), BOARD_ID)
        self.assertEqual(stray, [], "info string lines to the GUI in normal games")
        self.assertEqual(identifications, len(GAMES), "one greeting per game" + context())
        print("\nnode-uci: two games in %.1f s, quit() settled after %d ms" % (
            time.monotonic() - started, quit_report["ms"]), file=sys.stderr)


if __name__ == "__main__":
    harness.main()
