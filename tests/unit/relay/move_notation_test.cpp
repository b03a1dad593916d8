// SPDX-License-Identifier: GPL-3.0-or-later
// The board's move texts and what the GUI must receive after "bestmove ".
#include "relay/move_notation.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zeph {
namespace {

struct MoveCase {
    Text moveText;
    uint16_t blackToMove;
    Text expected;
    bool mate;
};

void expectTranslations(const std::vector<MoveCase>& cases) {
    for (const MoveCase& c : cases) {
        const UciMove result = translateBoardMove(c.moveText, c.blackToMove);
        EXPECT_EQ(result.move, c.expected)
            << "move text " << testing::PrintToString(c.moveText) << ", black " << c.blackToMove;
        EXPECT_EQ(result.mate, c.mate)
            << "move text " << testing::PrintToString(c.moveText) << ", black " << c.blackToMove;
    }
}

TEST(TranslateBoardMove, BoardMovesBecomeCoordinateMoves) {
    expectTranslations({
        {"e2-e4", 0, "e2e4", false},
        {"Ng1-f3", 0, "g1f3", false},
        {"Nb1-c3", 0, "b1c3", false},  // a capture, its "x" already turned into "-"
        {"Bf1-b5+", 0, "f1b5", false},
        {"Qd1-h5++", 0, "d1h5", true},
        {"e5-d6/ep", 0, "e5d6", false},
        {"e5-d6/EP", 0, "e5d6", false},
        {"e7-e8/Q", 0, "e7e8q", false},
        {"e7-e8/Q+", 0, "e7e8q", false},
        {"d2-d1/N", 1, "d2d1n", false},
        {"O-O", 0, "e1g1", false},
        {"O-O", 1, "e8g8", false},
        {"O-O-O", 0, "e1c1", false},
        {"O-O-O+", 1, "e8c8", false},
    });
}

TEST(TranslateBoardMove, CheckAndMateMarks) {
    expectTranslations({
        {"e7-e8/Q++", 0, "e7e8q", true},
        {"O-O-O++", 1, "e8c8", true},
        {"++e2-e4", 0, "e2e4", true},
        // The first "++" goes, then the first remaining "+".
        {"Qd1-h5+++", 0, "d1h5", true},
        // Only the first "+" is removed; a later, separate one stays.
        {"e2+-e4+", 0, "e2e4+", false},
        {"e2-e4+ +", 0, "e2e4 +", false},
        {"Qd1-h5++ +", 0, "d1h5 ", true},
        {"e7-e8+/Q", 0, "e7e8q", false},
    });
}

TEST(TranslateBoardMove, EnPassantAndPromotionMarks) {
    expectTranslations({
        {"e5-d6/ep+", 0, "e5d6", false},
        {"e5-d6/ep/Q", 0, "e5d6q", false},
        // "/ep" is removed first even when a "/EP" stands earlier.
        {"e5-d6/EPx/ep", 0, "e5d6e", false},
        // Other capitals are no en passant mark: the "/" then reads a promotion letter.
        {"e5-d6/Ep", 0, "e5d6e", false},
        {"e5-d6/eP", 0, "e5d6e", false},
        {"e7-e8/q", 0, "e7e8q", false},
        {"e7-e8/QN", 0, "e7e8q", false},
        {"e7-e8/Q extra", 0, "e7e8q", false},
        {"e7-e8/1", 0, "e7e81", false},
        // A "/" at the end adds nothing.
        {"e7-e8/", 0, "e7e8", false},
        {"a/b/c", 0, "ab", false},
    });
}

TEST(TranslateBoardMove, CastlingReplacesTheWholeText) {
    expectTranslations({
        {"O-O-O", 1, "e8c8", false},
        {"O-O+", 0, "e1g1", false},
        {"1. O-O", 0, "e1g1", false},
        {"xO-Oy", 1, "e8g8", false},
        {"O-O-O e2-e4", 0, "e1c1", false},
        {"O-O", 2, "e8g8", false},
        {"O-O", 0xFFFF, "e8g8", false},
        // Digit zeros and small o's are no castling.
        {"0-0", 0, "0", false},
        {"o-o", 1, "o", false},
    });
}

TEST(TranslateBoardMove, DashJoinsTwoCharactersBeforeWithEverythingAfter) {
    expectTranslations({
        {"a2-e4", 0, "a2e4", false},
        {"1.e2-e4", 0, "e2e4", false},
        {"Ke1-e2 (3)", 0, "e1e2 (3)", false},
        {"e2-e4 ", 0, "e2e4 ", false},
        {"e2-e4-e5", 0, "e2e4-e5", false},
        // A "-" in position 1 or 2 has nothing before it to keep.
        {"-e4", 0, "e4", false},
        {"2-e4", 0, "e4", false},
        {"a2-", 0, "a2", false},
        // Without any mark the text comes out unchanged.
        {"e2e4", 0, "e2e4", false},
        {"Ke1", 1, "Ke1", false},
        {"abc", 0, "abc", false},
    });
}

}  // namespace
}  // namespace zeph
