#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The board's moves checked against the GUI's game, end to end: the built program with boardsim
as the board. A move that does not fit the GUI's position is held with a message that names
where the games parted, and the board's next move answers the same go; a move from the board's
old game after a new game in the GUI only is held, and the board's own new game answers; a go in
a stalemate needs no board; a take-back seen only in the FENs of the GUI is named."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

GO = "go wtime 60000 btime 60000"
FEN_START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
FEN_E4_E5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"
STALEMATE = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"


class GameModelCase(harness.BlackBoxCase):
    def board_and_program(self, script):
        work = self.workdir()
        board = self.start_script_board(work, script, ini=False)
        harness.write_ini(work, {1: board.slave_path})
        program = self.start_program(work)
        program.expect_prefix("info string ")
        return work, board, program

    def finish(self, program, board):
        program.send("quit")
        self.assertEqual(program.wait(), 0)
        self.assertEqual(program.read_rest(), [])
        self.assertEqual(board.wait(), 0, board.log_text())


class MisEntryTest(GameModelCase):
    def test_a_move_entered_differently_on_the_board_is_held_and_named(self):
        # The GUI has 1.e4 d5 2.e5; on the board the player made 2.exd5, and the board answers
        # Qd8xd5, which would take Black's own pawn in the GUI's game. Once the player has put
        # the board right (the file "fixed"), the board moves again and that move answers.
        work, board, program = self.board_and_program("\n".join([
            "greet",
            "sendline d7-d5 00:02",
            "sendline Qd8xd5 00:04",
            "wait-file fixed",
            "sendline Bc8-f5 00:06",
            "expect CLOSE",
        ]))
        program.send("position startpos moves e2e4")
        program.send(GO)
        program.expect("bestmove d7d5")
        program.send("position startpos moves e2e4 d7d5 e4e5")
        program.send(GO)
        held = program.read_until(lambda line: line.startswith("info string"))
        self.assertEqual(held[-1],
                         "info string The board's move Qd8xd5 does not fit the GUI's game: d5 "
                         "holds Black's pawn in the GUI's game. The games most likely parted at "
                         "White's move 2: the GUI has e4e5, on the board it was most likely "
                         "e4xd5. Take back Qd8xd5 and e4xd5 on the board and make e4e5 there; "
                         "the GUI gets the board's next move that fits")
        program.assert_silent(0.5)
        with open(work.file("fixed"), "w"):
            pass
        program.expect("bestmove c8f5")
        self.finish(program, board)


class NewGameInTheGuiOnlyTest(GameModelCase):
    def test_the_old_games_move_is_held_and_the_boards_new_game_answers(self):
        # The GUI starts a new game; the board's game goes on, so its next move (3.Bc4) belongs
        # to the old game. The player then starts a new game on the board: its "New game"
        # report ends that board session, and the same go is answered by the new one.
        work, board, program = self.board_and_program("\n".join([
            "greet",
            "sendline 1. e2-e4 00:01",
            "sendline 2. Ng1-f3 00:02",
            "sendline 3. Bf1-c4 00:03",
            "wait-file new-game",
            "sendline New game",
            "expect CLOSE",
            "greet",
            "sendline 1. d2-d4 00:01",
            "expect CLOSE",
        ]))
        program.send("position startpos")
        program.send(GO)
        program.expect("bestmove e2e4")
        program.send("position startpos moves e2e4 e7e5")
        program.send(GO)
        program.expect("bestmove g1f3")
        program.send("ucinewgame")
        program.send("position startpos")
        program.send(GO)
        program.expect_prefix("info string The GUI's game went back before e2e4 (White's move 1)")
        program.expect_prefix("info string The board's move Bf1-c4 does not fit the GUI's game: "
                              "Bf1-c4 is not a legal move for White in the GUI's game.")
        program.assert_silent(0.5)
        with open(work.file("new-game"), "w"):
            pass
        # After the board's report, 3 s without a move end its session.
        program.expect_prefix("info string ", timeout=10)
        program.expect("bestmove d2d4")
        self.finish(program, board)
        self.assertEqual(board.received(), ["ENGLISH", "OPEN", "SENDINFO ON", "CLOSE",
                                            "ENGLISH", "OPEN", "SENDINFO ON", "CLOSE"])


class StalemateGoTest(GameModelCase):
    def test_a_go_in_a_stalemate_is_answered_without_the_board(self):
        work, board, program = self.board_and_program("\n".join([
            "greet",
            "sendline e7-e5 00:02",
            "expect CLOSE",
        ]))
        program.send("position fen " + STALEMATE)
        program.send(GO)
        program.expect("info string The GUI's game is over: stalemate, Black to move has no "
                       "legal move. No move, and the board is not asked", timeout=2.0)
        program.expect("bestmove (none)")
        # The board's move was not read: it still answers the next go that can have one.
        program.send("position startpos moves e2e4")
        program.send(GO)
        program.expect("bestmove e7e5")
        self.finish(program, board)


class FenPerMoveTakeBackTest(GameModelCase):
    def test_a_take_back_seen_only_in_the_guis_fens_is_named(self):
        # As Scid and ChessX do, the GUI sends a FEN of its own for every position; it takes
        # back 2.Nf3 d6, while the board's game goes on to 3.d4. That move is held; the board's
        # move after the take-back on the board answers.
        work, board, program = self.board_and_program("\n".join([
            "greet",
            "sendline 1. e2-e4 00:01",
            "sendline 2. Ng1-f3 00:02",
            "sendline 3. d2-d4 00:03",
            "wait-file taken-back",
            "sendline 2. Bf1-c4 00:04",
            "expect CLOSE",
        ]))
        program.send("position fen " + FEN_START)
        program.send(GO)
        program.expect("bestmove e2e4")
        program.send("position fen " + FEN_E4_E5)
        program.send(GO)
        program.expect("bestmove g1f3")
        program.send("position fen " + FEN_E4_E5)
        program.send(GO)
        program.expect("info string The GUI's game went back before g1f3 (White's move 2) but "
                       "the board's did not: a take-back or a new game in the GUI only. Take the "
                       "same moves back on the board, or start a new game there too")
        program.expect("info string The board played its move 3 (d2d4), a move of its own game, "
                       "which did not go back with the GUI's (at move 2): no move yet. Take the "
                       "same moves back on the board, or start a new game there too; the GUI "
                       "gets the board's next move that fits")
        program.assert_silent(0.5)
        with open(work.file("taken-back"), "w"):
            pass
        program.expect("bestmove f1c4")
        self.finish(program, board)


if __name__ == "__main__":
    harness.main()
