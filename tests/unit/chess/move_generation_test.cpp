// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chess/position.hpp"
#include "chess_test_support.hpp"

namespace zeph::chess {
namespace {

using testing::afterMoves;
using testing::fenPosition;

constexpr const char* kBothSidesMayCastle = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";

std::vector<std::string> legalUci(const Position& position) {
    std::vector<std::string> moves;
    for (const Move& move : position.legalMoves()) {
        moves.push_back(toUci(move));
    }
    std::sort(moves.begin(), moves.end());
    return moves;
}

bool hasMove(const Position& position, const std::string& uci) {
    const std::vector<std::string> moves = legalUci(position);
    return std::find(moves.begin(), moves.end(), uci) != moves.end();
}

// A move is legal by each of the three ways of asking, or by none of them.
void expectLegal(const Position& position, const std::string& uci, bool legal) {
    SCOPED_TRACE(position.fen() + " " + uci);
    EXPECT_EQ(hasMove(position, uci), legal);
    const std::optional<Move> move = position.legalMoveFromUci(uci);
    EXPECT_EQ(move.has_value(), legal);
    if (move) {
        EXPECT_EQ(toUci(*move), uci);
        EXPECT_TRUE(position.isLegal(*move));
    }
}

TEST(LegalMoves, Castling) {
    struct Case {
        const char* fen;
        const char* move;
        bool legal;
        const char* why;
    };
    const Case cases[] = {
        {kBothSidesMayCastle, "e1g1", true, "king side"},
        {kBothSidesMayCastle, "e1c1", true, "queen side"},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8g8", true, "Black king side"},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", true, "Black queen side"},
        {"4k3/4r3/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", false, "out of check"},
        {"4k3/4r3/8/8/8/8/8/R3K2R w KQ - 0 1", "e1c1", false, "out of check"},
        {"4k3/5r2/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", false, "through the attacked f1"},
        {"4k3/5r2/8/8/8/8/8/R3K2R w KQ - 0 1", "e1c1", true, "f1 is not on the way"},
        {"4k3/6r1/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", false, "into check on g1"},
        {"3rk3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1c1", false, "through the attacked d1"},
        {"2r1k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1c1", false, "into check on c1"},
        {"1r2k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1c1", true, "b1 attacked: the king passes not"},
        {"4k2r/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", true, "the rook attacked on h1"},
        {"4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1", "e1c1", false, "b1 occupied"},
        {"4k3/8/8/8/8/8/8/R3K1NR w KQ - 0 1", "e1g1", false, "g1 occupied"},
        {"4k3/8/8/8/8/8/8/R3KB1R w KQ - 0 1", "e1g1", false, "f1 occupied"},
        {"4k3/8/8/8/8/8/8/R3K2R w Q - 0 1", "e1g1", false, "no king side right"},
        {"4k3/8/8/8/8/8/8/R3K2R w K - 0 1", "e1c1", false, "no queen side right"},
        {"r3k2r/8/8/8/8/8/5R2/4K3 b kq - 0 1", "e8g8", false, "Black through the attacked f8"},
        {"r3k2r/8/8/8/8/8/5R2/4K3 b kq - 0 1", "e8c8", true, "Black queen side free"},
        {"r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", "e1g1", false, "not White's turn"},
        {"r3k2r/8/8/2B5/8/8/8/4K3 b kq - 0 1", "e8c8", true, "the bishop on c5 eyes f8 only"},
        {"r3k2r/8/8/2B5/8/8/8/4K3 b kq - 0 1", "e8g8", false, "f8 attacked by the bishop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        expectLegal(fenPosition(c.fen), c.move, c.legal);
    }
}

TEST(LegalMoves, CastlingRightsGoWithKingAndRookMoves) {
    struct Case {
        const char* fen;
        const char* moves;
        const char* move;
        bool legal;
    };
    const char* knightNearA8 = "r3k2r/8/1N6/8/8/8/8/R3K2R w KQkq - 0 1";
    const Case cases[] = {
        {kBothSidesMayCastle, "e1f1 e8f8 f1e1 f8e8", "e1g1", false},  // the king went and came back
        {kBothSidesMayCastle, "h1h2 e8f8 h2h1 f8e8", "e1g1", false},  // the rook too
        {kBothSidesMayCastle, "h1h2 e8f8 h2h1 f8e8", "e1c1", true},   // the other rook did not
        {kBothSidesMayCastle, "e1f1 e8f8 f1e1 f8e8", "e1c1", false},  // both sides gone
        // A rook taken at home takes its castling right along.
        {knightNearA8, "b6a8", "e8c8", false},
        {knightNearA8, "b6a8", "e8g8", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moves);
        expectLegal(afterMoves(fenPosition(c.fen), c.moves), c.move, c.legal);
    }
    const Position played = afterMoves(fenPosition(kBothSidesMayCastle), "e1g1 e8c8");
    EXPECT_EQ(played.pieceAt(makeSquare(5, 0)), (Piece{PieceType::rook, Colour::white}));
    EXPECT_EQ(played.pieceAt(makeSquare(7, 0)), Piece{});
    EXPECT_EQ(played.pieceAt(makeSquare(3, 7)), (Piece{PieceType::rook, Colour::black}));
    EXPECT_EQ(played.pieceAt(makeSquare(0, 7)), Piece{});
}

TEST(LegalMoves, EnPassant) {
    struct Case {
        const char* fen;
        const char* moves;  // played first
        const char* move;
        bool legal;
        const char* why;
    };
    const Case cases[] = {
        {"4k3/3p4/8/4P3/8/8/8/4K3 b - - 0 1", "d7d5", "e5d6", true, "right after the step"},
        {"4k3/3p4/8/4P3/8/8/8/4K3 b - - 0 1", "d7d5 e1e2 e8e7", "e5d6", false, "a move later"},
        {"4k3/3p4/8/4P3/8/8/8/4K3 b - - 0 1", "d7d6 e1e2 d6d5", "e5d6", false, "two single steps"},
        {"4k3/8/8/8/1p6/8/P7/4K3 w - - 0 1", "a2a4", "b4a3", true, "Black takes on the a-file"},
        {"4k3/8/8/8/1p6/8/2P5/4K3 w - - 0 1", "c2c4", "b4c3", true, "Black takes towards c"},
        // The capture takes both pawns off the fifth rank: the rook then reaches the king.
        {"8/2p5/8/KP5r/8/8/8/4k3 b - - 0 1", "c7c5", "b5c6", false, "pinned along the rank"},
        {"8/8/8/8/k3p2Q/8/3P4/4K3 w - - 0 1", "d2d4", "e4d3", false, "Black pinned on the rank"},
        // A pawn pinned on a diagonal may take en passant only along the pin.
        {"1b2k3/3p1p2/8/4P3/8/8/7K/8 b - - 0 1", "d7d5", "e5d6", true, "along the pin"},
        {"1b2k3/3p1p2/8/4P3/8/8/7K/8 b - - 0 1", "f7f5", "e5f6", false, "off the pin"},
        // The pawn that gave check by its double step is taken en passant.
        {"8/8/8/3k4/5p2/8/4P3/4K3 w - - 0 1", "e2e4", "f4e3", true, "takes the checking pawn"},
        {"8/8/8/3k4/5p2/8/4P3/4K3 w - - 0 1", "e2e4", "f4f3", false, "ignores the check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        expectLegal(afterMoves(fenPosition(c.fen), c.moves), c.move, c.legal);
    }
}

TEST(LegalMoves, PromotionsAreFourMovesEach) {
    struct Case {
        const char* fen;
        const char* from;
        std::vector<std::string> moves;  // every legal move of the piece on `from`
    };
    const Case cases[] = {
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7", {"a7a8b", "a7a8n", "a7a8q", "a7a8r"}},
        {"1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1",
         "a7",
         {"a7a8b", "a7a8n", "a7a8q", "a7a8r", "a7b8b", "a7b8n", "a7b8q", "a7b8r"}},
        {"nn2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7", {"a7b8b", "a7b8n", "a7b8q", "a7b8r"}},
        {"4k3/8/8/8/8/8/1p6/R1N1K3 b - - 0 1",
         "b2",
         {"b2a1b", "b2a1n", "b2a1q", "b2a1r", "b2b1b", "b2b1n", "b2b1q", "b2b1r", "b2c1b", "b2c1n",
          "b2c1q", "b2c1r"}},
        // Pinned against its king along the seventh rank: no promotion at all.
        {"8/K1P4r/8/8/8/8/8/4k3 w - - 0 1", "c7", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        const Position position = fenPosition(c.fen);
        std::vector<std::string> moves;
        for (const std::string& move : legalUci(position)) {
            if (move.compare(0, 2, c.from) == 0) {
                moves.push_back(move);
            }
        }
        EXPECT_EQ(moves, c.moves);
    }
    const Position position = fenPosition("4k3/P7/8/8/8/8/8/4K3 w - - 0 1");
    for (const char* text : {"a7a8", "a7a8k", "a7a8p", "a7a8x", "a7a8qq"}) {
        EXPECT_FALSE(position.legalMoveFromUci(text).has_value()) << text;
    }
    EXPECT_FALSE(position.isLegal(Move{makeSquare(0, 6), makeSquare(0, 7), PieceType::none}));
    EXPECT_FALSE(position.isLegal(Move{makeSquare(0, 6), makeSquare(0, 7), PieceType::king}));
    EXPECT_FALSE(position.isLegal(Move{makeSquare(0, 6), makeSquare(0, 7), PieceType::pawn}));
    EXPECT_FALSE(Position::initial().legalMoveFromUci("e2e4q").has_value());
    EXPECT_EQ(afterMoves(position, "a7a8n").pieceAt(makeSquare(0, 7)),
              (Piece{PieceType::knight, Colour::white}));
}

TEST(LegalMoves, CheckMateAndStalemate) {
    struct Case {
        const char* fen;
        bool check;
        bool mate;
        bool stalemate;
        size_t moves;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, false, false, 20},
        // White mated in two moves; Black mated on the back rank.
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", true, true, false, 0},
        {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", true, true, false, 0},
        // Mate by a knight, the king hemmed in by its own pieces.
        {"6rk/5Npp/8/8/8/8/8/6K1 b - - 0 1", true, true, false, 0},
        // Check with a way out: by the king, and by a block too.
        {"4k3/8/8/8/8/8/8/4R1K1 b - - 0 1", true, false, false, 4},
        {"4k3/8/8/8/8/8/r7/4R1K1 b - - 0 1", true, false, false, 5},
        // Stalemate, each side.
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", false, false, true, 0},
        {"8/8/8/8/8/5k2/5p2/5K2 w - - 0 1", false, false, true, 0},
        // Not stalemate: the one legal move is an en passant capture.
        {"k7/2Q5/8/8/5Pp1/6P1/8/K7 b - f3 0 1", false, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        const Position position = fenPosition(c.fen);
        EXPECT_EQ(position.inCheck(), c.check);
        EXPECT_EQ(position.isCheckmate(), c.mate);
        EXPECT_EQ(position.isStalemate(), c.stalemate);
        EXPECT_EQ(position.legalMoves().size(), c.moves);
    }
}

TEST(LegalMoves, ReadFromUci) {
    struct Case {
        const char* fen;
        const char* text;
        const char* move;  // nullptr: no legal move
    };
    const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const Case cases[] = {
        {start, "e2e4", "e2e4"},
        {start, "g1f3", "g1f3"},
        {start, "e2e5", nullptr},
        {start, "e7e5", nullptr},  // Black's pawn on White's turn
        {start, "e3e4", nullptr},  // an empty square
        {start, "E2E4", nullptr},
        {start, "e2-e4", nullptr},
        {start, "e2e4 ", nullptr},
        {start, " e2e4", nullptr},
        {start, "e2", nullptr},
        {start, "", nullptr},
        {start, "0000", nullptr},
        {start, "e1e1", nullptr},
        {start, "e1g1", nullptr},  // the way is not free
        // Castling as the king's two squares, and as the king onto its own rook.
        {kBothSidesMayCastle, "e1g1", "e1g1"},
        {kBothSidesMayCastle, "e1h1", "e1g1"},
        {kBothSidesMayCastle, "e1c1", "e1c1"},
        {kBothSidesMayCastle, "e1a1", "e1c1"},
        {kBothSidesMayCastle, "e1b1", nullptr},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8h8", "e8g8"},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8a8", "e8c8"},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e1h1", nullptr},
        {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "e1h1", nullptr},  // no right
        {"4k3/8/8/8/8/8/8/R3K1NR w KQ - 0 1", "e1h1", nullptr},    // g1 taken
        {"4k3/6r1/8/8/8/8/8/R3K2R w KQ - 0 1", "e1h1", nullptr},   // into check
        // Promotion letters: lower case as UCI writes them, upper case as some GUIs do.
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", "a7a8q"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8N", "a7a8n"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8", nullptr},
        // A move that leaves the own king in check.
        {"4k3/8/8/8/8/8/4r3/4KB2 w - - 0 1", "f1g2", nullptr},
        {"4k3/8/8/8/8/8/4r3/4KB2 w - - 0 1", "f1e2", "f1e2"},
        {"4k3/8/8/8/8/8/4r3/4KB2 w - - 0 1", "e1e2", "e1e2"},
        {"4k3/8/8/8/8/8/4r3/4KB2 w - - 0 1", "e1d2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " \"" + c.text + "\"");
        const std::optional<Move> move = fenPosition(c.fen).legalMoveFromUci(c.text);
        ASSERT_EQ(move.has_value(), c.move != nullptr);
        if (move) {
            EXPECT_EQ(toUci(*move), c.move);
        }
    }
}

TEST(LegalMoves, OutOfRangeMovesAreNotLegal) {
    const Position start = Position::initial();
    for (const Move& move : {Move{64, 0, PieceType::none}, Move{12, 200, PieceType::none},
                             Move{255, 255, PieceType::queen}}) {
        EXPECT_FALSE(start.isLegal(move));
    }
    EXPECT_EQ(squareName(64), "");
}

TEST(Describe, TellsWhatAMoveDoes) {
    struct Case {
        const char* fen;
        const char* move;
        PieceType piece;
        bool capture;
        bool enPassant;
        bool kingSide;
        bool queenSide;
        PieceType promotion;
        bool check;
        bool mate;
    };
    using enum PieceType;
    const char* kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", pawn, false, false,
         false, false, none, false, false},
        {kiwipete, "e5f7", knight, true, false, false, false, none, false, false},
        {kiwipete, "e1g1", king, false, false, true, false, none, false, false},
        {kiwipete, "e1c1", king, false, false, false, true, none, false, false},
        {kiwipete, "f3f6", queen, true, false, false, false, none, false, false},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", pawn, true, true, false, false, none, false,
         false},
        // A promotion that checks along the rank, and an underpromotion that checks as a knight.
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", pawn, false, false, false, false, queen, true,
         false},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8r", pawn, false, false, false, false, rook, true,
         false},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8b", pawn, false, false, false, false, bishop, false,
         false},
        {"8/3P1k2/8/8/8/8/8/4K3 w - - 0 1", "d7d8n", pawn, false, false, false, false, knight, true,
         false},
        // The rook checks from its castling square.
        {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", king, false, false, true, false, none, true,
         false},
        // A mate, and a check discovered by an en passant capture, which opens the rank.
        {"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2", "d8h4", queen, false,
         false, false, false, none, true, true},
        {"8/8/8/R2pP2k/8/8/8/K7 w - d6 0 1", "e5d6", pawn, true, true, false, false, none, true,
         false},
        // A move that leaves the other side without a move but not in check: stalemate, no
        // mate, by a queen and by a pawn's promotion.
        {"k7/8/1K6/8/8/8/8/2Q5 w - - 0 1", "c1c7", queen, false, false, false, false, none, false,
         false},
        {"7k/8/5KQ1/8/8/8/8/8 w - - 0 1", "g6f7", queen, false, false, false, false, none, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.move);
        const Position position = fenPosition(c.fen);
        const std::optional<Move> move = position.legalMoveFromUci(c.move);
        ASSERT_TRUE(move.has_value());
        const MoveFacts facts = position.describe(*move);
        EXPECT_EQ(facts.piece, c.piece);
        EXPECT_EQ(facts.capture, c.capture);
        EXPECT_EQ(facts.enPassant, c.enPassant);
        EXPECT_EQ(facts.castlesKingSide, c.kingSide);
        EXPECT_EQ(facts.castlesQueenSide, c.queenSide);
        EXPECT_EQ(facts.promotion, c.promotion);
        EXPECT_EQ(facts.givesCheck, c.check);
        EXPECT_EQ(facts.givesMate, c.mate);
        // The facts of the move agree with the position it leads to.
        Position after = position;
        after.play(*move);
        EXPECT_EQ(after.inCheck(), c.check);
        EXPECT_EQ(after.isCheckmate(), c.mate);
    }
}

// The well-known counts of the perft table, a few plies deep, so that the unit tests catch a
// broken move generator without the oracle at hand.
TEST(Perft, KnownCounts) {
    struct Case {
        const char* fen;
        int depth;
        uint64_t leaves;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 1},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3, 8902},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 2, 2039},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 4, 43238},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 3, 9467},
        {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 3, 62379},
        {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 3, 89890},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(perft(fenPosition(c.fen), c.depth), c.leaves) << c.fen << " depth " << c.depth;
    }
}

// A move that no piece can make, against one that only leaves the own king in check.
TEST(LegalMoves, PseudoLegalLeavesOnlyTheKingsSafetyAside) {
    struct Case {
        const char* fen;
        const char* move;
        bool pseudoLegal;
        bool legal;
    };
    // The rook on e2 checks the king on e1.
    const char* checked = "4k3/8/8/8/8/8/4r3/4KB2 w - - 0 1";
    const Case cases[] = {
        {checked, "f1e2", true, true},    // takes the checking rook
        {checked, "f1g2", true, false},   // leaves the check as it is
        {checked, "f1d3", false, false},  // through the rook
        {checked, "f1f3", false, false},  // not a bishop's move
        {checked, "e1d2", true, false},   // onto a square the rook attacks
        {checked, "e1f1", false, false},  // onto its own bishop
        {"4k3/8/8/8/8/8/8/R3K2R b KQ - 0 1", "e1g1", false, false},    // not White's turn
        {"4k3/5r2/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", false, false},  // across f1
        {"4k3/6r1/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", true, false},   // into check on g1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.move);
        const Position position = fenPosition(c.fen);
        const Move move{*parseSquare(std::string_view(c.move).substr(0, 2)),
                        *parseSquare(std::string_view(c.move).substr(2, 2)), PieceType::none};
        EXPECT_EQ(position.isPseudoLegal(move), c.pseudoLegal);
        EXPECT_EQ(position.isLegal(move), c.legal);
    }
}

TEST(LegalMoves, CastlingRightsAndEnPassantSquareAsPlayed) {
    const Position start = fenPosition(kBothSidesMayCastle);
    const Position afterRookMove = afterMoves(start, "h1h2 a8a7");
    EXPECT_FALSE(afterRookMove.mayCastle(Colour::white, true));
    EXPECT_TRUE(afterRookMove.mayCastle(Colour::white, false));
    EXPECT_TRUE(afterRookMove.mayCastle(Colour::black, true));
    EXPECT_FALSE(afterRookMove.mayCastle(Colour::black, false));
    EXPECT_EQ(afterMoves(Position::initial(), "e2e4 a7a6 e4e5 d7d5").enPassantSquare(),
              parseSquare("d6"));
    EXPECT_EQ(afterMoves(Position::initial(), "e2e4").enPassantSquare(), std::nullopt);
}

}  // namespace
}  // namespace zeph::chess
