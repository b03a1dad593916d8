// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own chess model: positions, legal moves, check, mate and stalemate.
//
// The board keeps its game by itself and never hears of the GUI's moves; this model keeps the
// GUI's game, so that every move of the board can be checked against it before the GUI sees it,
// and every variation written only as far as it is legal. It is pure: no I/O, no clock, no
// global state, and nothing here throws on any input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/text.hpp"

namespace zeph::chess {

enum class Colour : uint8_t { white, black };

constexpr Colour opposite(Colour colour) {
    return colour == Colour::white ? Colour::black : Colour::white;
}

enum class PieceType : uint8_t { none, pawn, knight, bishop, rook, queen, king };

struct Piece {
    PieceType type = PieceType::none;
    Colour colour = Colour::white;

    bool operator==(const Piece&) const = default;
};

// 0 is a1, 1 is b1, ... 7 is h1, 8 is a2, ... 63 is h8.
using Square = uint8_t;

constexpr Square makeSquare(int file, int rank) {
    return static_cast<Square>(rank * 8 + file);
}
constexpr int fileOf(Square square) {
    return square % 8;
}
constexpr int rankOf(Square square) {
    return square / 8;
}

// "e4" for the square e4; none for anything else (upper-case files included).
std::optional<Square> parseSquare(std::string_view name);
Text squareName(Square square);

// A move as UCI names it: castling is the king's move of two squares (e1g1).
struct Move {
    Square from = 0;
    Square to = 0;
    PieceType promotion = PieceType::none;  // knight, bishop, rook or queen for a promotion

    bool operator==(const Move&) const = default;
};

// "e2e4", "e7e8q", "e1g1".
Text toUci(const Move& move);

// What a legal move does in its position: what a board's notation of the same move must agree
// with.
struct MoveFacts {
    PieceType piece = PieceType::none;  // the piece that moves (king for castling)
    bool capture = false;               // en passant included
    bool enPassant = false;
    bool castlesKingSide = false;
    bool castlesQueenSide = false;
    PieceType promotion = PieceType::none;
    bool givesCheck = false;
    bool givesMate = false;
};

class Position {
  public:
    // The initial position, White to move.
    static Position initial();

    // Reads a FEN: placement, side to move, castling, en passant square, and optionally the
    // halfmove clock and the fullmove number (0 and 1 when missing). Nothing for a malformed
    // or impossible position (a rank that is not 8 squares, a king missing or doubled, a pawn
    // on the first or last rank, the side not to move in check, a castling right whose king or
    // rook is not at home, an en passant square no pawn can have passed, more than 16 pieces or
    // 8 pawns of a side), with the reason, in a player's terms, in `error` when it is given.
    // Castling rights that do not fit are refused rather than dropped. Fields are separated by
    // runs of spaces and tabs; a fullmove number of 0 is read as 1. An en passant square is kept
    // only when the side to move can capture there legally, as after play().
    static std::optional<Position> fromFen(std::string_view fen, std::string* error = nullptr);

    // The position as a FEN, all six fields; the en passant square only where the capture is
    // legal.
    Text fen() const;

    Colour sideToMove() const { return sideToMove_; }
    uint32_t fullmoveNumber() const { return fullmoveNumber_; }
    uint32_t halfmoveClock() const { return halfmoveClock_; }
    Piece pieceAt(Square square) const { return board_[square]; }

    // Every legal move of the side to move, promotions as four moves.
    std::vector<Move> legalMoves() const;
    bool isLegal(const Move& move) const;

    // The legal move that a UCI move text names; none when the text names no legal move.
    // Castling is the king's two-square move; the king onto its own rook (e1h1) is read as
    // castling too, as some GUIs write it. The promotion letter may be upper case.
    std::optional<Move> legalMoveFromUci(std::string_view uci) const;

    // Whether the piece on the move's square of departure, of the side to move, can make the
    // move by its way of moving (castling by its rules: the right, the free squares, not out of
    // nor across check), leaving aside only whether the mover's king stands in check afterwards.
    // To tell a move that no piece can make from one that exposes the king. An en passant
    // capture counts only where it is legal (see enPassantSquare).
    bool isPseudoLegal(const Move& move) const;

    // Whether the castling right is still there (its king and rook then stand at home), whether
    // or not castling is possible now.
    bool mayCastle(Colour colour, bool kingSide) const {
        return castling_[(colour == Colour::white ? 0 : 2) + (kingSide ? 0 : 1)];
    }
    // The square of an en passant capture that the side to move can make; none when there is no
    // such capture.
    std::optional<Square> enPassantSquare() const { return enPassant_; }

    // What `move`, which must be legal, does here.
    MoveFacts describe(const Move& move) const;

    // Plays `move`, which must be legal (the caller checks with isLegal or takes it from
    // legalMoves / legalMoveFromUci).
    void play(const Move& move);

    bool inCheck() const;
    bool isCheckmate() const;  // in check, with no legal move
    bool isStalemate() const;  // not in check, with no legal move

    // Same placement, side to move, castling rights and en passant square; the clocks are not
    // compared.
    bool samePosition(const Position& other) const;

  private:
    // The moves of one position, in a fixed buffer (position_parts.hpp).
    struct MoveList;

    Position() = default;

    // The moves that the side to move's pieces can make by their ways of moving, before the
    // test for the own king: of every piece, or of the piece on `from` alone.
    void addPseudoMoves(MoveList& moves) const;
    void addPieceMoves(Square from, MoveList& moves) const;
    // Whether a pseudo-legal move keeps the mover's king out of check.
    bool keepsKingSafe(const Move& move) const;
    bool hasLegalMove() const;
    bool attacked(Square square, Colour by) const;
    // Plays a pseudo-legal move. The en passant square is set after every double step that an
    // enemy pawn stands beside, whether or not the capture would be legal; play() then keeps it
    // only when it is.
    void makeMove(const Move& move);
    bool enPassantCaptureIsLegal() const;

    Piece board_[64] = {};
    Square kings_[2] = {0, 0};  // where the white and the black king stand
    Colour sideToMove_ = Colour::white;
    // Castling still allowed: White king side, White queen side, Black king side, Black queen
    // side.
    bool castling_[4] = {false, false, false, false};
    std::optional<Square> enPassant_;  // the square a double step passed over, or none
    uint32_t halfmoveClock_ = 0;
    uint32_t fullmoveNumber_ = 1;
};

// The number of leaf nodes of the legal move tree `depth` plies deep.
uint64_t perft(const Position& position, int depth);

// The game a UCI "position" command sets up.
struct GameSetup {
    std::optional<Position> start;    // none when the command names no readable start
    std::vector<Move> moves;          // the moves read, all legal, in order
    std::optional<Position> current;  // start after the moves; none without a start
    // Empty when the whole command was read; otherwise what is wrong, in a player's terms
    // ("the FEN's piece placement has 7 ranks, not 8", "White's move 3, e2e5, is not legal in
    // the GUI's position (e2 is empty)"). Reading stops at the first fault: `moves` and
    // `current` hold what came before it.
    Text problem;
};

// Reads the words of a "position" command after its first word: "startpos" or "fen" and the
// FEN's fields, then optionally "moves" and UCI moves. Words are separated by spaces or tabs.
GameSetup readGameSetup(std::string_view arguments);

}  // namespace zeph::chess
