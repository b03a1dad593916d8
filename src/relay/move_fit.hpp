// SPDX-License-Identifier: GPL-3.0-or-later
// Does the board's move fit the GUI's position?
//
// The board writes its move with marks that describe its own game: the piece letter, "x" for a
// capture, "/ep" for an en passant capture, "/Q" for a promotion, "+" for check and "++" for
// mate. When the board's game and the GUI's have parted, the same move text usually says
// something that is false in the GUI's position: a piece that is not there, a capture of
// nothing, a check that is none. Checking the marks, not only the squares, catches a slip as
// soon as the board's move shows it.
#pragma once

#include <optional>
#include <string_view>

#include "chess/position.hpp"
#include "host/text.hpp"

namespace zeph {

// What the board's notation of a move says about it.
struct BoardMoveMarks {
    bool castlesKingSide = false;                     // "O-O"
    bool castlesQueenSide = false;                    // "O-O-O"
    chess::PieceType piece = chess::PieceType::none;  // from the letter; pawn without one
    chess::Square from = 0;
    chess::Square to = 0;
    bool capture = false;                                 // "x" between the squares
    bool enPassant = false;                               // "/ep" or "/EP"
    chess::PieceType promotion = chess::PieceType::none;  // "/Q", "/R", "/B", "/N"
    bool check = false;                                   // "+" (also set with "++")
    bool mate = false;                                    // "++"
};

// Reads the board's move text as the board wrote it ("Nb1xc3", "e5xd6/ep", "e7-e8/Q+", "O-O",
// "Rd1-d8++"); none when it is not in that notation.
std::optional<BoardMoveMarks> readBoardMoveMarks(std::string_view boardText);

// The verdict on one board move in one position.
struct MoveFit {
    std::optional<chess::Move> move;  // the legal move the text names, when there is one
    // Empty when the move fits; otherwise what does not fit, in a player's terms
    // ("d5 holds Black's own pawn in the GUI's game").
    Text problem;

    bool fits() const { return move.has_value() && problem.empty(); }
};

// Checks the board's move text against `position`, whose side to move is the move's colour:
// the move must be legal there, and every mark must say what the move does there. A text that
// carries no marks (none at all, or a UCI move) is judged by its UCI translation `uciMove` alone;
// any other text that is not in the board's notation does not fit, since its marks cannot be
// checked.
MoveFit fitBoardMove(const chess::Position& position, std::string_view boardText,
                     std::string_view uciMove);

// A legal move of `position` written as the board writes moves ("e4xd5", "Ng1-f3", "O-O",
// "e7-e8/Q"), without check marks.
Text boardStyleName(const chess::Position& position, const chess::Move& move);

}  // namespace zeph
