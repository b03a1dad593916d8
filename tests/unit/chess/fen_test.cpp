// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "chess/position.hpp"
#include "chess_test_support.hpp"

namespace zeph::chess {
namespace {

using testing::afterMoves;
using testing::fenPosition;

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

TEST(SquareNames, ReadAndWritten) {
    struct Case {
        const char* name;
        int square;  // -1: not a square
    };
    const Case cases[] = {
        {"a1", 0},  {"h1", 7},  {"a2", 8}, {"e4", 28}, {"h8", 63},  {"A1", -1}, {"e9", -1},
        {"i1", -1}, {"e0", -1}, {"e", -1}, {"", -1},   {"e44", -1}, {"4e", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Square> square = parseSquare(c.name);
        if (c.square < 0) {
            EXPECT_FALSE(square.has_value());
            continue;
        }
        ASSERT_TRUE(square.has_value());
        EXPECT_EQ(*square, c.square);
        EXPECT_EQ(squareName(*square), c.name);
    }
    EXPECT_EQ(fileOf(28), 4);
    EXPECT_EQ(rankOf(28), 3);
    EXPECT_EQ(makeSquare(4, 3), 28);
}

TEST(Fen, InitialPositionIsTheStartFen) {
    EXPECT_EQ(Position::initial().fen(), kStart);
    EXPECT_TRUE(fenPosition(kStart).samePosition(Position::initial()));
}

// FENs written back as they were read: every field kept.
TEST(Fen, RoundTrips) {
    const char* fens[] = {
        kStart,
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "r3k2r/8/8/8/8/8/8/R3K2R b Kq - 17 42",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1",
        "8/8/8/8/8/5k2/5p2/5K2 w - - 0 1",
    };
    for (const char* fen : fens) {
        EXPECT_EQ(fenPosition(fen).fen(), fen);
    }
}

// What the reader takes that it does not write back the same way.
TEST(Fen, ReadLeniently) {
    struct Case {
        const char* fen;
        const char* written;
    };
    const Case cases[] = {
        // The clocks may be missing.
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", kStart},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 5",
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 5 1"},
        // Runs of spaces and tabs between the fields, and around them.
        {"  rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR \t w  KQkq\t- 0 1 ", kStart},
        // Castling letters in any order.
        {"r3k2r/8/8/8/8/8/8/R3K2R w qkQK - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"},
        // Move number 0 is the first move.
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 0", kStart},
        // An en passant square that no pawn of the side to move can take on is dropped: the
        // position is the same as without it.
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2",
         "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        // ... and so is one whose capture would leave the king in check along the rank.
        {"8/8/8/KPp4r/8/8/8/4k3 w - c6 0 2", "8/8/8/KPp4r/8/8/8/4k3 w - - 0 2"},
        // Empty squares written as two counts in a row.
        {"rnbqkbnr/pppppppp/44/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", kStart},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fenPosition(c.fen).fen(), c.written) << c.fen;
    }
}

TEST(Fen, FaultsAreNamed) {
    struct Case {
        const char* fen;
        const char* reason;
    };
    const Case cases[] = {
        {"", "the FEN is empty"},
        {" \t ", "the FEN is empty"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq",
         "the FEN has 3 fields; it needs at least 4"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 x",
         "the FEN has 7 fields; it has at most 6"},
        {"rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "the FEN's piece placement has 7 ranks, not 8"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/ w KQkq - 0 1",
         "the FEN's piece placement has 9 ranks, not 8"},
        {"rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "the FEN's 7th rank (\"ppppppppp\") covers more than 8 squares"},
        {"rnbqkbnr/pppppppp/8/8/8/7/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "the FEN's 3rd rank (\"7\") covers fewer than 8 squares"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1",
         "the FEN's 1st rank (\"RNBQKBN\") covers fewer than 8 squares"},
        {"rnbqkbnr/pppppppp/8/8/4X3/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "the FEN's 4th rank (\"4X3\") holds \"X\", which is neither a piece letter"},
        {"rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "holds \"9\""},
        {"rnbqkbnr/pppppppp/08/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "holds \"0\""},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQ1BNR w kq - 0 1", "the FEN has no white king"},
        {"rnbqkbnr/pppkpppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "the FEN has 2 black kings"},
        {"P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
         "the FEN has a pawn on a8: pawns never stand on the first or the last rank"},
        {"4k3/8/8/8/8/8/8/4K2p w - - 0 1", "the FEN has a pawn on h1"},
        {"4k3/8/8/8/8/P7/PPPPPPPP/4K3 w - - 0 1",
         "the FEN gives White 9 pawns; a side has at most 8"},
        {"4k3/8/8/8/8/QQQQQQQQ/QQQQQQQQ/4K3 w - - 0 1",
         "the FEN gives White 17 pieces; a side has at most 16"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq - 0 1",
         "the FEN's side to move is \"W\", not w or b"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR white KQkq - 0 1",
         "the FEN's side to move is \"white\""},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkx - 0 1",
         "the FEN's castling field \"KQkx\" holds a letter other than K, Q, k and q"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1",
         "holds a letter other than K, Q, k and q"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkK - 0 1", "names \"K\" twice"},
        {"r3k2r/8/8/8/8/8/8/R3K1R1 w K - 0 1",
         "the FEN lets White castle king side, but no white rook stands on h1"},
        {"r3k2r/8/8/8/8/8/8/R2K3R w Q - 0 1",
         "the FEN lets White castle queen side, but the white king is not on e1"},
        {"1r2k2r/8/8/8/8/8/8/R3K2R w q - 0 1",
         "the FEN lets Black castle queen side, but no black rook stands on a8"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkqK - 0 1", "names \"K\" twice"},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e3 0 2",
         "the FEN's en passant square e3 does not fit: no black pawn can just have passed it"},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2",
         "en passant square d6 does not fit"},
        {"rnbqkbnr/pppp1ppp/4p3/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2",
         "en passant square e6 does not fit"},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e6 0 2",
         "the FEN's en passant square e6 does not fit: no white pawn"},
        // The double step's start square must be empty, and its middle square too.
        {"4k3/4b3/8/3Pp3/8/8/8/4K3 w - e6 0 1",
         "the FEN's en passant square e6 does not fit: no black pawn can just have passed it"},
        {"4k3/8/4n3/3Pp3/8/8/8/4K3 w - e6 0 1", "en passant square e6 does not fit"},
        {"4k3/8/8/8/3pP3/8/4B3/4K3 b - e3 0 1", "en passant square e3 does not fit"},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e9 0 2",
         "the FEN's en passant field \"e9\" is neither a square nor -"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - x 1",
         "the FEN's halfmove clock \"x\" is not a number"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - -1 1", "halfmove clock \"-1\""},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 99999999999",
         "the FEN's move number \"99999999999\" is not a number"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 +1", "move number \"+1\""},
        {"4k3/8/8/8/8/8/8/r3K3 b - - 0 1", "in the FEN the side not to move, White, is in check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        std::string why;
        EXPECT_FALSE(Position::fromFen(c.fen, &why).has_value());
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // Without a place for the reason, the answer is the same.
        EXPECT_FALSE(Position::fromFen(c.fen).has_value());
    }
}

TEST(Fen, ByteNoiseIsQuotedInTheReason) {
    std::string why;
    const std::string fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN\x01 w KQkq - 0 1");
    EXPECT_FALSE(Position::fromFen(fen, &why).has_value());
    EXPECT_NE(why.find("holds \"\\x01\""), std::string::npos) << why;
    const std::string nul("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\0 w KQkq - 0 1", 56);
    EXPECT_FALSE(Position::fromFen(nul, &why).has_value());
    EXPECT_NE(why.find("\\x00"), std::string::npos) << why;
}

TEST(Fen, PlayedMovesAreWrittenWithTheirClocksAndRights) {
    struct Case {
        const char* start;
        const char* moves;
        const char* fen;
    };
    const Case cases[] = {
        // The en passant square only where a pawn can take there.
        {kStart, "e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {kStart, "e2e4 d7d5 e4e5 f7f5",
         "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"},
        // Not where the capture would leave the king in check along the rank.
        {"8/2p5/8/KP5r/8/8/8/4k3 b - - 0 1", "c7c5", "8/8/8/KPp4r/8/8/8/4k3 w - - 0 2"},
        // The halfmove clock counts from the last pawn move or capture.
        {kStart, "g1f3 g8f6 b1c3 b8c6",
         "r1bqkb1r/pppppppp/2n2n2/8/8/2N2N2/PPPPPPPP/R1BQKB1R w KQkq - 4 3"},
        {kStart, "g1f3 d7d5 f3e5 d8d6 e5f7",
         "rnb1kbnr/ppp1pNpp/3q4/3p4/8/8/PPPPPPPP/RNBQKB1R b KQkq - 0 3"},
        // Castling rights: lost with the king's move, a rook's move, and a rook taken at home.
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1e2", "r3k2r/8/8/8/8/8/4K3/R6R b kq - 1 1"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h2 a8a7", "4k2r/r7/8/8/8/8/7R/R3K3 w Qk - 2 2"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8", "R3k2r/8/8/8/8/8/8/4K2R b Kk - 0 1"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1 e8c8", "2kr3r/8/8/8/8/8/8/R4RK1 w - - 2 2"},
        // Promotions by a push and by a capture, en passant taking the pawn that passed.
        {"1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8n", "1N2k3/8/8/8/8/8/8/4K3 b - - 0 1"},
        {"4k3/8/8/8/8/8/p7/4K3 b - - 0 7", "a2a1r", "4k3/8/8/8/8/8/8/r3K3 w - - 0 8"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "4k3/8/3P4/8/8/8/8/4K3 b - - 0 1"},
        // The clocks stop at their largest values.
        {"4k3/8/8/8/8/8/8/4K3 b - - 4294967295 4294967295", "e8d8",
         "3k4/8/8/8/8/8/8/4K3 w - - 4294967295 4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.moves);
        EXPECT_EQ(afterMoves(fenPosition(c.start), c.moves).fen(), c.fen);
    }
}

TEST(Fen, SamePositionComparesAllButTheClocks) {
    const Position byMoves = afterMoves(Position::initial(), "e2e4 e7e5 g1f3 b8c6");
    EXPECT_TRUE(byMoves.samePosition(
        fenPosition("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3")));
    EXPECT_TRUE(byMoves.samePosition(
        fenPosition("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 1")));
    // A GUI that writes the square of every double step means the same position.
    EXPECT_TRUE(afterMoves(Position::initial(), "e2e4")
                    .samePosition(fenPosition(
                        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1")));
    const char* different[] = {
        // side to move
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 2 3",
        // castling rights
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQk - 2 3",
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w Qkq - 2 3",
        // a piece
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKBR1 w Qkq - 2 3",
    };
    for (const char* fen : different) {
        EXPECT_FALSE(byMoves.samePosition(fenPosition(fen))) << fen;
    }
    // The en passant capture that is possible makes a position of its own.
    const Position passed = afterMoves(Position::initial(), "e2e4 a7a6 e4e5 d7d5");
    EXPECT_FALSE(passed.samePosition(
        fenPosition("rnbqkbnr/1pp1pppp/p7/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3")));
    EXPECT_TRUE(passed.samePosition(
        fenPosition("rnbqkbnr/1pp1pppp/p7/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3")));
}

}  // namespace
}  // namespace zeph::chess
