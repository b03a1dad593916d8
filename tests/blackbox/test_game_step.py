#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The board's moves in step with the GUI's game, end to end: the built program with boardsim as
the board. A move of the other colour is kept for the next go of its colour, which gets it at
once without a word to or from the board; the GUI's book moves are named before the bestmove;
whole games in step write nothing new."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

OPERA = harness.game_file("opera-1858.txt")
OPERA_UCI = [harness.uci_of(move, ply % 2 == 0)
             for ply, move in enumerate(harness.load_moves(OPERA))]
PYCHESS_FEN = "rnbqkb1r/pppppppp/5n2/4P3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2"
LOG_NAME = "zephrantile.log"


def logged_to_gui(work):
    """The texts of the session log's "to GUI" entries."""
    texts = []
    for line in harness.text_of_file(work.file(LOG_NAME)).splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[1:3] == ["to", "GUI"]:
            texts.append(parts[3])
    return texts


class KeptMoveTest(harness.BlackBoxCase):
    def test_a_move_of_the_other_colour_waits_for_the_go_of_its_colour(self):
        # The board plays Black; the GUI asks first for White's move (as an analysis pane or an
        # auto-respond mode does). The board sends its second move only once the player has made
        # White's second move on it, after the kept move has answered.
        work = self.workdir()
        moved = work.file("white-moved")
        board = self.start_script_board(work, "\n".join([
            "greet",
            r"sendline e7-e5 00:02",
            "wait-file " + moved,
            r"sendline Nb8-c6 00:04",
            "expect CLOSE",
        ]), ini=False)
        harness.write_ini(work, {1: board.slave_path}, ["log=" + LOG_NAME])
        program = self.start_program(work)
        program.expect_prefix("info string ")
        kept = ("info string The board played e7e5, a move for Black, but the GUI asked for "
                "White's move: no move now; e7e5 is kept for the GUI's next request for Black's "
                "move")
        program.send("position startpos")
        program.send("go wtime 60000 btime 60000")
        program.expect(kept)
        program.expect("bestmove 0000")
        # The kept move answers at once: the board has sent nothing since.
        program.send("position startpos moves e2e4")
        program.send("go wtime 60000 btime 60000")
        program.expect("bestmove e7e5", timeout=2.0)
        open(moved, "w").close()
        program.send("position startpos moves e2e4 e7e5 g1f3")
        program.send("go wtime 60000 btime 60000")
        program.expect("bestmove b8c6")
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        self.assertEqual(program.read_rest(), [])
        self.assertEqual(board.wait(), 0, board.log_text())
        self.assertEqual(board.received(), ["ENGLISH", "OPEN", "SENDINFO ON", "CLOSE"])
        self.assertIn(kept, logged_to_gui(work))


class BookMoveTest(harness.BlackBoxCase):
    # The board plays the opera game as White from its start; the GUI's book has played moves
    # for it. Its first moves do not fit the GUI's game and are held, each with a message; the
    # first that fits answers. The book moves are named before it.
    CASES = [
        ("book moves hidden in a FEN, as pychess sends them",
         "position fen %s moves d7d5" % PYCHESS_FEN,
         # The numbers are told with the first held move, once: not again with g1f3.
         ["info string The board's move e2-e4 does not fit the GUI's game: e2 is empty in the "
          "GUI's game. It is the board's move 1, where the GUI's game is at move 3: the GUI "
          "played moves for the board (its opening book: switch it off), or the games parted "
          "earlier."],
         "bestmove g1f3"),
        ("book moves in a startpos game",
         "position startpos moves e2e4 e7e5 g1f3 b8c6",
         ["info string The GUI's game already has White's moves e2e4 g1f3, which the board has "
          "not played since the program connected to it: most likely the GUI's opening book "
          "played them. Switch the book off and start the game again on both",
          "info string The board's move e2-e4 does not fit the GUI's game: e2 is empty in the "
          "GUI's game.",
          "info string The board's move Ng1-f3 does not fit the GUI's game: g1 is empty in the "
          "GUI's game."],
         "bestmove d2d4"),
    ]

    def test_the_guis_book_moves_are_named_before_the_bestmove(self):
        for name, position, messages, bestmove in self.CASES:
            with self.subTest(name):
                work = self.workdir()
                self.start_board(work, "--game", OPERA, "--side", "white")
                program = self.start_program(work)
                program.expect_prefix("info string ")
                program.send("position startpos")  # a GUI's probe before its game
                program.send("isready")
                program.expect("readyok")
                program.send(position)
                program.send("go wtime 60000 btime 60000")
                lines = program.read_until(lambda line: line.startswith("bestmove"))
                self.assertEqual(lines[-1], bestmove)
                said = [line for line in lines if line.startswith("info string")]
                self.assertEqual(len(said), len(messages), said)
                for line, message in zip(said, messages):
                    self.assertTrue(line.startswith(message), (line, message))
                program.send("quit")
                self.assertEqual(program.wait(), 0)


class InStepGameTest(harness.BlackBoxCase):
    def test_whole_games_in_step_write_no_new_line(self):
        # The opera game with the board as White and as Black, the GUI sending startpos and the
        # moves, as most GUIs do: only the identification, search reports and bestmoves.
        for side in ("white", "black"):
            with self.subTest(side=side):
                work = self.workdir()
                board = self.start_board(work, "--game", OPERA, "--side", side)
                program = self.start_program(work)
                program.expect_prefix("info string ")
                program.send("uci")
                program.read_until("uciok")
                read = []
                for ply in range(0 if side == "white" else 1, len(OPERA_UCI), 2):
                    program.send("position startpos" +
                                 (" moves " + " ".join(OPERA_UCI[:ply]) if ply else ""))
                    program.send("go wtime 60000 btime 60000")
                    read += program.read_until(lambda line: line.startswith("bestmove"))
                first = 0 if side == "white" else 1
                self.assertEqual([line for line in read if line.startswith("bestmove")],
                                 ["bestmove " + move for move in OPERA_UCI[first::2]])
                self.assertEqual([line for line in read if not line.startswith("info depth")
                                  and not line.startswith("bestmove")], [])
                program.send("quit")
                self.assertEqual(program.wait(), 0)
                board.wait()


if __name__ == "__main__":
    harness.main()
