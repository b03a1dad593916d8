#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The board's port given only through the engine's options, as a python-chess 1.11.2 script
sets them: SimpleEngine.popen_uci on the program itself (no wrapper), in an empty working
directory, with HOME and XDG_CONFIG_HOME in scratch folders whose user settings file names no
board: its one port table line com1= leads to a path that does not exist, so the open at
start-up fails ("Cannot initialise comport", the reason on standard error) and the program
stays. configure({"Port": ..., "Baud": "9600"}) then gives it the first board's link, and a
configure({"Port": ...}) between the games the second board's link.

Checked: the uci answer offers Port (default COM1:, the settings give no port), Baud (default
1200, a combo of the speeds), Log File (the settings' log) and Variation Notation (uci or
board); every PlayResult.move of both games is the board's, each game ends in the board's
mate; the program opened the first link and then the second, both at 9600 baud, read the test's
settings file, ran once, told python-chess no "info string" but each board's identification,
and ended with status 0 after quit(), both boards having seen their CLOSE; nothing logged at
warning level by python-chess.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_games  # noqa: E402
import client_sources  # noqa: E402
import desktop  # noqa: E402
import harness  # noqa: E402
from test_python_chess import record_engine_log  # noqa: E402

BOARD_ID = "Port Option Test Board"
# (game file, the board's side, the board's link): a board on a new link for each game.
GAMES = (("short-castles-back-rank.txt", "white", "board-a"),
         ("long-castles-underpromotion.txt", "black", "board-b"))
SPEEDS = ["300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"]
CLOCK = 300.0
QUIT_PROMPT = 3.0


class PythonChessPortOptionTest(harness.BlackBoxCase):
    def setUp(self):
        self.chess = client_sources.import_python_chess()
        self.recorder = record_engine_log(self)

    def test_port_and_baud_set_by_configure(self):
        chess = self.chess
        setup = client_games.OptionSetup(self, BOARD_ID)
        for name, side, link in GAMES:
            setup.start_board(name, side, link)
        setup.check_settings()
        with open(setup.err_path, "wb") as err:
            engine = chess.engine.SimpleEngine.popen_uci(
                [os.path.abspath(harness.ZEPH_BIN)], cwd=setup.cwd, env=setup.env, stderr=err)
        self.addCleanup(engine.close)

        received = self.recorder.received()
        self.assertEqual(received[:1], ["Cannot initialise comport"], setup.context())
        options = engine.options
        self.assertEqual((options["Port"].type, options["Port"].default), ("string", "COM1:"))
        self.assertEqual((options["Baud"].type, options["Baud"].default), ("combo", "1200"))
        self.assertEqual(list(options["Baud"].var), SPEEDS)
        self.assertEqual((options["Log File"].type, options["Log File"].default),
                         ("string", setup.log_path))
        self.assertEqual(options["Variation Notation"].type, "combo")
        self.assertEqual(options["Variation Notation"].default, "uci")
        self.assertEqual(list(options["Variation Notation"].var), ["uci", "board"])

        for index, (name, side, link) in enumerate(GAMES):
            port = setup.port_value(setup.work.file(link))
            engine.configure({"Port": port, "Baud": "9600"} if index == 0 else {"Port": port})
            position = chess.Board()
            for move, uci, white, by_board in desktop.game_plies(name, side):
                if by_board:
                    result = engine.play(position, chess.engine.Limit(
                        white_clock=CLOCK, black_clock=CLOCK), game=index)
                    self.assertEqual(result.move, chess.Move.from_uci(uci),
                                     "game %d, %s's %s%s" % (index + 1, side, move,
                                                             setup.context()))
                position.push_uci(uci)
            self.assertTrue(position.is_checkmate(), "game %d: no mate" % (index + 1))
            self.assertEqual(setup.boards[index].wait(client_games.STEP_TIMEOUT), 0,
                             "board %d did not end well%s" % (index + 1, setup.context()))

        sent = [line for line in self.recorder.records if "<< setoption" in line.getMessage()]
        self.assertEqual([r.getMessage().split("<< ", 1)[1] for r in sent], [
            "setoption name Port value " + setup.work.file(GAMES[0][2]),
            "setoption name Baud value 9600",
            "setoption name Port value " + setup.work.file(GAMES[1][2])])
        quit_started = time.monotonic()
        engine.quit()
        self.assertLess(time.monotonic() - quit_started, QUIT_PROMPT, "quit() was slow")
        setup.check_program_ended_well(games=len(GAMES), closes_per_board=1,
                                       links=[setup.work.file(link) for _, _, link in GAMES],
                                       baud="9600")
        self.assertEqual(self.recorder.complaints(), [])


if __name__ == "__main__":
    harness.main()
