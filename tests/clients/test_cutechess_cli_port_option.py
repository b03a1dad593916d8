#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The board's port given only through cutechess-cli 1.4.0's engine options: "option.Port=LINK
option.Baud=9600" on the program itself (no wrapper), its working directory an empty scratch
folder ("dir="), HOME and XDG_CONFIG_HOME scratch folders whose user settings file names no
board: its one port table line com1= leads to a path that does not exist, so the open at
start-up fails and the program stays until cutechess sends the options. Two games of a match
against the scripted opponent, the board White in both (-noswap, one boardsim playing the game
twice on its link).

Checked: cutechess-cli ends with status 0 and says no warning; its PGN holds both games, every
move the game file's, each 1-0 by White's mate; the program read the test's settings file, failed
to open the start-up port once, then opened the option's link for each game at 9600 baud, ran
once, sent CLOSE after each game, said no "info string" but the board's identification, once per
game, and ended with status 0.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_games  # noqa: E402
import client_sources  # noqa: E402
import harness  # noqa: E402

BOARD_ID = "Cutechess Port Option Board"
GAME = "opera-1858.txt"
ROUNDS = 2
MATCH_TIMEOUT = 300.0


class CutechessPortOptionTest(harness.BlackBoxCase):
    def test_port_and_baud_options(self):
        cutechess = client_sources.cutechess_cli_binary()
        setup = client_games.OptionSetup(self, BOARD_ID)
        setup.start_board(GAME, "white", "board-port", "--games", str(ROUNDS))
        port = setup.port_value(setup.work.file("board-port"))
        opponent = client_games.write_opponent(setup.work, GAME)
        pgn = setup.work.file("games.pgn")
        setup.check_settings()
        output = client_games.run_client(self, setup, [
            cutechess,
            "-engine", "name=Board", "cmd=" + os.path.abspath(harness.ZEPH_BIN),
            "dir=" + setup.cwd, "proto=uci", "tc=inf", "option.Port=" + port,
            "option.Baud=9600",
            "-engine", "name=Opponent", "cmd=" + opponent, "proto=uci", "tc=inf",
            "-noswap", "-games", "1", "-rounds", str(ROUNDS), "-concurrency", "1",
            "-pgnout", pgn,
        ], MATCH_TIMEOUT, "cutechess-cli", env=setup.env)
        self.assertIsNone(re.search(r"(?i)warning", output), output)
        finished = re.findall(r"Finished game \d+ \((\S+) vs (\S+)\): (\S+) \{([^}]*)\}", output)
        self.assertEqual(finished, [("Board", "Opponent", "1-0", "White mates")] * ROUNDS,
                         output + setup.context())
        client_games.check_match_games(self, pgn, GAME, ROUNDS, "Board", "White mates")
        setup.check_program_ended_well(games=ROUNDS, closes_per_board=ROUNDS,
                                       links=[port] * ROUNDS, baud="9600", stderr=False)


if __name__ == "__main__":
    harness.main()
