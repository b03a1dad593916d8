// SPDX-License-Identifier: GPL-3.0-or-later
// Legal moves: every move a piece can make by its way of moving, then the test that the mover's
// king is not left in check, on a copy of the position with the move played. The copy is small
// (a square array and a few fields), and this one test covers pins, moves of a king in check,
// and the en passant capture that uncovers a line onto the king along the rank.
#include "chess/position.hpp"
#include "chess/position_parts.hpp"

namespace zeph::chess {

namespace {

// Turns a position into candidate moves piece by piece and narrows them to legal ones, for
// listing, for testing one given move, for reading a UCI word and for counting move trees.
// Whole-board work goes through addPseudoMoves into a MoveList, while a single move is sought only
// among those of the piece on its departure square. On either path keepsKingSafe has the last
// word. Generating changes nothing in the position, so a returned move holds only for the position
// that produced it.
constexpr PieceType kPromotions[] = {PieceType::queen, PieceType::rook, PieceType::bishop,
                                     PieceType::knight};

}  // namespace

// Adds nothing when the square is empty or holds the other side's piece, which lets addPseudoMoves
// call it for all 64 squares without looking first. What it adds may still leave the king in
// check.
void Position::addPieceMoves(Square from, MoveList& moves) const {
    const Piece piece = board_[from];
    const Colour us = sideToMove_;
    if (piece.type == PieceType::none || piece.colour != us) {
        return;
    }
    const auto free = [&](Square square) { return board_[square].type == PieceType::none; };
    const auto enemy = [&](Square square) {
        return board_[square].type != PieceType::none && board_[square].colour != us;
    };
    const auto addSteps = [&](const Steps& steps) {
        for (int i = 0; i < steps.count; ++i) {
            const Square to = steps.squares[i];
            if (free(to) || enemy(to)) {
                moves.add(from, to);
            }
        }
    };
    // A ray lists its squares from the nearest outwards, so the walk ends at the first piece,
    // which is added only if it is an enemy. A rook on a1 behind its own pawn on a4 gets a2 and a3
    // on that file.
    const auto addRays = [&](bool straight, bool diagonal) {
        for (int direction = 0; direction < kRayDirections; ++direction) {
            if (isStraight(direction) ? !straight : !diagonal) {
                continue;
            }
            const Ray& line = ray(from, direction);
            for (int i = 0; i < line.count; ++i) {
                const Square to = line.squares[i];
                if (free(to)) {
                    moves.add(from, to);
                    continue;
                }
                if (enemy(to)) {
                    moves.add(from, to);
                }
                break;
            }
        }
    };

    switch (piece.type) {
        case PieceType::pawn: {
            const int forward = us == Colour::white ? 1 : -1;
            const int rank = rankOf(from) + forward;
            if (rank < 0 || rank > 7) {
                return;  // not on a board the FEN reader accepts, but harmless
            }
            const bool promotes = rank == (us == Colour::white ? 7 : 0);
            // Pushes and captures both come through here, so a pawn reaching the last rank by
            // either way gives four moves, one for each promotion piece, and no plain one.
            const auto addPawnMove = [&](Square to) {
                if (!promotes) {
                    moves.add(from, to);
                    return;
                }
                for (const PieceType promotion : kPromotions) {
                    moves.add(from, to, promotion);
                }
            };
            const Square ahead = makeSquare(fileOf(from), rank);
            if (free(ahead)) {
                addPawnMove(ahead);
                const int homeRank = us == Colour::white ? 1 : 6;
                // For a white pawn one step from promotion this lies off the board (rank 6 + 1 + 1
                // = 8), so the home-rank test below must come before free looks at the square.
                // Standing inside free(ahead), it also keeps a pawn from jumping over a piece.
                const Square twoAhead = makeSquare(fileOf(from), rank + forward);
                if (rankOf(from) == homeRank && free(twoAhead)) {
                    moves.add(from, twoAhead);
                }
            }
            for (const int file : {fileOf(from) - 1, fileOf(from) + 1}) {
                if (file < 0 || file > 7) {
                    continue;
                }
                const Square to = makeSquare(file, rank);
                if (enemy(to)) {
                    addPawnMove(to);
                } else if (enPassant_ && *enPassant_ == to) {
                    // The target square is empty, so enemy is false for it and the capture needs
                    // this branch of its own. makeMove later knows it by the same sign: a pawn
                    // that changes file onto an empty square.
                    moves.add(from, to);
                }
            }
            return;
        }
        case PieceType::knight:
            addSteps(knightSteps(from));
            return;
        case PieceType::bishop:
            addRays(false, true);
            return;
        case PieceType::rook:
            addRays(true, false);
            return;
        case PieceType::queen:
            addRays(true, true);
            return;
        case PieceType::king: {
            addSteps(kingSteps(from));
            // A castling right means that the king and that rook stand at home. The king may
            // not castle out of check nor across an attacked square; the square it lands on
            // is left to the test of every move.
            const int side = colourIndex(us);
            const int rank = us == Colour::white ? 0 : 7;
            const Colour them = opposite(us);
            // Each side has two rights in castling_, king side first: 0 and 1 for White, 2 and 3
            // for Black.
            if (from != makeSquare(4, rank) || !(castling_[side * 2] || castling_[side * 2 + 1])) {
                return;
            }
            if (attacked(from, them)) {
                return;
            }
            if (castling_[side * 2] && free(makeSquare(5, rank)) && free(makeSquare(6, rank)) &&
                !attacked(makeSquare(5, rank), them)) {
                moves.add(from, makeSquare(6, rank));
            }
            // The b-file square must be empty because the rook crosses it, but the king does not,
            // so it may be attacked: a black rook on b8 with the file open does not stop e1c1.
            if (castling_[side * 2 + 1] && free(makeSquare(3, rank)) && free(makeSquare(2, rank)) &&
                free(makeSquare(1, rank)) && !attacked(makeSquare(3, rank), them)) {
                moves.add(from, makeSquare(2, rank));
            }
            return;
        }
        case PieceType::none:
            return;
    }
}

void Position::addPseudoMoves(MoveList& moves) const {
    for (int square = 0; square < 64; ++square) {
        addPieceMoves(static_cast<Square>(square), moves);
    }
}

// Stops at the first legal move found. A false result means mate or stalemate alike; only inCheck
// tells them apart.
bool Position::hasLegalMove() const {
    MoveList moves;
    addPseudoMoves(moves);
    for (const Move& move : moves) {
        if (keepsKingSafe(move)) {
            return true;
        }
    }
    return false;
}

std::vector<Move> Position::legalMoves() const {
    MoveList moves;
    addPseudoMoves(moves);
    std::vector<Move> legal;
    // Filtering can only shorten the list, so the pseudo-legal count is room enough.
    legal.reserve(moves.size);
    for (const Move& move : moves) {
        if (keepsKingSafe(move)) {
            legal.push_back(move);
        }
    }
    return legal;
}

// The range test comes first because addPieceMoves uses the square as an index into the board.
bool Position::isPseudoLegal(const Move& move) const {
    if (move.from >= 64 || move.to >= 64) {
        return false;
    }
    MoveList moves;
    addPieceMoves(move.from, moves);
    for (const Move& candidate : moves) {
        if (candidate == move) {
            return true;
        }
    }
    return false;
}

// The order matters: keepsKingSafe plays whatever it is given without asking whether the piece can
// move that way.
bool Position::isLegal(const Move& move) const {
    return isPseudoLegal(move) && keepsKingSafe(move);
}

// Malformed and illegal words both give nullopt; readGameSetup works out the reason afterwards.
// The null move 0000 already fails at parseSquare.
std::optional<Move> Position::legalMoveFromUci(std::string_view uci) const {
    if (uci.size() != 4 && uci.size() != 5) {
        return std::nullopt;
    }
    const std::optional<Square> from = parseSquare(uci.substr(0, 2));
    const std::optional<Square> to = parseSquare(uci.substr(2, 2));
    if (!from || !to) {
        return std::nullopt;
    }
    Move move{*from, *to, PieceType::none};
    if (uci.size() == 5) {
        switch (uci[4]) {
            case 'q':
            case 'Q':
                move.promotion = PieceType::queen;
                break;
            case 'r':
            case 'R':
                move.promotion = PieceType::rook;
                break;
            case 'b':
            case 'B':
                move.promotion = PieceType::bishop;
                break;
            case 'n':
            case 'N':
                move.promotion = PieceType::knight;
                break;
            default:
                return std::nullopt;
        }
    }
    // The king onto its own rook at home: castling as some GUIs write it (e1h1, e8a8).
    const Piece moving = board_[move.from];
    const Piece target = board_[move.to];
    const int homeRank = sideToMove_ == Colour::white ? 0 : 7;
    if (moving.type == PieceType::king && moving.colour == sideToMove_ &&
        target.type == PieceType::rook && target.colour == sideToMove_ &&
        move.from == makeSquare(4, homeRank) && rankOf(move.to) == homeRank &&
        move.promotion == PieceType::none) {
        // So e1h1 becomes e1g1 and e8a8 becomes e8c8, the two-file king steps that the generator
        // adds. The rewrite grants nothing, as isLegal still decides below. With the rook on
        // another file the move stays a king's step onto its own piece, which is not generated.
        if (fileOf(move.to) == 7) {
            move.to = makeSquare(6, homeRank);
        } else if (fileOf(move.to) == 0) {
            move.to = makeSquare(2, homeRank);
        }
    }
    if (!isLegal(move)) {
        return std::nullopt;
    }
    return move;
}

// Counts the move sequences of the given length; at depth 0 the position itself is the one leaf.
// The usual starting position gives 20 at depth 1 and 400 at depth 2.
uint64_t perft(const Position& position, int depth) {
    if (depth <= 0) {
        return 1;
    }
    const std::vector<Move> moves = position.legalMoves();
    // The last ply is counted without being played, since each legal move is exactly one leaf.
    if (depth == 1) {
        return moves.size();
    }
    uint64_t leaves = 0;
    for (const Move& move : moves) {
        Position next = position;
        next.play(move);
        leaves += perft(next, depth - 1);
    }
    return leaves;
}

}  // namespace zeph::chess
