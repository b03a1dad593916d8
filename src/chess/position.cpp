// SPDX-License-Identifier: GPL-3.0-or-later
#include "chess/position.hpp"

#include <limits>

#include "chess/position_parts.hpp"

namespace zeph::chess {

namespace {

// Changes and questions the state of a game, using step and ray tables built at compile time.
// Attack tests look outward from a square through these tables, and check, mate and king safety
// rest on them and on the stored king squares, which must agree with the board. makeMove applies a
// move without judging it, and play then drops an en passant target nobody can use, so legality
// has to be settled before either is called on a real game. King safety and move descriptions are
// worked out on copies. Squares are also read from text, and squares and moves written to it.
struct Geometry {
    std::array<Steps, 64> knight;
    std::array<Steps, 64> king;
    std::array<std::array<Ray, kRayDirections>, 64> rays;
};

// The two arrays are read in pairs: the first four directions run along files and ranks, the last
// four along diagonals. The order must agree with isStraight, by which attacked and the move
// generator choose the sliding pieces.
constexpr int kRayFileStep[kRayDirections] = {0, 0, 1, -1, 1, 1, -1, -1};
constexpr int kRayRankStep[kRayDirections] = {1, -1, 0, 0, 1, -1, 1, -1};

constexpr bool onBoard(int file, int rank) {
    return file >= 0 && file < 8 && rank >= 0 && rank < 8;
}

// Offsets that leave the board are dropped and the rest packed from index 0, so readers go by
// count. A knight on a1 keeps only b3 and c2.
constexpr Steps stepsFrom(Square from, const int (&offsets)[8][2]) {
    Steps steps;
    for (const auto& offset : offsets) {
        const int file = fileOf(from) + offset[0];
        const int rank = rankOf(from) + offset[1];
        if (onBoard(file, rank)) {
            steps.squares[steps.count++] = makeSquare(file, rank);
        }
    }
    return steps;
}

constexpr Geometry makeGeometry() {
    constexpr int knightOffsets[8][2] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                         {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    constexpr int kingOffsets[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                       {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    Geometry geometry{};
    for (int square = 0; square < 64; ++square) {
        const auto from = static_cast<Square>(square);
        geometry.knight[square] = stepsFrom(from, knightOffsets);
        geometry.king[square] = stepsFrom(from, kingOffsets);
        for (int direction = 0; direction < kRayDirections; ++direction) {
            Ray& line = geometry.rays[square][direction];
            int file = fileOf(from) + kRayFileStep[direction];
            int rank = rankOf(from) + kRayRankStep[direction];
            // Squares go in from the nearest to the farthest, and the blocking tests elsewhere
            // depend on that. From a1 the ray up the file has seven squares and the one down has
            // none.
            while (onBoard(file, rank)) {
                line.squares[line.count++] = makeSquare(file, rank);
                file += kRayFileStep[direction];
                rank += kRayRankStep[direction];
            }
        }
    }
    return geometry;
}

constexpr Geometry kGeometry = makeGeometry();

constexpr Square kWhiteKingHome = makeSquare(4, 0);
constexpr Square kBlackKingHome = makeSquare(4, 7);

// The castling right that a move from or onto each square ends (-1 for none besides the king's
// squares, which end both of their side's).
constexpr int castlingRightOfRookHome(Square square) {
    switch (square) {
        case makeSquare(7, 0):
            return 0;
        case makeSquare(0, 0):
            return 1;
        case makeSquare(7, 7):
            return 2;
        case makeSquare(0, 7):
            return 3;
        default:
            return -1;
    }
}

// Indexed by the numeric value of PieceType, so the letters must stay in the order of that
// enumeration.
constexpr char kPromotionLetters[] = {' ', 'p', 'n', 'b', 'r', 'q', 'k'};

}  // namespace

const Steps& knightSteps(Square from) {
    return kGeometry.knight[from];
}
const Steps& kingSteps(Square from) {
    return kGeometry.king[from];
}
const Ray& ray(Square from, int direction) {
    return kGeometry.rays[from][direction];
}

// The length is tested before the characters are read. For e4 the result is file 4 and rank 3,
// both counted from 0; capital letters are refused.
std::optional<Square> parseSquare(std::string_view name) {
    if (name.size() != 2 || name[0] < 'a' || name[0] > 'h' || name[1] < '1' || name[1] > '8') {
        return std::nullopt;
    }
    return makeSquare(name[0] - 'a', name[1] - '1');
}

Text squareName(Square square) {
    if (square >= 64) {
        return Text();
    }
    return Text{static_cast<char>('a' + fileOf(square)), static_cast<char>('1' + rankOf(square))};
}

// Castling comes out as the king's own two-file step, such as e1g1, because moves are held in that
// form.
Text toUci(const Move& move) {
    Text text = squareName(move.from) + squareName(move.to);
    switch (move.promotion) {
        case PieceType::knight:
        case PieceType::bishop:
        case PieceType::rook:
        case PieceType::queen:
            text += kPromotionLetters[static_cast<int>(move.promotion)];
            break;
        default:
            break;
    }
    return text;
}

Position Position::initial() {
    constexpr PieceType backRank[8] = {PieceType::rook,   PieceType::knight, PieceType::bishop,
                                       PieceType::queen,  PieceType::king,   PieceType::bishop,
                                       PieceType::knight, PieceType::rook};
    Position position;
    for (int file = 0; file < 8; ++file) {
        position.board_[makeSquare(file, 0)] = Piece{backRank[file], Colour::white};
        position.board_[makeSquare(file, 1)] = Piece{PieceType::pawn, Colour::white};
        position.board_[makeSquare(file, 6)] = Piece{PieceType::pawn, Colour::black};
        position.board_[makeSquare(file, 7)] = Piece{backRank[file], Colour::black};
    }
    // Check tests read the king's square from here instead of searching the board, so it must be
    // set along with the pieces.
    position.kings_[0] = kWhiteKingHome;
    position.kings_[1] = kBlackKingHome;
    for (bool& right : position.castling_) {
        right = true;
    }
    return position;
}

// Looks outward from the square for a piece that could reach it, which works because knight, king
// and sliding moves run the same both ways. What stands on the square itself is not considered, so
// empty squares on a castling king's path can be asked about too.
bool Position::attacked(Square square, Colour by) const {
    const auto holds = [&](Square at, PieceType type) {
        const Piece piece = board_[at];
        return piece.type == type && piece.colour == by;
    };
    // A pawn of `by` attacks from one rank behind the square, as seen from its own side.
    const int pawnRank = rankOf(square) + (by == Colour::white ? -1 : 1);
    if (pawnRank >= 0 && pawnRank < 8) {
        for (const int file : {fileOf(square) - 1, fileOf(square) + 1}) {
            if (file >= 0 && file < 8 && holds(makeSquare(file, pawnRank), PieceType::pawn)) {
                return true;
            }
        }
    }
    const Steps& knights = knightSteps(square);
    for (int i = 0; i < knights.count; ++i) {
        if (holds(knights.squares[i], PieceType::knight)) {
            return true;
        }
    }
    const Steps& kings = kingSteps(square);
    for (int i = 0; i < kings.count; ++i) {
        if (holds(kings.squares[i], PieceType::king)) {
            return true;
        }
    }
    for (int direction = 0; direction < kRayDirections; ++direction) {
        // A queen is accepted in both cases below. The first piece met on the ray settles it,
        // since anything behind is blocked.
        const PieceType slider = isStraight(direction) ? PieceType::rook : PieceType::bishop;
        const Ray& line = ray(square, direction);
        for (int i = 0; i < line.count; ++i) {
            const Piece piece = board_[line.squares[i]];
            if (piece.type == PieceType::none) {
                continue;
            }
            if (piece.colour == by && (piece.type == slider || piece.type == PieceType::queen)) {
                return true;
            }
            break;
        }
    }
    return false;
}

// Applies the move without testing legality and keeps the board, king squares, rights, en passant
// target, clocks and side to move in step. keepsKingSafe and describe call it on copies; play
// calls it on the position itself.
void Position::makeMove(const Move& move) {
    if (move.from >= 64 || move.to >= 64) {
        return;
    }
    const Colour us = sideToMove_;
    const Piece moving = board_[move.from];
    // Read before the board is written, since the en passant test and the halfmove clock both need
    // to know what stood there.
    const Piece captured = board_[move.to];
    const int fileStep = fileOf(move.to) - fileOf(move.from);
    const int rankStep = rankOf(move.to) - rankOf(move.from);

    board_[move.to] = moving;
    board_[move.from] = Piece{};
    std::optional<Square> enPassant;
    if (moving.type == PieceType::pawn) {
        if (fileStep != 0 && captured.type == PieceType::none) {
            // En passant: the captured pawn stands beside the mover's square of departure.
            board_[makeSquare(fileOf(move.to), rankOf(move.from))] = Piece{};
        } else if (rankStep == 2 || rankStep == -2) {
            // The target is the square jumped over: e2e4 gives rank 1 + 1 = 2, so e3, and e7e5
            // gives 6 - 1 = 5, so e6. It is kept only when an enemy pawn stands beside the arrival
            // square.
            const Square passed = makeSquare(fileOf(move.from), rankOf(move.from) + rankStep / 2);
            for (const int file : {fileOf(move.to) - 1, fileOf(move.to) + 1}) {
                const Piece beside =
                    file >= 0 && file < 8 ? board_[makeSquare(file, rankOf(move.to))] : Piece{};
                if (beside.type == PieceType::pawn && beside.colour != us) {
                    enPassant = passed;
                }
            }
        }
        if (move.promotion != PieceType::none) {
            board_[move.to].type = move.promotion;
        }
    } else if (moving.type == PieceType::king) {
        kings_[colourIndex(us)] = move.to;
        // Any other king move changes file by at most one, so a step of two can only be castling.
        // The rook goes from the h-file to the f-file or from the a-file to the d-file.
        if (fileStep == 2 || fileStep == -2) {
            const int rank = rankOf(move.from);
            const Square rookFrom = makeSquare(fileStep > 0 ? 7 : 0, rank);
            const Square rookTo = makeSquare(fileStep > 0 ? 5 : 3, rank);
            board_[rookTo] = board_[rookFrom];
            board_[rookFrom] = Piece{};
        }
    }

    // The arrival square counts as well, because capturing a rook at home ends that right. A rook
    // going from a1 to a8 clears right 1 for White and right 3 for Black.
    for (const Square square : {move.from, move.to}) {
        if (square == kWhiteKingHome) {
            castling_[0] = castling_[1] = false;
        } else if (square == kBlackKingHome) {
            castling_[2] = castling_[3] = false;
        } else if (const int right = castlingRightOfRookHome(square); right >= 0) {
            castling_[right] = false;
        }
    }

    enPassant_ = enPassant;
    // The clocks stop at their largest value rather than wrap round to a number the FEN reader
    // would read otherwise.
    constexpr uint32_t kLargest = std::numeric_limits<uint32_t>::max();
    // An en passant capture leaves captured empty, but the pawn test resets the clock for it.
    if (moving.type == PieceType::pawn || captured.type != PieceType::none) {
        halfmoveClock_ = 0;
    } else if (halfmoveClock_ < kLargest) {
        ++halfmoveClock_;
    }
    if (us == Colour::black && fullmoveNumber_ < kLargest) {
        ++fullmoveNumber_;
    }
    sideToMove_ = opposite(us);
}

bool Position::keepsKingSafe(const Move& move) const {
    Position after = *this;
    after.makeMove(move);
    // The king is looked up by this position's side to move, the mover, because the side has
    // already changed in the copy. The copy's king square also covers moves of the king itself.
    return !after.attacked(after.kings_[colourIndex(sideToMove_)], opposite(sideToMove_));
}

// Meant for after makeMove, when the side to move is the one that could capture.
bool Position::enPassantCaptureIsLegal() const {
    if (!enPassant_) {
        return false;
    }
    const Square target = *enPassant_;
    // The capturing pawns stand on the rank the double step ended on, beside the pawn.
    const int rank = rankOf(target) + (sideToMove_ == Colour::white ? -1 : 1);
    for (const int file : {fileOf(target) - 1, fileOf(target) + 1}) {
        if (file < 0 || file >= 8) {
            continue;
        }
        const Square from = makeSquare(file, rank);
        const Piece piece = board_[from];
        if (piece.type == PieceType::pawn && piece.colour == sideToMove_ &&
            keepsKingSafe(Move{from, target, PieceType::none})) {
            return true;
        }
    }
    return false;
}

// The caller must pass a legal move. A target that no pawn can legally take, because of a pin for
// instance, is dropped so that samePosition does not see a difference that has no effect on play.
void Position::play(const Move& move) {
    makeMove(move);
    if (enPassant_ && !enPassantCaptureIsLegal()) {
        enPassant_.reset();
    }
}

bool Position::inCheck() const {
    return attacked(kings_[colourIndex(sideToMove_)], opposite(sideToMove_));
}

bool Position::isCheckmate() const {
    return inCheck() && !hasLegalMove();
}

bool Position::isStalemate() const {
    return !inCheck() && !hasLegalMove();
}

// To be asked before the move is played, as it reads the board as it stands. Legality is not
// tested, and squares off the board give back the default facts.
MoveFacts Position::describe(const Move& move) const {
    MoveFacts facts;
    if (move.from >= 64 || move.to >= 64) {
        return facts;
    }
    const Piece moving = board_[move.from];
    const int fileStep = fileOf(move.to) - fileOf(move.from);
    facts.piece = moving.type;
    facts.enPassant =
        moving.type == PieceType::pawn && fileStep != 0 && board_[move.to].type == PieceType::none;
    facts.capture = facts.enPassant || board_[move.to].type != PieceType::none;
    facts.castlesKingSide = moving.type == PieceType::king && fileStep == 2;
    facts.castlesQueenSide = moving.type == PieceType::king && fileStep == -2;
    facts.promotion = move.promotion;
    Position after = *this;
    after.makeMove(move);
    // makeMove has passed the turn, so in the copy inCheck asks about the opponent's king. The
    // search for a reply runs only if there is check.
    facts.givesCheck = after.inCheck();
    facts.givesMate = facts.givesCheck && !after.hasLegalMove();
    return facts;
}

// Move counters are left out, so the same arrangement reached at different move numbers compares
// equal. Side to move, castling rights and en passant target must all match.
bool Position::samePosition(const Position& other) const {
    for (int square = 0; square < 64; ++square) {
        if (!(board_[square] == other.board_[square])) {
            return false;
        }
    }
    for (int right = 0; right < 4; ++right) {
        if (castling_[right] != other.castling_[right]) {
            return false;
        }
    }
    return sideToMove_ == other.sideToMove_ && enPassant_ == other.enPassant_;
}

}  // namespace zeph::chess
