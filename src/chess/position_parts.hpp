// SPDX-License-Identifier: GPL-3.0-or-later
// The model's own pieces shared by its source files: the move buffer and the board geometry.
// Not for the layers above, which use position.hpp alone.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "chess/position.hpp"

namespace zeph::chess {

// A position that the FEN reader accepts has at most 16 pieces a side, the king among them. The
// most moves one piece can have by its way of moving is 27 (a queen in the middle of an empty
// board; a pawn about to promote has at most 3 squares times 4 pieces, a king 8 squares and 2
// castlings), so 15 * 27 + 10 = 415 moves is a bound for every side to move.
struct Position::MoveList {
    static constexpr size_t kCapacity = 416;

    std::array<Move, kCapacity> moves;
    size_t size = 0;

    void add(Square from, Square to, PieceType promotion = PieceType::none) {
        moves[size++] = Move{from, to, promotion};
    }
    const Move* begin() const { return moves.data(); }
    const Move* end() const { return moves.data() + size; }
};

// Squares a piece reaches in one step or along one line, from every square.
struct Steps {
    std::array<Square, 8> squares{};
    int count = 0;
};
struct Ray {
    std::array<Square, 7> squares{};
    int count = 0;
};

// The directions along which rays run: the first four along ranks and files, the last four
// along diagonals.
inline constexpr int kRayDirections = 8;

const Steps& knightSteps(Square from);
const Steps& kingSteps(Square from);
const Ray& ray(Square from, int direction);

constexpr bool isStraight(int direction) {
    return direction < 4;
}

constexpr int colourIndex(Colour colour) {
    return colour == Colour::white ? 0 : 1;
}

// The words of a text separated by runs of spaces and tabs.
std::vector<std::string_view> splitWords(std::string_view text);

// A text from the input, quoted for a message: printable ASCII kept, other bytes as \xNN, a long
// text cut.
Text quoted(std::string_view text);

}  // namespace zeph::chess
