// SPDX-License-Identifier: GPL-3.0-or-later
#include "chess_position.hpp"

#include <cctype>
#include <cstdlib>

namespace boardsim {

namespace {

// Neither an upper-case nor a lower-case letter, so an empty square belongs to no side in
// belongsTo, and kindOf leaves it unchanged.
constexpr char kEmpty = '.';

int fileOf(int square) {
    return square % 8;
}
int rankOf(int square) {
    return square / 8;
}
// Squares run from a1 = 0 along the ranks to h8 = 63; e4 is 3 * 8 + 4 = 28. Nothing is
// range-checked here, so callers must pass file and rank within 0 to 7.
int squareAt(int file, int rank) {
    return rank * 8 + file;
}

std::string squareName(int square) {
    return std::string{static_cast<char>('a' + fileOf(square)),
                       static_cast<char>('1' + rankOf(square))};
}

bool isWhitePiece(char piece) {
    return piece >= 'A' && piece <= 'Z';
}
bool isBlackPiece(char piece) {
    return piece >= 'a' && piece <= 'z';
}
bool belongsTo(char piece, bool white) {
    return white ? isWhitePiece(piece) : isBlackPiece(piece);
}
char kindOf(char piece) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(piece)));
}

// The colour is read from the letter's case. Whatever is not one of the five named kinds is called
// a pawn, so callers must not pass an empty square.
std::string pieceName(char piece) {
    std::string colour = isWhitePiece(piece) ? "white " : "black ";
    switch (kindOf(piece)) {
        case 'K':
            return colour + "king";
        case 'Q':
            return colour + "queen";
        case 'R':
            return colour + "rook";
        case 'B':
            return colour + "bishop";
        case 'N':
            return colour + "knight";
        default:
            return colour + "pawn";
    }
}

// Returns -1 when fewer than two characters are left at `at` or they name no square. File letters
// must be lower case, which keeps the bishop's B apart from the b file.
int parseSquare(const std::string& text, size_t at) {
    if (at + 2 > text.size()) {
        return -1;
    }
    const char file = text[at];
    const char rank = text[at + 1];
    if (file < 'a' || file > 'h' || rank < '1' || rank > '8') {
        return -1;
    }
    return squareAt(file - 'a', rank - '1');
}

// Whether the piece on `from` could move to (or capture on) `to` by its way of moving, with
// every square in between empty. Pawns are handled apart, as their moves and captures differ.
bool pieceReaches(const std::array<char, 64>& squares, int from, int to) {
    const int df = fileOf(to) - fileOf(from);
    const int dr = rankOf(to) - rankOf(from);
    if (from == to) {
        return false;
    }
    const char kind = kindOf(squares[from]);
    // Both start out from the geometry alone; the switch then takes away the direction a rook or
    // bishop lacks, and the queen keeps both.
    bool straight = df == 0 || dr == 0;
    bool diagonal = std::abs(df) == std::abs(dr);
    switch (kind) {
        case 'N':
            return (std::abs(df) == 1 && std::abs(dr) == 2) ||
                   (std::abs(df) == 2 && std::abs(dr) == 1);
        case 'K':
            return std::abs(df) <= 1 && std::abs(dr) <= 1;
        case 'R':
            diagonal = false;
            break;
        case 'B':
            straight = false;
            break;
        case 'Q':
            break;
        default:
            return false;
    }
    if (!straight && !diagonal) {
        return false;
    }
    // The sign of the distance: -1, 0 or 1. As the line is known to be straight or diagonal,
    // stepping this way must arrive at `to`, so the loop below ends and stays on the board.
    const int stepF = (df > 0) - (df < 0);
    const int stepR = (dr > 0) - (dr < 0);
    int file = fileOf(from) + stepF;
    int rank = rankOf(from) + stepR;
    // Only the squares in between are looked at: from a1 to c3 that is b2 alone. What stands on
    // `to` does not matter here; shapeOf rules out a piece of the mover's own, and attacked needs
    // occupied targets to count.
    while (squareAt(file, rank) != to) {
        if (squares[squareAt(file, rank)] != kEmpty) {
            return false;
        }
        file += stepF;
        rank += stepR;
    }
    return true;
}

// Tests the geometry only, so it holds for an empty `to` as well. Castling depends on this when it
// asks whether an empty square is attacked.
bool pawnAttacks(char pawn, int from, int to) {
    const int forward = isWhitePiece(pawn) ? 1 : -1;
    return rankOf(to) - rankOf(from) == forward && std::abs(fileOf(to) - fileOf(from)) == 1;
}

// Pins are ignored: a piece that could not legally move still attacks, as the rules of check
// require.
bool attacked(const std::array<char, 64>& squares, int target, bool byWhite) {
    for (int from = 0; from < 64; ++from) {
        const char piece = squares[from];
        if (piece == kEmpty || !belongsTo(piece, byWhite)) {
            continue;
        }
        if (kindOf(piece) == 'P' ? pawnAttacks(piece, from, target)
                                 : pieceReaches(squares, from, target)) {
            return true;
        }
    }
    return false;
}

// Looks for the king by its letter on the squares given, so it also works on a trial position that
// has not been taken over. Without a king of that colour the answer is false.
bool inCheck(const std::array<char, 64>& squares, bool white) {
    const char king = white ? 'K' : 'k';
    for (int square = 0; square < 64; ++square) {
        if (squares[square] == king) {
            return attacked(squares, square, !white);
        }
    }
    return false;
}

// What a move does on the board, apart from castling: whether it can be made by the rules of
// movement, and whether it is an en passant capture.
struct MoveShape {
    bool possible = false;
    bool enPassant = false;
};

// Judges movement only: whether the mover's own king is left in check is for the caller to test
// with afterMove and inCheck. `enPassant` is the square a pawn passed over in the move before, or
// -1, which no `to` can equal.
MoveShape shapeOf(const std::array<char, 64>& squares, int from, int to, int enPassant) {
    MoveShape shape;
    const char piece = squares[from];
    const char target = squares[to];
    if (target != kEmpty && belongsTo(target, isWhitePiece(piece))) {
        return shape;
    }
    if (kindOf(piece) != 'P') {
        shape.possible = pieceReaches(squares, from, to);
        return shape;
    }
    const int forward = isWhitePiece(piece) ? 1 : -1;
    const int startRank = isWhitePiece(piece) ? 1 : 6;
    const int df = fileOf(to) - fileOf(from);
    const int dr = rankOf(to) - rankOf(from);
    if (df == 0 && dr == forward) {
        shape.possible = target == kEmpty;
    } else if (df == 0 && dr == 2 * forward && rankOf(from) == startRank) {
        // A double step needs both squares free. For e2-e4, from is 12 and the square between is
        // 12 + 8 = 20, e3; for Black the offset is -8.
        shape.possible = target == kEmpty && squares[from + 8 * forward] == kEmpty;
    } else if (pawnAttacks(piece, from, to)) {
        if (target != kEmpty) {
            // A piece of the mover's own colour was turned away at the top, so an occupied target
            // is the opponent's here.
            shape.possible = true;
        } else if (to == enPassant) {
            shape.possible = true;
            shape.enPassant = true;
        }
    }
    return shape;
}

// Works on its own copy of the squares, so callers can try a move and throw the result away. It
// moves a single piece; playCastling places king and rook itself.
std::array<char, 64> afterMove(std::array<char, 64> squares, int from, int to, bool enPassant,
                               char promotion) {
    const char piece = squares[from];
    squares[to] = piece;
    squares[from] = kEmpty;
    if (enPassant) {
        // The captured pawn stands beside the start square, not on the target: for e5xd6 it is on
        // file d and rank 5, square 4 * 8 + 3 = 35.
        squares[squareAt(fileOf(to), rankOf(from))] = kEmpty;
    }
    if (promotion != 0) {
        // The promotion letter arrives in upper case, which would mean a white piece, so Black's
        // is lowered.
        squares[to] = isWhitePiece(piece) ? promotion : static_cast<char>(std::tolower(promotion));
    }
    return squares;
}

// Reads "+" or "++" at the end of a move; -1 when something else is left.
int checkMarksOf(const std::string& rest) {
    if (rest.empty()) {
        return 0;
    }
    if (rest == "+") {
        return 1;
    }
    if (rest == "++") {
        return 2;
    }
    return -1;
}

}  // namespace

ChessPosition::ChessPosition() {
    const std::string backRank = "RNBQKBNR";
    squares_.fill(kEmpty);
    for (int file = 0; file < 8; ++file) {
        squares_[squareAt(file, 0)] = backRank[file];
        squares_[squareAt(file, 1)] = 'P';
        squares_[squareAt(file, 6)] = 'p';
        squares_[squareAt(file, 7)] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(backRank[file])));
    }
}

// Reads the move first, then checks it against the board, and only after that changes any member.
// On failure it returns false with the reason in *error, and the position is as it was, so the
// caller may go on with another move.
bool ChessPosition::play(const std::string& move, std::string* error) {
    if (move.rfind("O-O-O", 0) == 0 || move.rfind("O-O", 0) == 0) {
        // "O-O-O" begins with "O-O" as well, so the longer form decides the side and how much to
        // cut off: "O-O-O+" leaves "+", one mark.
        const bool queenSide = move.rfind("O-O-O", 0) == 0;
        const int marks = checkMarksOf(move.substr(queenSide ? 5 : 3));
        if (marks < 0) {
            *error = "unexpected text after the castling (only + or ++ may follow)";
            return false;
        }
        return playCastling(queenSide, marks, error);
    }
    if (move.rfind("0-0", 0) == 0 || move.rfind("o-o", 0) == 0) {
        *error = "castling is written O-O or O-O-O, with the capital letter O";
        return false;
    }

    // A piece letter shifts everything by one. In "Ng1-f3+" `at` is 1: g1 is read at 1, the
    // separator at 3, f3 at 4, and the rest from 6 is "+". Without a letter the piece is a pawn.
    size_t at = 0;
    char kind = 'P';
    if (!move.empty() && std::string("KQRBN").find(move[0]) != std::string::npos) {
        kind = move[0];
        at = 1;
    }
    const int from = parseSquare(move, at);
    const char separator = at + 2 < move.size() ? move[at + 2] : '\0';
    const int to = parseSquare(move, at + 3);
    if (from < 0 || (separator != '-' && separator != 'x') || to < 0) {
        *error =
            "not a move in the board's notation (e.g. e2-e4, Ng1-f3, Bb5xc6, e7-e8/Q, "
            "e5xd6/ep, O-O-O, Qd1-h5++)";
        return false;
    }
    // Cannot run past the end: a valid `to` means the text has at least at + 5 characters.
    std::string rest = move.substr(at + 5);
    bool enPassantMark = false;
    char promotion = 0;
    if (rest.rfind("/ep", 0) == 0 || rest.rfind("/EP", 0) == 0) {
        enPassantMark = true;
        rest.erase(0, 3);
    } else if (rest.size() >= 2 && rest[0] == '/' &&
               std::string("QRBN").find(rest[1]) != std::string::npos) {
        promotion = rest[1];
        rest.erase(0, 2);
    }
    const int marks = checkMarksOf(rest);
    if (marks < 0) {
        *error = "unexpected \"" + rest + "\" after the move (allowed: /ep, /EP, /Q, /R, /B, " +
                 "/N, then + or ++)";
        return false;
    }

    // The piece letter in the text must agree with the board, so "e2-e4" is refused when a knight
    // stands on e2.
    const char piece = squares_[from];
    if (piece == kEmpty || !belongsTo(piece, whiteToMove_) || kindOf(piece) != kind) {
        // pieceName tells the colour by case, so the upper-case kind is lowered when Black is to
        // move.
        const std::string wanted =
            pieceName(whiteToMove_ ? kind : static_cast<char>(std::tolower(kind)));
        *error =
            "no " + wanted + " on " + squareName(from) +
            (piece == kEmpty ? " (the square is empty)" : " (it holds a " + pieceName(piece) + ")");
        return false;
    }
    if (squares_[to] != kEmpty && belongsTo(squares_[to], whiteToMove_)) {
        *error = squareName(to) + " holds a " + pieceName(squares_[to]);
        return false;
    }
    const MoveShape shape = shapeOf(squares_, from, to, enPassant_);
    if (!shape.possible) {
        *error = "a " + pieceName(piece) + " cannot go from " + squareName(from) + " to " +
                 squareName(to);
        return false;
    }
    const char target = squares_[to];
    if (kindOf(target) == 'K' && target != kEmpty) {
        *error = "captures the king";
        return false;
    }
    // In an en passant capture the target square is empty, so the shape has to be asked as well.
    const bool captures = target != kEmpty || shape.enPassant;
    if (captures && separator != 'x') {
        *error = "captures on " + squareName(to) + ": write it with x";
        return false;
    }
    if (!captures && separator == 'x') {
        *error = "x marks a capture, but " + squareName(to) + " is empty";
        return false;
    }
    if (shape.enPassant && !enPassantMark) {
        *error = "an en passant capture is marked /ep or /EP";
        return false;
    }
    if (!shape.enPassant && enPassantMark) {
        *error = "/ep marks an en passant capture, and this is none";
        return false;
    }
    const bool lastRank = rankOf(to) == (whiteToMove_ ? 7 : 0);
    if (kind == 'P' && lastRank && promotion == 0) {
        *error = "a pawn reaching the last rank needs its promotion piece (/Q, /R, /B or /N)";
        return false;
    }
    if (promotion != 0 && !(kind == 'P' && lastRank)) {
        *error = "only a pawn reaching the last rank is promoted";
        return false;
    }

    // The trial position shows whether the mover's own king would stand in check, which covers
    // pinned pieces and kings stepping onto attacked squares. The members are still untouched
    // here.
    const Squares after = afterMove(squares_, from, to, shape.enPassant, promotion);
    if (inCheck(after, whiteToMove_)) {
        *error = "leaves the " + std::string(whiteToMove_ ? "white" : "black") + " king in check";
        return false;
    }
    // Kept for the way back: finishMove may still refuse the move for its check marks, after the
    // castling rights and en passant square have been changed.
    const auto savedCastling = castling_;
    // Castling rights go with a king's or rook's first move, and with a rook taken at home.
    for (const int square : {from, to}) {
        // Entries 0 and 1 of castling_ are White's king side and queen side, 2 and 3 Black's. The
        // piece need not be looked at: any move from or to a home square means its king or rook
        // has left or is taken. Rh1xh8 clears both 0 and 2.
        if (square == squareAt(4, 0)) {
            castling_[0] = castling_[1] = false;
        } else if (square == squareAt(4, 7)) {
            castling_[2] = castling_[3] = false;
        } else if (square == squareAt(7, 0)) {
            castling_[0] = false;
        } else if (square == squareAt(0, 0)) {
            castling_[1] = false;
        } else if (square == squareAt(7, 7)) {
            castling_[2] = false;
        } else if (square == squareAt(0, 7)) {
            castling_[3] = false;
        }
    }
    // The square a pawn passed over: e2-e4 gives (12 + 28) / 2 = 20, e3. Any other move gives -1,
    // so the right to capture en passant lasts one move.
    const int nextEnPassant =
        kind == 'P' && std::abs(rankOf(to) - rankOf(from)) == 2 ? (from + to) / 2 : -1;
    const int savedEnPassant = enPassant_;
    // Must be set before finishMove, whose mate test reads it: the only answer to a check may be
    // to capture the pawn that has just made its double step.
    enPassant_ = nextEnPassant;
    if (!finishMove(after, marks, error)) {
        castling_ = savedCastling;
        enPassant_ = savedEnPassant;
        return false;
    }
    return true;
}

bool ChessPosition::playCastling(bool queenSide, int checkMarks, std::string* error) {
    const int rank = whiteToMove_ ? 0 : 7;
    // Index into castling_: Black's queen side, for example, is 2 + 1 = 3.
    const int right = (whiteToMove_ ? 0 : 2) + (queenSide ? 1 : 0);
    const char king = whiteToMove_ ? 'K' : 'k';
    const char rook = whiteToMove_ ? 'R' : 'r';
    const int kingFrom = squareAt(4, rank);
    const int rookFrom = squareAt(queenSide ? 0 : 7, rank);
    const int kingTo = squareAt(queenSide ? 2 : 6, rank);
    const int rookTo = squareAt(queenSide ? 3 : 5, rank);
    if (!castling_[right] || squares_[kingFrom] != king || squares_[rookFrom] != rook) {
        *error = "castling is no longer allowed (king or rook has moved or is gone)";
        return false;
    }
    // On the queen side this takes in the b file, which the rook crosses although the king does
    // not.
    const int firstBetween = queenSide ? 1 : 5;
    const int lastBetween = queenSide ? 3 : 6;
    for (int file = firstBetween; file <= lastBetween; ++file) {
        if (squares_[squareAt(file, rank)] != kEmpty) {
            *error = "castling through the occupied square " + squareName(squareAt(file, rank));
            return false;
        }
    }
    if (inCheck(squares_, whiteToMove_)) {
        *error = "castling out of check";
        return false;
    }
    // The rook's target is the square the king passes over, f or d. An attack on the b file square
    // does not prevent castling, so it is not tested.
    if (attacked(squares_, rookTo, !whiteToMove_)) {
        *error = "castling across the attacked square " + squareName(rookTo);
        return false;
    }
    // The king's target is tested on the finished position, with the rook already moved too.
    Squares after = squares_;
    after[kingFrom] = kEmpty;
    after[rookFrom] = kEmpty;
    after[kingTo] = king;
    after[rookTo] = rook;
    if (inCheck(after, whiteToMove_)) {
        *error = "castling into check";
        return false;
    }
    const auto savedCastling = castling_;
    const int savedEnPassant = enPassant_;
    castling_[whiteToMove_ ? 0 : 2] = castling_[whiteToMove_ ? 1 : 3] = false;
    enPassant_ = -1;
    if (!finishMove(after, checkMarks, error)) {
        castling_ = savedCastling;
        enPassant_ = savedEnPassant;
        return false;
    }
    return true;
}

// The last step of both kinds of move. The marks must match the position exactly: none without
// check, "+" for check, "++" for mate. squares_ and whiteToMove_ change only once they do; on
// false the caller restores castling_ and enPassant_.
bool ChessPosition::finishMove(const Squares& after, int checkMarks, std::string* error) {
    const bool opponent = !whiteToMove_;
    const bool check = inCheck(after, opponent);
    // The search for an answer runs only when there is check. A side without a legal move that is
    // not in check is therefore not mated, and a stalemating move takes no mark.
    const bool mate = check && !hasLegalMove(after, opponent, enPassant_);
    if (mate && checkMarks != 2) {
        *error = "mates: mark it with ++";
        return false;
    }
    if (!mate && checkMarks == 2) {
        *error = check ? "marked ++ but it is check, not mate" : "marked ++ but it is not mate";
        return false;
    }
    if (check && checkMarks == 0) {
        *error = "gives check: mark it with +";
        return false;
    }
    if (!check && checkMarks == 1) {
        *error = "marked + but gives no check";
        return false;
    }
    squares_ = after;
    whiteToMove_ = opponent;
    return true;
}

// Tries the moves of one side until one leaves its king out of check. Capturing the other king
// need not be ruled out, as both callers of finishMove have already made sure that king is not
// attacked.
bool ChessPosition::hasLegalMove(const Squares& squares, bool white, int enPassant) const {
    // Castling never gets a king out of check, so plain moves are enough to tell a mate.
    for (int from = 0; from < 64; ++from) {
        if (squares[from] == kEmpty || !belongsTo(squares[from], white)) {
            continue;
        }
        for (int to = 0; to < 64; ++to) {
            const MoveShape shape = shapeOf(squares, from, to, enPassant);
            if (!shape.possible) {
                continue;
            }
            // One promotion piece is enough: whichever it is, it blocks or captures on the same
            // square, so the own king's safety comes out the same.
            const bool promotes =
                kindOf(squares[from]) == 'P' && (rankOf(to) == 0 || rankOf(to) == 7);
            if (!inCheck(afterMove(squares, from, to, shape.enPassant, promotes ? 'Q' : 0),
                         white)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace boardsim
