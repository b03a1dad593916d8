// SPDX-License-Identifier: GPL-3.0-or-later
// The board's variations in UCI moves: token by token with the colour of each ply, cut before
// the first token that does not come out as a UCI move.
#include "relay/pv_notation.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zeph {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not search unnamed namespaces,
// so it stands in zeph before the unnamed one opens. A value that is neither white nor black
// prints as "unknown".
static void PrintTo(SideToMove side, std::ostream* out) {
    *out << (side == SideToMove::white ? "white" : side == SideToMove::black ? "black" : "unknown");
}

namespace {

using namespace std::string_literals;

constexpr SideToMove W = SideToMove::white;
constexpr SideToMove B = SideToMove::black;
constexpr SideToMove U = SideToMove::unknown;

struct PvCase {
    const char* what;
    Text pv;
    // The side that plays the first token; the colour alternates from there. It shows only in
    // castling, where "O-O" gives e1g1 for White and e8g8 for Black.
    SideToMove firstSide;
    Text expected;
};

// EXPECT rather than ASSERT, so a failing row does not hide the rows after it.
void expectPvs(const std::vector<PvCase>& cases) {
    for (const PvCase& c : cases) {
        EXPECT_EQ(translatePv(c.pv, c.firstSide), c.expected)
            << c.what << ": " << testing::PrintToString(c.pv) << ", first side "
            << testing::PrintToString(c.firstSide);
    }
}

// In the last row Black plays tokens one and three, White two and four: "O-O-O" becomes e8c8, and
// "b7-b8/Q+" loses its check mark and gets a lower-case promotion letter.
TEST(TranslatePv, WorkedExamples) {
    expectPvs({
        {"after position startpos", "e2-e4 e7-e5 Ng1-f3 Nb8-c6 Bf1-c4 Bf8xc5 O-O", W,
         "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5 e1g1"},
        {"a token that is no move ends the variation", "c2-c4 d7-d6 ?? e2-e4", W, "c2c4 d7d6"},
        {"Black to move", "O-O-O h2-h4 g4xh3/ep b7-b8/Q+", B, "e8c8 h2h4 g4h3 b7b8q"},
    });
}

// Only the notation is translated, without a board, so a row need not be playable from any given
// position. Check and mate marks leave no trace in the result.
TEST(TranslatePv, EveryNotationForm) {
    expectPvs({
        {"pawn move", "d2-d4", W, "d2d4"},
        {"piece move", "Qd1-h5", W, "d1h5"},
        {"capture", "e4xd5", W, "e4d5"},
        {"piece capture", "Nf3xe5", W, "f3e5"},
        {"every token's own capture", "e4xd5 Qd8xd5 Nb1xc3", W, "e4d5 d8d5 b1c3"},
        {"check", "Bf1-b5+", W, "f1b5"},
        {"mate", "Qd1-h5++", W, "d1h5"},
        {"en passant", "e5xd6/ep", W, "e5d6"},
        {"en passant in capitals", "e5-d6/EP", W, "e5d6"},
        {"promotion to a queen", "e7-e8/Q", W, "e7e8q"},
        {"under-promotion with check", "d2-d1/N+", B, "d2d1n"},
        {"promotion by capture", "b7xa8/R", W, "b7a8r"},
        {"promotion to a bishop", "g2-g1/B", B, "g2g1b"},
        {"a coordinate move passes unchanged", "e2e4 e7-e5", W, "e2e4 e7e5"},
        {"White castles short", "O-O", W, "e1g1"},
        {"White castles long", "O-O-O", W, "e1c1"},
        {"Black castles short", "O-O", B, "e8g8"},
        {"Black castles long with check", "O-O-O+", B, "e8c8"},
        {"colours alternate from White", "O-O O-O O-O-O O-O-O", W, "e1g1 e8g8 e1c1 e8c8"},
        {"colours alternate from Black", "O-O O-O O-O-O O-O-O", B, "e8g8 e1g1 e8c8 e1c1"},
    });
}

// Plies are counted by tokens: in the last row "O-O" is the second ply, hence Black's e8g8. The
// result has single spaces between moves and none at the ends.
TEST(TranslatePv, SpacesOnlySeparate) {
    expectPvs({
        {"empty", "", W, ""},
        {"spaces only", "   ", W, ""},
        {"spaces in front (column 29 is a space)", "  e2-e4 e7-e5", W, "e2e4 e7e5"},
        {"spaces after", "e2-e4 ", W, "e2e4"},
        {"several spaces between, no ply skipped", "e2-e4   O-O", W, "e2e4 e8g8"},
    });
}

// A token is judged after translation: "b2-b1/K" becomes b2b1k, which is no UCI move, and
// "Nb1xc3x" keeps its second "x". Nothing after the cut is used, since later moves would no longer
// follow from the position reached.
TEST(TranslatePv, TheVariationEndsBeforeTheFirstTokenThatIsNoUciMove) {
    expectPvs({
        {"question marks first", "?? e2-e4", W, ""},
        {"a move number", "1. e2-e4 e7-e5", W, ""},
        {"an ellipsis after a move", "e2-e4 ... e7-e5", W, "e2e4"},
        {"an annotation glued to the move", "e2-e4 e7-e5! g1-f3", W, "e2e4"},
        {"a square off the board", "e2-e4 e7-e9", W, "e2e4"},
        {"an upper-case square", "E2-E4", W, ""},
        {"a king is no promotion", "e2-e4 b2-b1/K", W, "e2e4"},
        {"castling written with zeros", "e2-e4 0-0", W, "e2e4"},
        {"a lone dash", "-", W, ""},
        {"a tab is part of the token", "e2-e4\te7-e5 g1-f3", W, ""},
        {"a second x in the token stays", "Nb1xc3x", W, ""},
        {"a later valid token does not come back", "e2-e4 ?? e7-e5 ?? g1-f3", W, "e2e4"},
    });
}

// Castling squares depend on the colour, so with an unknown side the variation is cut there
// instead of guessing; "h2-h3" after the castling is lost too.
TEST(TranslatePv, UnknownSideEndsTheVariationBeforeItsFirstCastling) {
    expectPvs({
        {"no castling", "e2-e4 e7-e5 Ng1xf3/ep b7-b8/Q", U, "e2e4 e7e5 g1f3 b7b8q"},
        {"castling first", "O-O e7-e5", U, ""},
        {"castling later", "e2-e4 e7-e5 Ng1-f3 O-O-O+ h2-h3", U, "e2e4 e7e5 g1f3"},
        {"castling long", "d2-d4 O-O-O", U, "d2d4"},
    });
}

// Whose move a search is, from its variation's first token and the GUI's position: the board
// thinking about its reply to a move the GUI does not have yet names a piece of the side not to
// move.
TEST(VariationSide, TheFirstTokenTellsWhoseMoveTheSearchIs) {
    using chess::Colour;
    struct Case {
        const char* name;
        Text setup;  // after "position"
        Text pv;
        // Empty when the first token does not settle the side.
        std::optional<Colour> side;
    };
    // The other side's move cannot be required to be legal in the GUI's position: after e2e4 d7d5,
    // "Qd8xd5" still finds Black's own pawn on d5, because e4xd5 has not been played there. The
    // black queen on d8 is enough. For the side to move a piece is not enough: "e2-e5" starts from
    // White's pawn but gives no side.
    const std::vector<Case> cases = {
        {"the side to move's legal move", "startpos", "e2-e4 e7-e5", Colour::white},
        {"Black's reply while White is to move", "startpos", "e7-e5 Ng1-f3", Colour::black},
        {"a capture by the other side", "startpos moves e2e4 d7d5", "Qd8xd5 e4xd5", Colour::black},
        {"White's reply while Black is to move", "startpos moves e2e4", "Ng1-f3", Colour::white},
        {"leading spaces", "startpos", "  Nb8-c6", Colour::black},
        {"the side to move's piece, but no legal move", "startpos", "e2-e5", std::nullopt},
        {"an empty square", "startpos", "e4-e5", std::nullopt},
        {"castling that the side to move may not make names no square",
         "fen r3k2r/8/8/8/8/8/8/R3K2R w kq - 0 1", "O-O", std::nullopt},
        {"castling that is legal for the side to move", "fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
         "O-O", Colour::white},
        {"no token", "startpos", "   ", std::nullopt},
        {"no move at all", "startpos", "?? e2-e4", std::nullopt},
    };
    for (const Case& c : cases) {
        const chess::GameSetup game = chess::readGameSetup(c.setup);
        // ASSERT, because the next line dereferences current.
        ASSERT_TRUE(game.current) << c.setup;
        EXPECT_EQ(variationSide(c.pv, *game.current), c.side) << c.name;
    }
}

TEST(IsUciMove, FromSquareToSquareAndAPromotionLetter) {
    struct Case {
        Text text;
        bool uci;
    };
    // The form alone counts, so the null move "0000" fails for lack of file letters. The s suffix
    // keeps the text after the NUL; a plain literal would end at "e2".
    const std::vector<Case> cases = {
        {"e2e4", true},   {"a1h8", true},     {"h8a1", true},   {"e7e8q", true},  {"e7e8r", true},
        {"e7e8b", true},  {"e7e8n", true},    {"e7e8k", false}, {"e7e8Q", false}, {"e7e8qq", false},
        {"e2e", false},   {"", false},        {"i2e4", false},  {"e0e4", false},  {"e2e9", false},
        {"0000", false},  {"E2E4", false},    {"e2-e4", false}, {"e2e4 ", false}, {" e2e4", false},
        {"e2e4+", false}, {"e2\0e4"s, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isUciMove(c.text), c.uci) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace zeph
