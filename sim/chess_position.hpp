// SPDX-License-Identifier: GPL-3.0-or-later
// A chess position that checks moves written in the board's notation before the simulator
// plays them, so that a mistyped game file fails at once with the reason instead of confusing
// the client on the other side of the adapter.
//
// The notation: an optional piece letter (K Q R B N; none for a pawn), the from-square, "-" for
// a move or "x" for a capture, the to-square, then "/ep" or "/EP" for an en passant capture or
// "/" and Q, R, B or N for a promotion, then "+" for check or "++" for mate. Castling is "O-O"
// or "O-O-O" (capital letter O), with "+" or "++" when it checks or mates.
#pragma once

#include <array>
#include <string>

namespace boardsim {

class ChessPosition {
  public:
    // The initial position, White to move.
    ChessPosition();

    // Checks `move` against every rule (legality, capture and en passant marks, promotion,
    // check and mate marks) and plays it. On failure returns false, puts the reason into
    // `error` and leaves the position unchanged.
    bool play(const std::string& move, std::string* error);

    bool whiteToMove() const { return whiteToMove_; }

  private:
    using Squares = std::array<char, 64>;

    bool playCastling(bool queenSide, int checkMarks, std::string* error);
    bool finishMove(const Squares& after, int checkMarks, std::string* error);
    bool hasLegalMove(const Squares& squares, bool white, int enPassant) const;

    Squares squares_;
    bool whiteToMove_ = true;
    // Castling still allowed: White king side, White queen side, Black king side, Black queen
    // side.
    std::array<bool, 4> castling_{true, true, true, true};
    // The square a pawn passed over with its double step on the last move, or -1.
    int enPassant_ = -1;
};

}  // namespace boardsim
