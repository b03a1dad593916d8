// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chess/position.hpp"
#include "chess_test_support.hpp"

namespace zeph::chess {
namespace {

using testing::afterMoves;
using testing::fenPosition;

// Feeds readGameSetup the text that follows the word "position" in a UCI command and checks the
// four parts of its answer: the start, the moves, the current position and the problem text. One
// table holds input that reads through to its end, a second holds input with a fault, and a last
// test pins how odd words are quoted. In both tables the current position is checked against a
// separate replay with afterMoves, so the moves reported and the position reached must agree.
constexpr const char* kKiwipete =
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

// Joins the moves with single spaces and none at either end, so the result can be compared with a
// table entry and has the form afterMoves is given. An empty list gives "".
std::string movesText(const std::vector<Move>& moves) {
    std::string text;
    for (const Move& move : moves) {
        if (!text.empty()) {
            text += ' ';
        }
        text += toUci(move);
    }
    return text;
}

TEST(GameSetup, ReadsTheStartAndTheMoves) {
    struct Case {
        const char* arguments;
        // The FEN expected back from fen(), so clocks left out of the arguments appear here as "0
        // 1".
        const char* start;
        const char* moves;  // as read, castling as the king's two squares
    };
    const char* initial = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const Case cases[] = {
        {"startpos", initial, ""},
        {"startpos moves", initial, ""},
        {"startpos moves e2e4 e7e5 g1f3", initial, "e2e4 e7e5 g1f3"},
        {"  startpos \t moves\te2e4   c7c5  ", initial, "e2e4 c7c5"},
        {"startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1h1", initial,
         "e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1"},
        {"fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", kKiwipete, ""},
        {"fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1 moves e1c1 "
         "e8g8 a2a4 b4a3",
         kKiwipete, "e1c1 e8g8 a2a4 b4a3"},
        // A FEN without its clocks, then moves.
        {"fen 4k3/P7/8/8/8/8/8/4K3 w - - moves a7a8q e8d7", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1",
         "a7a8q e8d7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const GameSetup setup = readGameSetup(c.arguments);
        EXPECT_EQ(setup.problem, "");
        // ASSERT rather than EXPECT: the lines below dereference both optionals, so a missing one
        // must end the test first.
        ASSERT_TRUE(setup.start.has_value());
        ASSERT_TRUE(setup.current.has_value());
        EXPECT_EQ(setup.start->fen(), c.start);
        EXPECT_EQ(movesText(setup.moves), c.moves);
        // The replay uses the table's spelling of the moves, so e1h1 in the arguments must lead to
        // the same position as e1g1. Comparing FENs also covers castling rights, the en passant
        // square and the clocks.
        EXPECT_EQ(setup.current->fen(), afterMoves(fenPosition(c.start), c.moves).fen());
    }
}

TEST(GameSetup, StopsAtTheFirstFault) {
    struct Case {
        const char* arguments;
        // Looked for anywhere in the message, so a fragment is enough; an empty string here would
        // match every message.
        const char* problem;
        // True once the start itself was readable, even when the very next word is the fault, as
        // in "startpos e2e4".
        bool hasStart;
        const char* moves;  // read before the fault
    };
    // The move number in a message follows from the start's side and number. With Black to move at
    // 17, b4c3 is Black's 17, d2c3 White's 18, e8g8 Black's 18, and so c3c4 is White's 19.
    const Case cases[] = {
        {"", "the position command names no start: neither startpos nor fen follows it", false, ""},
        {" \t", "names no start", false, ""},
        {"startposition",
         "the position command starts with \"startposition\" where startpos or "
         "fen should stand",
         false, ""},
        {"moves e2e4", "starts with \"moves\"", false, ""},
        {"fen", "the position command has fen but no FEN after it", false, ""},
        {"fen moves e2e4", "has fen but no FEN", false, ""},
        {"fen rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4",
         "the FEN's piece placement has 7 ranks, not 8", false, ""},
        {"fen 4k3/8/8/8/8/8/8/r3K3 b - - 0 1", "the side not to move, White, is in check", false,
         ""},
        {"startpos e2e4",
         "the position command has \"e2e4\" after its start, where moves or "
         "nothing should follow",
         true, ""},
        {"startpos moves e2e4 e7e5 g1f3 b8c6 e2e5",
         "White's move 3, e2e5, is not legal in the GUI's position (e2 is empty)", true,
         "e2e4 e7e5 g1f3 b8c6"},
        {"startpos moves e2e4 e7e6 d2d4 d7d4",
         "Black's move 2, d7d4, is not legal in the GUI's position", true, "e2e4 e7e6 d2d4"},
        {"startpos moves e2e4 e4e5",
         "Black's move 1, e4e5, is not legal in the GUI's position (the piece on e4 is White's)",
         true, "e2e4"},
        {"startpos moves e2e4 e7e5 e1g1",
         "White's move 2, e1g1, is not legal in the GUI's position", true, "e2e4 e7e5"},
        {"startpos moves e2e4 e7e5 e2", "White's move 2, \"e2\", is not a move in UCI notation",
         true, "e2e4 e7e5"},
        {"startpos moves e2e4 E7E5", "Black's move 1, \"E7E5\", is not a move in UCI notation",
         true, "e2e4"},
        {"startpos moves e2e4 moves e7e5", "Black's move 1, \"moves\", is not a move", true,
         "e2e4"},
        {"startpos moves e2e4 0000", "Black's move 1 is a null move (0000)", true, "e2e4"},
        {"startpos moves f2f3 e7e5 g2g4 d8h4 e1f2",
         "White's move 3, e1f2, comes after the game has ended in checkmate", true,
         "f2f3 e7e5 g2g4 d8h4"},
        {"fen 7k/5Q2/8/6K1/8/8/8/8 w - - 0 50 moves g5g6 h8g8",
         "Black's move 50, h8g8, comes after the game has ended in stalemate", true, "g5g6"},
        // Move numbers go on from the FEN's.
        {"fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 3 17 moves b4c3 "
         "d2c3 e8g8 c3c4",
         "White's move 19, c3c4, is not legal in the GUI's position", true, "b4c3 d2c3 e8g8"},
        {"startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1h1 f8c5 e1h1",
         "White's move 5, e1h1, is not legal in the GUI's position (e1 is empty)", true,
         "e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1 f8c5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const GameSetup setup = readGameSetup(c.arguments);
        EXPECT_NE(setup.problem.find(c.problem), std::string::npos) << setup.problem;
        EXPECT_EQ(setup.start.has_value(), c.hasStart);
        EXPECT_EQ(setup.current.has_value(), c.hasStart);
        // The faulty word and all after it are left out: "e2e4 moves e7e5" keeps e2e4 alone.
        EXPECT_EQ(movesText(setup.moves), c.moves);
        // The EXPECTs above do not stop the test, so both optionals are tested before use.
        if (setup.start && setup.current) {
            // The current position stands just before the fault, with the moves read so far
            // played.
            EXPECT_EQ(setup.current->fen(), afterMoves(*setup.start, c.moves).fen());
        }
    }
}

// The length of 25 counts the final NUL, which a plain C string would drop. The literal is split
// after \xff because the 5 would otherwise be read as another hex digit.
TEST(GameSetup, QuotesUnreadableBytes) {
    // A byte above ASCII and a NUL byte within the word.
    const GameSetup setup =
        readGameSetup(std::string("startpos moves e2e4 e7\xff"
                                  "5\0",
                                  25));
    EXPECT_EQ(setup.problem,
              "Black's move 1, \"e7\\xFF5\\x00\", is not a move in UCI notation "
              "(such as e2e4 or e7e8q)");
    // A word of 100 letters is quoted by its first 24 and three dots, which keeps the message
    // short.
    const GameSetup longWord = readGameSetup("startpos moves " + std::string(100, 'a'));
    EXPECT_EQ(longWord.problem, "White's move 1, \"" + std::string(24, 'a') +
                                    "...\", is not a move in UCI notation (such as e2e4 or e7e8q)");
}

}  // namespace
}  // namespace zeph::chess
