// SPDX-License-Identifier: GPL-3.0-or-later
#include "chess_position.hpp"

#include <optional>

#include "relay/move_fit.hpp"

namespace boardsim {

namespace {

using zeph::chess::Colour;
using zeph::chess::makeSquare;
using zeph::chess::Move;
using zeph::chess::MoveFacts;
using zeph::chess::Piece;
using zeph::chess::PieceType;
using zeph::chess::Square;
using zeph::chess::squareName;

// The default branch names a pawn but would also catch PieceType::none, so callers rule out an
// empty square before asking for its name.
std::string pieceName(Colour colour, PieceType type) {
    std::string name = colour == Colour::white ? "white " : "black ";
    switch (type) {
        case PieceType::king:
            return name + "king";
        case PieceType::queen:
            return name + "queen";
        case PieceType::rook:
            return name + "rook";
        case PieceType::bishop:
            return name + "bishop";
        case PieceType::knight:
            return name + "knight";
        default:
            return name + "pawn";
    }
}

std::string pieceName(Piece piece) {
    return pieceName(piece.colour, piece.type);
}

// Folds the two flags into the scale finish() compares with: 0 for no mark, 1 for "+", 2 for "++".
// Mate is tested first, so "++" yields 2 whether or not the check flag is set as well.
int checkMarksOf(const zeph::BoardMoveMarks& marks) {
    return marks.mate ? 2 : marks.check ? 1 : 0;
}

}  // namespace

ChessPosition::ChessPosition() : position_(zeph::chess::Position::initial()) {}

// Checks run from the coarse to the fine, so the first reason found is the most telling one:
// notation, piece on the from-square, target, way of moving, then marks. King safety and check
// marks are left to finish(), the one place that changes position_, which is why any earlier
// return leaves the position as it was.
bool ChessPosition::play(const std::string& move, std::string* error) {
    // The notation is read by the program's own reader, so that the simulator writes exactly
    // what the program reads; what the marks say is then checked against the position here.
    const std::optional<zeph::BoardMoveMarks> read = zeph::readBoardMoveMarks(move);
    // The rfind calls with position 0 are prefix tests, so "0-0-0" and "0-0+" get the castling
    // hint too.
    if (!read) {
        *error = move.rfind("0-0", 0) == 0 || move.rfind("o-o", 0) == 0
                     ? "castling is written O-O or O-O-O, with the capital letter O"
                     : "not a move in the board's notation (e.g. e2-e4, Ng1-f3, Bb5xc6, "
                       "e7-e8/Q, e5xd6/ep, O-O-O, Qd1-h5++)";
        return false;
    }
    const zeph::BoardMoveMarks& marks = *read;
    // Castling branches off before from and to are used; playCastling() works out its squares from
    // the side to move.
    if (marks.castlesKingSide || marks.castlesQueenSide) {
        return playCastling(marks.castlesQueenSide, checkMarksOf(marks), error);
    }
    const PieceType kind = marks.piece;
    const Square from = marks.from;
    const Square to = marks.to;
    const PieceType promotion = marks.promotion;
    const Colour mover = position_.sideToMove();
    const Piece piece = position_.pieceAt(from);
    // With White to move, "e7-e5" ends here as "no white pawn on e7 (it holds a black pawn)".
    if (piece.type == PieceType::none || piece.colour != mover || piece.type != kind) {
        *error = "no " + pieceName(mover, kind) + " on " + squareName(from) +
                 (piece.type == PieceType::none ? " (the square is empty)"
                                                : " (it holds a " + pieceName(piece) + ")");
        return false;
    }
    const Piece target = position_.pieceAt(to);
    if (target.type != PieceType::none && target.colour == mover) {
        *error = squareName(to) + " holds a " + pieceName(target);
        return false;
    }
    // The model names a pawn's move onto the last rank with its promotion piece: the queen
    // stands in for a missing one while the way of moving is checked.
    const bool lastRank = zeph::chess::rankOf(to) == (mover == Colour::white ? 7 : 0);
    // Decided by piece and rank alone, not by the mark, so that a missing mark and a misplaced one
    // can both be told apart below.
    const bool promotes = kind == PieceType::pawn && lastRank;
    const Move played{
        from, to,
        promotes ? (promotion != PieceType::none ? promotion : PieceType::queen) : PieceType::none};
    // Covers only how the piece moves; a move that exposes its own king passes here and is refused
    // in finish().
    if (!position_.isPseudoLegal(played)) {
        *error = "a " + pieceName(piece) + " cannot go from " + squareName(from) + " to " +
                 squareName(to);
        return false;
    }
    const MoveFacts facts = position_.describe(played);
    if (facts.capture && !marks.capture) {
        *error = "captures on " + squareName(to) + ": write it with x";
        return false;
    }
    if (!facts.capture && marks.capture) {
        *error = "x marks a capture, but " + squareName(to) + " is empty";
        return false;
    }
    if (facts.enPassant && !marks.enPassant) {
        *error = "an en passant capture is marked /ep or /EP";
        return false;
    }
    if (!facts.enPassant && marks.enPassant) {
        *error = "/ep marks an en passant capture, and this is none";
        return false;
    }
    if (promotes && promotion == PieceType::none) {
        *error = "a pawn reaching the last rank needs its promotion piece (/Q, /R, /B or /N)";
        return false;
    }
    // For "e2-e4/Q" the move built above carries no promotion, so without this test the mark would
    // be dropped silently.
    if (promotion != PieceType::none && !promotes) {
        *error = "only a pawn reaching the last rank is promoted";
        return false;
    }
    return finish(played, checkMarksOf(marks), error);
}

bool ChessPosition::playCastling(bool queenSide, int checkMarks, std::string* error) {
    const Colour mover = position_.sideToMove();
    const int rank = mover == Colour::white ? 0 : 7;
    const Square kingFrom = makeSquare(4, rank);
    // Files count from 0, so the king goes from 4 (e) to 2 (c) or 6 (g).
    const Move castling{kingFrom, makeSquare(queenSide ? 2 : 6, rank), PieceType::none};
    // mayCastle() is asked about the king's side, hence the negation.
    if (!position_.mayCastle(mover, !queenSide)) {
        *error = "castling is no longer allowed (king or rook has moved or is gone)";
        return false;
    }
    // Queen side covers files b to d, king side f and g. The b-file counts although the king never
    // crosses it, because the rook does.
    for (int file = queenSide ? 1 : 5; file <= (queenSide ? 3 : 6); ++file) {
        if (position_.pieceAt(makeSquare(file, rank)).type != PieceType::none) {
            *error = "castling through the occupied square " + squareName(makeSquare(file, rank));
            return false;
        }
    }
    if (position_.inCheck()) {
        *error = "castling out of check";
        return false;
    }
    // The square the king passes is the rook's square after castling; the king may step there
    // only when it is not attacked.
    const Square passed = makeSquare(queenSide ? 3 : 5, rank);
    // Tried as a plain one-step king move, e1-f1 for White's king side. The square is already
    // known to be empty, so an attack is what can make the step illegal. The king's final square
    // is tested in finish().
    if (!position_.isLegal(Move{kingFrom, passed, PieceType::none})) {
        *error = "castling across the attacked square " + squareName(passed);
        return false;
    }
    return finish(castling, checkMarks, error);
}

// Common end of both paths. It expects a move whose way of moving has been checked, and compares
// the marks with the position before the move, so play() must come last.
bool ChessPosition::finish(const Move& move, int checkMarks, std::string* error) {
    if (!position_.isLegal(move)) {
        // A king that shifts two files is castling, in either direction; this only selects the
        // wording of the error.
        const bool castles = position_.pieceAt(move.from).type == PieceType::king &&
                             (move.to == move.from + 2 || move.to + 2 == move.from);
        *error = castles ? std::string("castling into check")
                         : "leaves the " + std::string(whiteToMove() ? "white" : "black") +
                               " king in check";
        return false;
    }
    const MoveFacts facts = position_.describe(move);
    // Mate goes first: a mating move marked "+" does give check, so the two check tests below
    // would let it through.
    if (facts.givesMate && checkMarks != 2) {
        *error = "mates: mark it with ++";
        return false;
    }
    if (!facts.givesMate && checkMarks == 2) {
        *error = facts.givesCheck ? "marked ++ but it is check, not mate"
                                  : "marked ++ but it is not mate";
        return false;
    }
    // A count of 2 gets this far only with a real mate, leaving just 0 and 1 to be compared with
    // the check.
    if (facts.givesCheck && checkMarks == 0) {
        *error = "gives check: mark it with +";
        return false;
    }
    if (!facts.givesCheck && checkMarks == 1) {
        *error = "marked + but gives no check";
        return false;
    }
    position_.play(move);
    return true;
}

}  // namespace boardsim
