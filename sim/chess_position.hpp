// SPDX-License-Identifier: GPL-3.0-or-later
// A chess position that checks moves written in the board's notation before the simulator
// plays them, so that a mistyped game file fails at once with the reason instead of confusing
// the client on the other side of the adapter. The rules of chess come from the program's own
// chess model and the notation is read by the program's own reader of the board's moves
// (relay/move_fit.hpp), so that the simulator's moves and the program's reading of them have
// one definition; this class checks that every mark fits the move.
//
// The notation: an optional piece letter (K Q R B N; none for a pawn), the from-square, "-" for
// a move or "x" for a capture, the to-square, then "/ep" or "/EP" for an en passant capture or
// "/" and Q, R, B or N for a promotion, then "+" for check or "++" for mate. Castling is "O-O"
// or "O-O-O" (capital letter O), with "+" or "++" when it checks or mates.
#pragma once

#include <string>

#include "chess/position.hpp"

namespace boardsim {

class ChessPosition {
  public:
    // The initial position, White to move.
    ChessPosition();

    // Checks `move` against every rule (legality, capture and en passant marks, promotion,
    // check and mate marks) and plays it. On failure returns false, puts the reason into
    // `error` and leaves the position unchanged.
    bool play(const std::string& move, std::string* error);

    bool whiteToMove() const { return position_.sideToMove() == zeph::chess::Colour::white; }

  private:
    bool playCastling(bool queenSide, int checkMarks, std::string* error);
    bool finish(const zeph::chess::Move& move, int checkMarks, std::string* error);

    zeph::chess::Position position_;
};

}  // namespace boardsim
