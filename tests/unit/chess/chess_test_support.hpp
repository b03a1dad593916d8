// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers of the chess model's tests: a position from a FEN that must be readable, and a
// position after a list of moves that must be legal.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "chess/position.hpp"

namespace zeph::chess::testing {

inline Position fenPosition(std::string_view fen) {
    std::string why;
    const std::optional<Position> position = Position::fromFen(fen, &why);
    EXPECT_TRUE(position.has_value()) << fen << ": " << why;
    return position.value_or(Position::initial());
}

// Plays the moves, separated by spaces; a move that is not legal fails the test.
inline Position afterMoves(Position position, std::string_view moves) {
    size_t at = 0;
    while (at < moves.size()) {
        const size_t end = std::min(moves.find(' ', at), moves.size());
        const std::string_view uci = moves.substr(at, end - at);
        at = end + 1;
        if (uci.empty()) {
            continue;
        }
        const std::optional<Move> move = position.legalMoveFromUci(uci);
        EXPECT_TRUE(move.has_value()) << uci << " is not legal in " << position.fen();
        if (!move) {
            break;
        }
        position.play(*move);
    }
    return position;
}

}  // namespace zeph::chess::testing
