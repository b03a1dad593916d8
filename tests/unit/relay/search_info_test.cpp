// SPDX-License-Identifier: GPL-3.0-or-later
// Search reports from the board and the "info" lines the GUI sees while the board thinks.
#include "relay/search_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chess/position.hpp"
#include "fakes.hpp"

namespace zeph {
namespace {

using namespace std::string_literals;
using test::RecordingConsole;

// Most tests below pin the columns, the filter and the repetition check with the variation in the
// board's own notation ("pv=board"), which keeps the bytes of the "info" lines exactly as the
// board's text gives them; the UCI translation has its own tests at the end.
const PvView kBoardView{PvNotation::board, SideToMove::unknown};

// Builds a trimmed search report with each field at its column: "Sendinfo" in 1-8, the depth in
// 18-19, the score in 21-26 and the principal variation from 29 on. The columns that are not
// read hold dots, so a field taken one column off shows a dot.
Text report(const Text& depth2, const Text& score6, const Text& pv) {
    EXPECT_EQ(depth2.size(), 2u) << "depth field is two columns";
    EXPECT_EQ(score6.size(), 6u) << "score field is six columns";
    Text line = "Sendinfo";  // 1-8
    line += ".........";     // 9-17
    line += depth2;          // 18-19
    line += ".";             // 20
    line += score6;          // 21-26
    line += "..";            // 27-28
    line += pv;              // 29 on
    return line;
}

Text infoLine(const Text& depth, const Text& score, const Text& pv) {
    return "info depth " + depth + " score cp " + score + " pv " + pv + "\n";
}

// One report handed to the relay, and what must come out for it.
struct Step {
    Text line;
    Text expectedOutput;  // empty when nothing may be printed
};

void runSteps(const std::vector<Step>& steps) {
    SearchInfoRelay relay(kBoardView);
    for (size_t i = 0; i < steps.size(); ++i) {
        RecordingConsole console;
        relay.relaySearchInfo(steps[i].line, console);
        EXPECT_EQ(console.output, steps[i].expectedOutput)
            << "report " << i + 1 << ": " << testing::PrintToString(steps[i].line);
    }
}

TEST(SearchInfoRelay, WorkedExample) {
    const Text line = report(" 5", "   -35", "e2-e4 e7-e5");
    ASSERT_EQ(line.substr(17, 2), " 5");
    ASSERT_EQ(line.substr(20, 6), "   -35");
    ASSERT_EQ(line.substr(28), "e2-e4 e7-e5");

    SearchInfoRelay relay(kBoardView);
    RecordingConsole console;
    relay.relaySearchInfo(line, console);
    EXPECT_EQ(console.output, "info depth 5 score cp -35 pv e2-e4 e7-e5\n");
    EXPECT_EQ(console.lineWrites, 1);
    EXPECT_EQ(relay.lastReportedPv(), "e2-e4 e7-e5");
}

TEST(SearchInfoRelay, WorkedExampleWithSpacesInTheUnreadColumns) {
    SearchInfoRelay relay(kBoardView);
    RecordingConsole console;
    relay.relaySearchInfo("Sendinfo          5    -35  e2-e4 e7-e5", console);
    EXPECT_EQ(console.output, "info depth 5 score cp -35 pv e2-e4 e7-e5\n");
}

TEST(SearchInfoRelay, FieldsAreTakenFromTheirColumns) {
    struct Case {
        Text line;
        Text expectedOutput;
    };
    const std::vector<Case> cases = {
        {report("12", "  +150", "d2-d4"), infoLine("12", "+150", "d2-d4")},
        {report("9 ", "-35   ", "d2-d4"), infoLine("9", "-35", "d2-d4")},
        {report("99", "123456", "d2-d4"), infoLine("99", "123456", "d2-d4")},
        {report(" 3", " - 35 ", "d2-d4"), infoLine("3", "- 35", "d2-d4")},
        // The PV is not trimmed: spaces before and after it are printed.
        {report(" 4", "    20", "  e2-e4"), infoLine("4", "20", "  e2-e4")},
        {report(" 4", "    20", "e2-e4 "), infoLine("4", "20", "e2-e4 ")},
        {report(" 4", "    20", " "), infoLine("4", "20", " ")},
        // A score field cut by the end of the line holds what there is.
        {"Sendinfo......... 7.  -4", infoLine("7", "-4", "")},
        {"Sendinfo......... 7.   -40.", infoLine("7", "-40", "")},
    };
    for (const Case& c : cases) {
        // A first report to make the last PV non-empty, so an empty PV is printed as well.
        SearchInfoRelay relay(kBoardView);
        RecordingConsole warmUp;
        relay.relaySearchInfo(report(" 1", "     0", "a2-a3 a7-a6 b2-b3"), warmUp);
        ASSERT_FALSE(warmUp.output.empty());

        RecordingConsole console;
        relay.relaySearchInfo(c.line, console);
        EXPECT_EQ(console.output, c.expectedOutput) << testing::PrintToString(c.line);
    }
}

TEST(SearchInfoRelay, RepeatedPvIsPrintedOnce) {
    const Text a = "e2-e4 e7-e5";
    const Text b = "d2-d4 d7-d5";
    runSteps({
        {report(" 3", "    12", a), infoLine("3", "12", a)},
        {report(" 4", "    15", a), ""},
        {report(" 4", "    15", b), infoLine("4", "15", b)},
        // Only the last printed PV is remembered: A comes back after B.
        {report(" 5", "    20", a), infoLine("5", "20", a)},
        {report(" 5", "    20", a), ""},
        // Same start, different length: not a repetition.
        {report(" 5", "    20", a + " "), infoLine("5", "20", a + " ")},
        {report(" 6", "    25", a), infoLine("6", "25", a)},
    });
}

TEST(SearchInfoRelay, DepthOneFilterBoundaries) {
    struct Case {
        Text depth2;
        Text score6;
        Text pv;
        bool printed;
    };
    const Text pv5 = "e2-e4";
    const Text pv10 = "e2-e4 e7-e";
    const Text pv11 = "e2-e4 e7-e5";
    const std::vector<Case> cases = {
        {" 1", "  -101", pv5, false},
        {" 1", "   101", pv5, false},
        {" 1", "  -150", pv5, false},
        {" 1", "   150", pv10, false},
        {"1 ", "   150", pv5, false},
        {" 1", "   100", pv5, true},
        {" 1", "  -100", pv5, true},
        {" 1", "    99", pv5, true},
        {" 1", "   150", pv11, true},
        {" 1", "  -101", pv11, true},
        {" 2", "   500", pv5, true},
        {"10", "   500", pv5, true},
        {"01", "   500", pv5, true},
        {" 1", " -9999", "e2-e4 e7-e5 g1-f3", true},
        // The score value is read by the text rules: "&H100" is 256.
        {" 1", " &H100", pv5, false},
        // A score that does not begin with a number counts as 0 and passes.
        {" 1", "  mate", pv5, true},
        {" 1", "      ", pv5, true},
        {" 1", "+ 500 ", pv5, true},
    };
    for (const Case& c : cases) {
        SearchInfoRelay relay(kBoardView);
        RecordingConsole console;
        relay.relaySearchInfo(report(c.depth2, c.score6, c.pv), console);
        const Text expected =
            c.printed ? infoLine(trimSpaces(c.depth2), trimSpaces(c.score6), c.pv) : Text();
        EXPECT_EQ(console.output, expected)
            << "depth '" << c.depth2 << "' score '" << c.score6 << "' pv '" << c.pv << "'";
        EXPECT_EQ(relay.lastReportedPv(), c.printed ? c.pv : Text());
    }
}

TEST(SearchInfoRelay, HeldBackReportLeavesTheLastPvUnchanged) {
    const Text a = "e2-e4 e7-e5";
    const Text b = "b1-c3";
    SearchInfoRelay relay(kBoardView);
    RecordingConsole console;
    relay.relaySearchInfo(report(" 2", "    30", a), console);
    ASSERT_EQ(relay.lastReportedPv(), a);

    console.clear();
    relay.relaySearchInfo(report(" 1", "   200", b), console);
    EXPECT_EQ(console.output, "");
    EXPECT_EQ(relay.lastReportedPv(), a);

    // The same PV is judged afresh: held back again at depth 1, printed at depth 3.
    relay.relaySearchInfo(report(" 1", "   200", b), console);
    EXPECT_EQ(console.output, "");
    relay.relaySearchInfo(report(" 3", "   200", b), console);
    EXPECT_EQ(console.output, infoLine("3", "200", b));
    EXPECT_EQ(relay.lastReportedPv(), b);
}

TEST(SearchInfoRelay, ScoreTextIsPrintedUnchanged) {
    runSteps({
        {report(" 1", "  mate", "e2-e4"), infoLine("1", "mate", "e2-e4")},
        {report(" 2", "      ", "d2-d4"), "info depth 2 score cp  pv d2-d4\n"},
        {report(" 3", "  +007", "c2-c4"), infoLine("3", "+007", "c2-c4")},
    });
}

TEST(SearchInfoRelay, EmptyPvIsARepetitionOnlyAtTheStart) {
    const Text short28 = report(" 5", "    10", "");
    ASSERT_EQ(short28.size(), 28u);
    runSteps({
        // The last PV starts empty, so an empty PV repeats it.
        {short28, ""},
        {"Sendinfo", ""},
        {report(" 5", "    10", "e2-e4"), infoLine("5", "10", "e2-e4")},
        {short28, "info depth 5 score cp 10 pv \n"},
        {short28, ""},
        {report(" 6", "    12", "e2-e4"), infoLine("6", "12", "e2-e4")},
        // A line with nothing beyond the mark: every field is empty.
        {"Sendinfo", "info depth  score cp  pv \n"},
    });
}

TEST(SearchInfoRelay, EmptyPvStillFallsUnderTheFilter) {
    runSteps({
        {report(" 4", "    10", "e2-e4"), infoLine("4", "10", "e2-e4")},
        {report(" 1", "   300", ""), ""},
        {report(" 1", "   100", ""), "info depth 1 score cp 100 pv \n"},
    });
}

// ---------------------------------------------------------------------------------------------
// The variation in UCI moves (the default)

TEST(SearchInfoRelayInUciMoves, WorkedExamples) {
    struct Case {
        SideToMove side;
        Text pv;
        Text expectedOutput;
    };
    const std::vector<Case> cases = {
        {SideToMove::white, "e2-e4 e7-e5",
         "info depth 5 score cp -35 time 0 nodes 1 pv e2e4 e7e5\n"},
        {SideToMove::white, "e2-e4 e7-e5 Ng1-f3 Nb8-c6 Bf1-c4 Bf8xc5 O-O",
         "info depth 5 score cp -35 time 0 nodes 1 pv e2e4 e7e5 g1f3 b8c6 f1c4 f8c5 e1g1\n"},
        {SideToMove::white, "c2-c4 d7-d6 ?? e2-e4",
         "info depth 5 score cp -35 time 0 nodes 1 pv c2c4 d7d6\n"},
        {SideToMove::black, "O-O-O h2-h4 g4xh3/ep b7-b8/Q+",
         "info depth 5 score cp -35 time 0 nodes 1 pv e8c8 h2h4 g4h3 b7b8q\n"},
        {SideToMove::unknown, "d2-d4 O-O-O", "info depth 5 score cp -35 time 0 nodes 1 pv d2d4\n"},
        // No move left: the line ends after the score.
        {SideToMove::unknown, "O-O e2-e4", "info depth 5 score cp -35 time 0 nodes 1\n"},
        {SideToMove::white, "?? e2-e4", "info depth 5 score cp -35 time 0 nodes 1\n"},
        {SideToMove::white, "   ", "info depth 5 score cp -35 time 0 nodes 1\n"},
    };
    for (const Case& c : cases) {
        SearchInfoRelay relay(PvView{PvNotation::uci, c.side});
        RecordingConsole console;
        relay.relaySearchInfo(report(" 5", "   -35", c.pv), console);
        EXPECT_EQ(console.output, c.expectedOutput) << testing::PrintToString(c.pv);
        EXPECT_EQ(console.lineWrites, 1);
        // The board's own text is what is remembered.
        EXPECT_EQ(relay.lastReportedPv(), c.pv);
    }
}

// In UCI the depth and the score are numbers: a field that is none is left out of the line
// (GUIs drop a line whose "score cp" is no number), a number is written as one, and a report
// with nothing sound left (no depth, no score, no move) is not relayed. The board's own notation
// keeps the fields as they are (SearchInfoRelay.ScoreTextIsPrintedUnchanged).
TEST(SearchInfoRelayInUciMoves, OnlyNumbersForDepthAndScore) {
    struct Case {
        Text depth2;
        Text score6;
        Text pv;
        Text expectedOutput;
    };
    const std::vector<Case> cases = {
        {" 5", "   abc", "e2-e4", "info depth 5 time 0 nodes 1 pv e2e4\n"},
        {" 5", "      ", "e2-e4", "info depth 5 time 0 nodes 1 pv e2e4\n"},
        {" 5", "  mate", "e2-e4", "info depth 5 time 0 nodes 1 pv e2e4\n"},
        {" 5", " - 35 ", "e2-e4", "info depth 5 time 0 nodes 1 pv e2e4\n"},
        {" 5", "  12ab", "e2-e4", "info depth 5 time 0 nodes 1 pv e2e4\n"},
        {" 5", " &H100", "e2-e4", "info depth 5 time 0 nodes 1 pv e2e4\n"},
        {" 5", "  --12", "e2-e4", "info depth 5 time 0 nodes 1 pv e2e4\n"},
        {" 5", "  +150", "e2-e4", "info depth 5 score cp 150 time 0 nodes 1 pv e2e4\n"},
        {" 5", "  -007", "e2-e4", "info depth 5 score cp -7 time 0 nodes 1 pv e2e4\n"},
        {" 5", "    -0", "e2-e4", "info depth 5 score cp 0 time 0 nodes 1 pv e2e4\n"},
        {"05", "    12", "e2-e4", "info depth 5 score cp 12 time 0 nodes 1 pv e2e4\n"},
        {" x", "    12", "e2-e4", "info score cp 12 time 0 nodes 1 pv e2e4\n"},
        {"+5", "    12", "e2-e4", "info score cp 12 time 0 nodes 1 pv e2e4\n"},
        {"  ", "   abc", "e2-e4", "info time 0 nodes 1 pv e2e4\n"},
        {" 5", "   abc", "?? e2-e4", "info depth 5 time 0 nodes 1\n"},
        {" .", "   abc", "?? e2-e4", ""},
        {"  ", "      ", "", ""},
    };
    for (const Case& c : cases) {
        SearchInfoRelay relay(PvView{PvNotation::uci, SideToMove::white});
        RecordingConsole console;
        relay.relaySearchInfo(report(c.depth2, c.score6, c.pv), console);
        EXPECT_EQ(console.output, c.expectedOutput)
            << "depth '" << c.depth2 << "' score '" << c.score6 << "' pv '" << c.pv << "'";
        // A report not relayed is not remembered either.
        EXPECT_EQ(relay.lastReportedPv(), c.expectedOutput.empty() ? Text() : c.pv);
    }
    // On the other side's turn only the depth tells of the board's report.
    PvView otherSide{PvNotation::uci, SideToMove::white};
    otherSide.otherSidesSearch = true;
    for (const auto& [depth2, expected] :
         std::vector<std::pair<Text, Text>>{{" 7", "info depth 7 time 0 nodes 1\n"}, {" ?", ""}}) {
        SearchInfoRelay relay(otherSide);
        RecordingConsole console;
        relay.relaySearchInfo(report(depth2, "   abc", "e7-e5"), console);
        EXPECT_EQ(console.output, expected) << depth2;
    }
}

TEST(SearchInfoRelayInUciMoves, IsTheDefault) {
    SearchInfoRelay relay;
    RecordingConsole console;
    relay.relaySearchInfo(report(" 5", "   -35", "e2-e4 O-O"), console);
    EXPECT_EQ(console.output, "info depth 5 score cp -35 time 0 nodes 1 pv e2e4\n");
}

TEST(SearchInfoRelayInUciMoves, RepetitionJudgesTheBoardsOwnText) {
    SearchInfoRelay relay(PvView{PvNotation::uci, SideToMove::white});
    const auto relayed = [&relay](const Text& depth2, const Text& pv) {
        RecordingConsole console;
        relay.relaySearchInfo(report(depth2, "    12", pv), console);
        return console.output;
    };
    EXPECT_EQ(relayed(" 3", "e2-e4 ??"), "info depth 3 score cp 12 time 0 nodes 1 pv e2e4\n");
    // The same moves after translation, but another text from the board: written again.
    EXPECT_EQ(relayed(" 4", "e2-e4 !!"), "info depth 4 score cp 12 time 0 nodes 1 pv e2e4\n");
    EXPECT_EQ(relayed(" 4", "e2-e4 !!"), "");
    // The empty text at the start of a go repeats the emptied memory, as in the board's notation;
    // later, a report whose variation is empty is written without one.
    SearchInfoRelay fresh;
    RecordingConsole console;
    fresh.relaySearchInfo(report(" 5", "    10", ""), console);
    EXPECT_EQ(console.output, "");
    fresh.relaySearchInfo(report(" 5", "    10", "e2-e4"), console);
    fresh.relaySearchInfo(report(" 6", "    10", ""), console);
    EXPECT_EQ(console.output,
              "info depth 5 score cp 10 time 0 nodes 1 pv e2e4\ninfo depth 6 score cp 10 time 0 "
              "nodes 1\n");
}

TEST(SearchInfoRelayInUciMoves, DepthOneFilterJudgesTheBoardsOwnText) {
    struct Case {
        Text pv;
        Text expectedOutput;
    };
    const std::vector<Case> cases = {
        // 11 characters of board text pass although the translation is shorter.
        {"O-O-O h2-h4", "info depth 1 score cp 150 time 0 nodes 1 pv e8c8 h2h4\n"},
        {"Ng1xf3 ??  ", "info depth 1 score cp 150 time 0 nodes 1 pv g1f3\n"},
        // 10 characters are held back whatever they translate into.
        {"Ng1xf3 ???", ""},
        {"e2-e4 e7-e", ""},
    };
    for (const Case& c : cases) {
        SearchInfoRelay relay(PvView{PvNotation::uci, SideToMove::black});
        RecordingConsole console;
        relay.relaySearchInfo(report(" 1", "   150", c.pv), console);
        EXPECT_EQ(console.output, c.expectedOutput) << testing::PrintToString(c.pv);
    }
}

// The time is the milliseconds since the "go" was read, on the clock the relay was given, at the
// moment each line is written; the node count is always the placeholder 1. The board's own
// notation keeps its bytes.
TEST(SearchInfoRelayInUciMoves, TimeSinceTheGoAndNoNodes) {
    test::ManualClock clock;
    clock.now = 50000;
    SearchInfoRelay relay(PvView{PvNotation::uci, SideToMove::white}, SearchClock{&clock, 48500});
    SearchInfoRelay boardRelay(kBoardView, SearchClock{&clock, 48500});
    RecordingConsole console;
    RecordingConsole boardConsole;
    relay.relaySearchInfo(report(" 5", "   -35", "e2-e4"), console);
    boardRelay.relaySearchInfo(report(" 5", "   -35", "e2-e4"), boardConsole);
    clock.now = 50001;
    relay.relaySearchInfo(report(" 6", "   -30", "e2-e4 ?? e7-e5"), console);
    boardRelay.relaySearchInfo(report(" 6", "   -30", "e2-e4 ?? e7-e5"), boardConsole);
    clock.now = 112345;
    relay.relaySearchInfo(report(" 7", "     0", "O-O"), console);
    EXPECT_EQ(console.output,
              "info depth 5 score cp -35 time 1500 nodes 1 pv e2e4\n"
              "info depth 6 score cp -30 time 1501 nodes 1 pv e2e4\n"
              "info depth 7 score cp 0 time 63845 nodes 1 pv e1g1\n");
    EXPECT_EQ(boardConsole.output,
              "info depth 5 score cp -35 pv e2-e4\ninfo depth 6 score cp -30 pv e2-e4 ?? e7-e5\n");
}

// What two GUIs keep of an "info" line. Lucas Chess drops a line with "nodes 0" unless its
// variation's text holds "mate"; ChessX keeps a line only when it has a time, a node count and a
// score.
bool lucasChessKeeps(const Text& line) {
    const size_t pv = line.find(" pv ");
    const Text pvText = pv == Text::npos ? Text() : line.substr(pv + 4);
    return line.find("nodes 0") == Text::npos || pvText.find("mate") != Text::npos;
}

// Whether `word` stands in the line followed by a number.
bool hasNumberAfter(const Text& line, const Text& word) {
    const size_t at = line.find(" " + word + " ");
    if (at == Text::npos) {
        return false;
    }
    const size_t value = at + word.size() + 2;
    const size_t digits = value < line.size() && line[value] == '-' ? value + 1 : value;
    return digits < line.size() && line[digits] >= '0' && line[digits] <= '9';
}

bool chessXKeeps(const Text& line) {
    return hasNumberAfter(line, "time") && hasNumberAfter(line, "nodes") &&
           (hasNumberAfter(line, "cp") || hasNumberAfter(line, "mate")) &&
           line.find(" score ") != Text::npos;
}

TEST(SearchInfoGuiRules, JudgeLinesAsTheGuisDo) {
    struct Case {
        Text line;
        bool lucas;
        bool chessX;
    };
    const std::vector<Case> cases = {
        {"info depth 5 score cp -35 time 0 nodes 0 pv e2e4 e7e5", false, true},
        {"info depth 5 score cp -35 time 0 nodes 0 pv e2e4 mate", true, true},
        {"info depth 5 score cp -35 pv e2-e4 e7-e5", true, false},
        {"info depth 5 score cp -35 time 10 pv e2e4", true, false},
        {"info depth 5 score cp -35 nodes 7 pv e2e4", true, false},
        {"info depth 5 time 10 nodes 7 pv e2e4", true, false},
        {"info depth 5 score cp -35 time 10 nodes 7 pv e2e4", true, true},
        {"info depth 5 score mate -2 time 10 nodes 1 pv g2g4 d8h4", true, true},
        {"info depth 5 score mate 1 time 10 nodes 0 pv d1d8", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lucasChessKeeps(c.line), c.lucas) << c.line;
        EXPECT_EQ(chessXKeeps(c.line), c.chessX) << c.line;
    }
}

// Every line written in UCI moves shows in both GUIs: at the first moment of a go (time 0),
// later, with a lost, an even and a winning score, a variation of one move or many, and none.
TEST(SearchInfoGuiRules, EveryLineInUciMovesShowsInLucasChessAndChessX) {
    struct Case {
        Text depth2;
        Text score6;
        Text pv;
        int64_t elapsedMs;
    };
    const std::vector<Case> cases = {
        {" 1", "    12", "e2-e4", 0},           {" 2", "     0", "e2-e4 e7-e5", 1},
        {" 5", "  -350", "Ng1-f3 Nb8-c6", 999}, {" 9", " 32000", "Rd1-d8++", 61000},
        {"12", "-32000", "O-O-O h2-h4", 5},     {" 3", "    20", "?? e2-e4", 70},
    };
    test::ManualClock clock;
    for (const Case& c : cases) {
        clock.now = 1000 + c.elapsedMs;
        SearchInfoRelay relay(PvView{PvNotation::uci, SideToMove::white},
                              SearchClock{&clock, 1000});
        RecordingConsole console;
        relay.relaySearchInfo(report(c.depth2, c.score6, c.pv), console);
        ASSERT_EQ(console.lineWrites, 1) << c.pv;
        const Text line = console.output.substr(0, console.output.size() - 1);
        EXPECT_TRUE(lucasChessKeeps(line)) << line;
        EXPECT_TRUE(chessXKeeps(line)) << line;
        EXPECT_NE(line.find(" nodes 1"), Text::npos) << line;
    }
}

// With the GUI's position known, the variation is written as far as it is legal there, castling
// and colours from the position, and one that mates, legal to its end, gets a mate score.
TEST(SearchInfoRelayFromThePosition, LegalPrefixAndMateScores) {
    struct Case {
        std::string setup;  // after "position"
        Text pv;
        Text expectedOutput;
    };
    const std::vector<Case> cases = {
        {"startpos", "e2-e4 e7-e5 Ng1-f3",
         "info depth 5 score cp -35 time 0 nodes 1 pv e2e4 e7e5 g1f3\n"},
        // An illegal move ends the variation, however UCI-like it looks.
        {"startpos", "e2-e4 e7-e5 e4-e5 Ng1-f3",
         "info depth 5 score cp -35 time 0 nodes 1 pv e2e4 e7e5\n"},
        {"startpos", "e7-e5 e2-e4", "info depth 5 score cp -35 time 0 nodes 1\n"},
        // Castling by the colour the position gives each ply, not by alternation from a guess.
        {"fen r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O O-O-O",
         "info depth 5 score cp -35 time 0 nodes 1 pv e8g8 e1c1\n"},
        {"fen r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "O-O-O O-O",
         "info depth 5 score cp -35 time 0 nodes 1 pv e1c1 e8g8\n"},
        {"fen r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "O-O O-O",
         "info depth 5 score cp -35 time 0 nodes 1\n"},
        {"fen rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", "e5xd6/ep e7xd6",
         "info depth 5 score cp -35 time 0 nodes 1 pv e5d6 e7d6\n"},
        {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "e7-e8/N Ka2-b3",
         "info depth 5 score cp -35 time 0 nodes 1 pv e7e8n a2b3\n"},
        // Mates: the side to move mates in 1 and in 2, and is mated in 1.
        {"fen 6k1/5ppp/8/8/8/8/8/3R2K1 w - - 0 1", "Rd1-d8++",
         "info depth 5 score mate 1 time 0 nodes 1 pv d1d8\n"},
        {"fen 6k1/5ppp/8/8/8/8/8/2R1R1K1 w - - 0 1", "Re1-e8++ Kg8-h7",
         "info depth 5 score cp -35 time 0 nodes 1 pv e1e8\n"},
        {"fen 6k1/p4ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "Rd1-d2 a7-a6 Rd2-d8++",
         "info depth 5 score mate 2 time 0 nodes 1 pv d1d2 a7a6 d2d8\n"},
        {"startpos moves f2f3 e7e5", "g2-g4 Qd8-h4++",
         "info depth 5 score mate -1 time 0 nodes 1 pv g2g4 d8h4\n"},
        // A mate that is not legal to the end keeps the board's score.
        {"startpos moves f2f3 e7e5", "g2-g4 Qd8-h4++ e2-e4",
         "info depth 5 score cp -35 time 0 nodes 1 pv g2g4 d8h4\n"},
    };
    for (const Case& c : cases) {
        const chess::GameSetup game = chess::readGameSetup(c.setup);
        ASSERT_TRUE(game.current && game.problem.empty()) << c.setup;
        PvView view{PvNotation::uci, SideToMove::unknown};
        view.position = &*game.current;
        SearchInfoRelay relay(view);
        RecordingConsole console;
        relay.relaySearchInfo(report(" 5", "   -35", c.pv), console);
        EXPECT_EQ(console.output, c.expectedOutput) << c.setup << " / " << c.pv;
        // Mate scores and cut variations alike show in Lucas Chess and ChessX.
        const Text line = console.output.substr(0, console.output.size() - 1);
        EXPECT_TRUE(lucasChessKeeps(line)) << line;
        EXPECT_TRUE(chessXKeeps(line)) << line;
    }
}

// A search that belongs to the other side's move: the GUI sees that the board thinks, with
// neither a score nor a variation it would take for the side to move's.
TEST(SearchInfoRelayFromThePosition, TheOtherSidesSearchHasNoScoreAndNoVariation) {
    const chess::Position start = chess::Position::initial();
    PvView view{PvNotation::uci, SideToMove::white};
    view.position = &start;
    view.otherSidesSearch = true;
    test::ManualClock clock;
    clock.now = 700;
    SearchInfoRelay relay(view, SearchClock{&clock, 200});
    RecordingConsole console;
    relay.relaySearchInfo(report(" 5", "  9999", "e7-e5 Ng1-f3"), console);
    relay.relaySearchInfo(report(" 5", "  9999", "e7-e5 Ng1-f3"), console);
    relay.relaySearchInfo(report(" 6", "    20", "e7-e5 Ng1-f3 Nb8-c6"), console);
    EXPECT_EQ(console.output, "info depth 5 time 500 nodes 1\ninfo depth 6 time 500 nodes 1\n");
    // Lucas Chess shows the depth and the time; ChessX, which wants a score, shows nothing.
    EXPECT_TRUE(lucasChessKeeps("info depth 5 time 500 nodes 1"));
    EXPECT_FALSE(chessXKeeps("info depth 5 time 500 nodes 1"));
    // The board's own notation stays as it was.
    view.notation = PvNotation::board;
    SearchInfoRelay boardRelay(view);
    RecordingConsole boardConsole;
    boardRelay.relaySearchInfo(report(" 5", "  9999", "e7-e5"), boardConsole);
    EXPECT_EQ(boardConsole.output, "info depth 5 score cp 9999 pv e7-e5\n");
}

TEST(SearchInfoRelayInBoardNotation, KeepsTheBoardsBytes) {
    // Whatever the side: the line carries the text from column 29 on, odd bytes, spaces, an empty
    // variation and the one "x" the reader turned into "-" included.
    const std::vector<Text> pvs = {
        "e2-e4 e7-e5 Ng1-f3 Nb8-c6 Bf1-c4 Bf8xc5 O-O",
        "O-O-O h2-h4 g4xh3/ep b7-b8/Q+",
        "c2-c4 d7-d6 ?? e2-e4",
        "  e2-e4 \0\xe4\xff e7-e5 "s,
        "",
    };
    for (SideToMove side : {SideToMove::white, SideToMove::black, SideToMove::unknown}) {
        SearchInfoRelay relay(PvView{PvNotation::board, side});
        RecordingConsole console;
        relay.relaySearchInfo(report(" 2", "     0", "a2-a3"), console);
        for (const Text& pv : pvs) {
            console.clear();
            relay.relaySearchInfo(report(" 5", "   -35", pv), console);
            EXPECT_EQ(console.output, "info depth 5 score cp -35 pv " + pv + "\n")
                << testing::PrintToString(pv);
        }
    }
}

}  // namespace
}  // namespace zeph
