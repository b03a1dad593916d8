#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Two games of a cutechess-cli 1.4.0 match between the board and a scripted opponent, with one
engine process for both.

cutechess-cli plays the board (through the refusing wrapper) as White against the test's own
tiny UCI engine (scripted_opponent.py), which answers each go with the game file's next Black
move; "tc=inf" sends "go infinite", and the board's bestmove is taken as its move (with a clock,
cutechess forfeits an engine that has not moved 15 s after its stop). -noswap with
"-games 1 -rounds 2" keeps the board White in both. One boardsim plays the game twice on the
test's port (--games 2), closing after each mate and waiting for the program to open and greet
it again.

Checked: cutechess-cli ends with status 0 and says no warning; its PGN holds both games, every
move the game file's, each recorded 1-0 by White's mate, as its "Finished game" lines say too;
the program ran once, ended with status 0 and nothing on its standard error, sent the board
CLOSE after each game, and ended every line in LF alone (cutechess forgives a CR before the LF).
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_games  # noqa: E402
import client_sources  # noqa: E402
import harness  # noqa: E402

BOARD_ID = "Cutechess Test Board"
GAME = "opera-1858.txt"
ROUNDS = 2
MATCH_TIMEOUT = 300.0


class CutechessMatchTest(harness.BlackBoxCase):
    def test_two_games_with_one_engine_process(self):
        cutechess = client_sources.cutechess_cli_binary()
        started = time.monotonic()
        setup = client_games.ClientSetup(self, BOARD_ID)
        setup.start_board(GAME, "white", "--games", str(ROUNDS))
        opponent = setup.opponent(GAME)
        pgn = setup.work.file("games.pgn")
        output = client_games.run_client(self, setup, [
            cutechess,
            "-engine", "name=Board", "cmd=" + setup.engine, "proto=uci", "tc=inf",
            "-engine", "name=Opponent", "cmd=" + opponent, "proto=uci", "tc=inf",
            "-noswap", "-games", "1", "-rounds", str(ROUNDS), "-concurrency", "1",
            "-pgnout", pgn,
        ], MATCH_TIMEOUT, "cutechess-cli")
        self.assertIsNone(re.search(r"(?i)warning", output), output)
        finished = re.findall(r"Finished game \d+ \((\S+) vs (\S+)\): (\S+) \{([^}]*)\}", output)
        self.assertEqual(finished, [("Board", "Opponent", "1-0", "White mates")] * ROUNDS,
                         output)
        client_games.check_match_games(self, pgn, GAME, ROUNDS, "Board", "White mates")
        setup.check_program_ended_well(games=ROUNDS, closes_per_board=ROUNDS)
        print("\ncutechess-cli: %d games in %.1f s (build %s s)" % (
            ROUNDS, time.monotonic() - started,
            client_sources.build_seconds(cutechess)), file=sys.stderr)


if __name__ == "__main__":
    harness.main()
