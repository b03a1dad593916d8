#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Two games of a fastchess (74deac23) match between the board and a scripted opponent, with
one engine process for both, as an engine author would run a match.

fastchess plays the board (through the refusing wrapper) as White against the test's own tiny
UCI engine (scripted_opponent.py), which answers each go with the game file's next Black move.
The settings a board needs: "tc=inf depth=1" (fastchess refuses tc=inf alone; with a depth
limit it waits for the move without a clock), -noswap (the board plays one colour), and
"-games 1 -rounds 2" (with -games 2 -noswap fastchess's scoreboard turns the first game
round). One boardsim plays the game twice on the test's port (--games 2), closing after each
mate and waiting for the program to open and greet it again.

Checked: fastchess ends with status 0 under -strict (any warning would end it with 1) and says
no warning; its PGN holds both games, every move the game file's, each recorded 1-0 by White's
mate; the program ran once, ended with status 0 and nothing on its standard error, sent the
board CLOSE after each game, and ended every line in LF alone.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_games  # noqa: E402
import client_sources  # noqa: E402
import harness  # noqa: E402

BOARD_ID = "Fastchess Test Board"
GAME = "opera-1858.txt"
ROUNDS = 2
MATCH_TIMEOUT = 300.0
START_EPD = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"


class FastchessMatchTest(harness.BlackBoxCase):
    def test_two_games_with_one_engine_process(self):
        fastchess = client_sources.fastchess_binary()
        started = time.monotonic()
        setup = client_games.ClientSetup(self, BOARD_ID)
        setup.start_board(GAME, "white", "--games", str(ROUNDS))
        opponent = setup.opponent(GAME)
        pgn = setup.work.file("games.pgn")
        # The starting position as the one opening, which spares the warnings about no book.
        openings = setup.work.write("start.epd", START_EPD + "\n")
        output = client_games.run_client(self, setup, [
            fastchess,
            "-engine", "name=Board", "cmd=" + setup.engine, "tc=inf", "depth=1",
            "-engine", "name=Opponent", "cmd=" + opponent, "tc=inf", "depth=1",
            "-openings", "file=" + openings, "format=epd", "order=sequential",
            "-noswap", "-games", "1", "-rounds", str(ROUNDS), "-concurrency", "1",
            "-pgnout", "file=" + pgn, "-autosaveinterval", "0", "-strict",
            "-log", "file=" + setup.work.file("fastchess.log"), "level=info", "engine=true",
        ], MATCH_TIMEOUT, "fastchess")
        self.assertIsNone(re.search(r"(?i)warn", output), output)
        self.assertIsNone(re.search(r"(?i)\bwarn", harness.text_of_file(
            setup.work.file("fastchess.log"))), "fastchess's log has a warning")
        client_games.check_match_games(self, pgn, GAME, ROUNDS, "Board", "White mates")
        setup.check_program_ended_well(games=ROUNDS, closes_per_board=ROUNDS)
        print("\nfastchess: %d games in %.1f s (build %s s)" % (
            ROUNDS, time.monotonic() - started,
            client_sources.build_seconds(fastchess)), file=sys.stderr)


if __name__ == "__main__":
    harness.main()
