// SPDX-License-Identifier: GPL-3.0-or-later
// The board report reader: line clean-up, the capture mark, game-end and move-line rules, and
// the whole wait for the board's move against a scripted board.
#include "relay/report_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.hpp"

namespace zeph {

namespace {

using namespace std::string_literals;
using test::RecordingConsole;
using test::ScriptedBoard;

// A search report with its fields in their columns: depth in 18-19, score in 21-26, the
// principal variation from 29 on.
Text searchReport(const Text& depth, const Text& score, const Text& pv) {
    // The widths hold the later columns in place: "Sendinfo" and nine spaces are 17 characters, so
    // the depth fills 18-19, the score 21-26, and two spaces lead to column 29. A wrong width is
    // reported as a failure, but the text is still built.
    EXPECT_EQ(depth.size(), 2u);
    EXPECT_EQ(score.size(), 6u);
    return "Sendinfo" + Text(9, ' ') + depth + " " + score + "  " + pv;
}

// ---------------------------------------------------------------------------------------------
// readBoardLine

struct LineCase {
    const char* name;
    Text bytes;
    Text line;
    // What the board still holds after one call. It shows that the reader takes nothing beyond the
    // terminator, which would otherwise be missing from the next line.
    Text unread;
};

// A line feed removes itself and the byte before it, whatever that is, while \x17 removes only
// itself. So "abc\n" gives "ab" but "abc\x17" gives "abc". Spaces and NULs are trimmed after that
// cut; tabs and other control bytes stay.
TEST(ReadBoardLine, CutsTerminatorAndTrims) {
    const std::vector<LineCase> cases = {
        {"cr lf", "abc\r\n", "abc", ""},
        {"lf alone takes the char before it", "abc\n", "ab", ""},
        {"lf only", "\n", "", ""},
        {"cr lf only", "\r\n", "", ""},
        {"etb loses only itself", "abc\x17", "abc", ""},
        {"etb only", "\x17", "", ""},
        {"cr before etb stays", "abc\r\x17", "abc\r", ""},
        {"spaces trimmed", "   12. e2-e4 ab:cd  \r\n", "12. e2-e4 ab:cd", ""},
        {"trailing nul trimmed", "abc \0\0\r\n"s, "abc", ""},
        {"control bytes kept", "a\tb\x01\x7f\xe4\r\n", "a\tb\x01\x7f\xe4", ""},
        {"stops at first etb",
         "ab\x17"
         "cd\r\n",
         "ab", "cd\r\n"},
        {"stops at first lf", "ab\ncd\x17", "a", "cd\x17"},
        {"lone cr is no terminator", "a\rb\r\n", "a\rb", ""},
    };
    for (const LineCase& c : cases) {
        ScriptedBoard board(c.bytes);
        EXPECT_EQ(readBoardLine(board), c.line) << c.name;
        EXPECT_EQ(board.unread(), c.unread) << c.name;
        EXPECT_TRUE(board.written.empty()) << c.name;
    }
}

TEST(ReadBoardLine, ConsecutiveLines) {
    // The literal is split after \x17 because the "e" that follows is a hex digit and would be
    // read as part of the escape. The lone line feed in the third line costs it the "d", and the
    // last \r\n is an empty line of its own.
    ScriptedBoard board(
        "Sendinfo x\r\nReady\x17"
        "e7-e5 ab:cd\n\r\n");
    EXPECT_EQ(readBoardLine(board), "Sendinfo x");
    EXPECT_EQ(readBoardLine(board), "Ready");
    EXPECT_EQ(readBoardLine(board), "e7-e5 ab:c");
    EXPECT_EQ(readBoardLine(board), "");
    EXPECT_EQ(board.unread(), "");
}

TEST(ReadBoardLine, LostLineReturnsWhatCameWithoutSpinning) {
    ScriptedBoard board("abc");
    EXPECT_EQ(readBoardLine(board), "abc");
    // The partial text looks like any finished line, so a caller has to ask isLost() to learn that
    // its terminator never came.
    EXPECT_TRUE(board.isLost());
    // Three bytes and the read that found the line gone; a few more reads are tolerable, a
    // loop that keeps reading a lost line is not.
    EXPECT_LE(board.byteReads, 6);
}

// This length and the 70000 used further down bracket kMaxReportLineBytes: 65000 bytes must fit
// and 70000 must not. Changing the bound beyond either number means changing these tests too.
TEST(ReadBoardLine, LongLineUnderTheBoundIsKeptWhole) {
    const Text body(65000, 'a');
    ScriptedBoard board(body + "\r\nnext\r\n");
    EXPECT_EQ(readBoardLine(board), body);
    EXPECT_EQ(readBoardLine(board), "next");
}

// Bytes past the bound are still read up to the terminator and then dropped. If reading stopped at
// the bound, the remaining "a" characters would come back as the next line instead of "next".
TEST(ReadBoardLine, OverlongLineIsCutAtTheBoundAndTheNextLineIsIntact) {
    ScriptedBoard board(Text(200000, 'a') + "\r\nnext\r\n");
    const Text line = readBoardLine(board);
    // The kept part is at most the bound; whether the terminator counts into it may cost a
    // byte or two of the kept text, nothing more.
    EXPECT_LE(line.size(), kMaxReportLineBytes);
    EXPECT_GE(line.size(), kMaxReportLineBytes - 2);
    // Finding only "a" shows that no terminator byte slipped into the kept part.
    EXPECT_EQ(line.find_first_not_of('a'), Text::npos);
    EXPECT_EQ(readBoardLine(board), "next");
}

// ---------------------------------------------------------------------------------------------
// applyCaptureMark, isGameEndReport, extractMoveText

TEST(ApplyCaptureMark, OnlyTheFirstXBecomesADash) {
    // The replacement covers the whole line once, so in "12. Nb1xc3 Ng8xf6" the second capture
    // keeps its "x". The result is also trimmed: "  x  " becomes "-". A capital X does not count.
    const std::vector<std::pair<Text, Text>> cases = {
        {"Nb1xc3", "Nb1-c3"},
        {"exd5xx", "e-d5xx"},
        {"12. Nb1xc3 Ng8xf6", "12. Nb1-c3 Ng8xf6"},
        {"  x  ", "-"},
        {"  a b  ", "a b"},
        {"X marks", "X marks"},
        {"e2-e4", "e2-e4"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(applyCaptureMark(in), out) << in;
    }
}

TEST(IsGameEndReport, MarksAnywhereExactCase) {
    // The marks are plain substrings. "New " needs its space, so "Game New" does not match, and
    // "0.5-0.5" fails because it contains ".5-0" where ".5-.5" is wanted.
    const std::vector<std::pair<Text, bool>> cases = {
        {"1-0", true},       {"0-1", true},       {".5-.5", true},
        {"New game", true},  {"New ", true},      {"Result 1-0 (resign)", true},
        {"xx0-1", true},     {"1/2 .5-.5", true}, {"New", false},
        {"Game New", false}, {"new game", false}, {"NEW GAME", false},
        {"1-O", false},      {"O-1", false},      {"0.5-0.5", false},
        {"1/2-1/2", false},  {"10", false},       {"12. e2-e4 ab:cd", false},
        {"", false},
    };
    for (const auto& [line, gameEnd] : cases) {
        EXPECT_EQ(isGameEndReport(line), gameEnd) << line;
    }
}

struct ExtractCase {
    Text line;
    Text moveText;
    // 0 when a "." was found, otherwise 1, even if no move text is left. translateBoardMove takes
    // the same flag to choose the castling squares, so a wrong value turns e1g1 into e8g8.
    uint16_t blackToMove;
};

TEST(ExtractMoveText, CutsFiveAndSplitsAtTheFirstDot) {
    const std::vector<ExtractCase> cases = {
        {"12. e2-e4 ab:cd", "e2-e4", 0},
        {"e7-e5 ab:cd", "e7-e5", 1},
        {"12. Nb1-c3 ab:cd", "Nb1-c3", 0},
        {"12. O-O ab:cd", "O-O", 0},
        {"e7-e5 abcde", "e7-e5", 1},
        {"12.e2-e4abcde", "e2-e4", 0},
        {"1. 2. e2-e4 ab:cd", "2. e2-e4", 0},
        // A number with three dots is Black's: "12...", or "12. ..." as some write it.
        {"12. ... e7-e5 ab:cd", "e7-e5", 1},
        {"1... e7-e5 ab:cd", "e7-e5", 1},
        {" 12...Ng8xf6 ab:cd", "Ng8xf6", 1},
        {"1...O-O-O ab:cd", "O-O-O", 1},
        {"1... ab:cd", "", 1},
        {"1...ab:cd", "", 1},
        // Without a number, or with two dots, the one "." rule holds: White's.
        {"... e7-e5 ab:cd", ".. e7-e5", 0},
        {"1.. e7-e5 ab:cd", ". e7-e5", 0},
        {"1.a... e7-e5 ab:cd", "a... e7-e5", 0},
        {"12. e2-e4 1-0:x", "e2-e4", 0},
        {"12.  abcde", "", 0},
        {"e7-e5", "", 1},
        {"abcdef", "a", 1},
        {"abcde", "", 1},
        {"", "", 1},
    };
    for (const ExtractCase& c : cases) {
        const MoveLine result = extractMoveText(c.line);
        EXPECT_EQ(result.moveText, c.moveText) << c.line;
        EXPECT_EQ(result.blackToMove, c.blackToMove) << c.line;
    }
}

// White's move number is what stands before the "." when it is digits alone.
TEST(ExtractMoveText, WhitesMoveNumber) {
    const std::vector<std::pair<Text, uint32_t>> cases = {
        {"12. e2-e4 ab:cd", 12}, {" 1. e2-e4 ab:cd", 1},         {"1.e2-e4 ab:cd", 1},
        {"123. O-O 00:01", 123}, {"0. e2-e4 ab:cd", 0},          {"1 2. e2-e4 ab:cd", 0},
        {"a1. e2-e4 ab:cd", 0},  {". e2-e4 ab:cd", 0},           {"1. 2. e2-e4 ab:cd", 1},
        {"e7-e5 ab:cd", 0},      {"9999999999. e2-e4 ab:cd", 0}, {"12... e7-e5 ab:cd", 0},
    };
    for (const auto& [line, number] : cases) {
        EXPECT_EQ(extractMoveText(line).moveNumber, number) << line;
    }
}

// readBoardMove gives the move without writing it: its colour by the "." rule (three dots:
// Black's) and White's number.
TEST(ReadBoardMove, MoveColourAndNumberWithoutABestmove) {
    struct Case {
        Text bytes;
        bool hasMove;
        Text move;
        SideToMove colour;
        uint32_t number;
        MoveWaitOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"Sendinfo\r\n 7. e2-e4 00:01\r\n", true, "e2e4", SideToMove::white, 7,
         MoveWaitOutcome::moved},
        {"Ready\r\nO-O 00:01\r\n", true, "e8g8", SideToMove::black, 0, MoveWaitOutcome::moved},
        {"Qd8-h4++ 00:01\r\n", true, "d8h4", SideToMove::black, 0, MoveWaitOutcome::gameOver},
        // Three dots after the number: Black's move, Black's castling squares.
        {"1... e7-e5 00:01\r\n", true, "e7e5", SideToMove::black, 0, MoveWaitOutcome::moved},
        {"Ready\r\n7... O-O 00:01\r\n", true, "e8g8", SideToMove::black, 0, MoveWaitOutcome::moved},
        {"0-1\r\n", false, "", SideToMove::unknown, 0, MoveWaitOutcome::gameOver},
        {"Sendinfo\r\n", false, "", SideToMove::unknown, 0, MoveWaitOutcome::boardLost},
    };
    for (const Case& c : cases) {
        ScriptedBoard board(c.bytes);
        board.silent = true;
        RecordingConsole console;
        const BoardMove move = readBoardMove(board, console, 0);
        EXPECT_EQ(move.hasMove, c.hasMove) << c.bytes;
        EXPECT_EQ(move.uci.move, c.move) << c.bytes;
        EXPECT_EQ(static_cast<int>(move.colour), static_cast<int>(c.colour)) << c.bytes;
        EXPECT_EQ(move.number, c.number) << c.bytes;
        EXPECT_EQ(nameOf(move.outcome), nameOf(c.outcome)) << c.bytes;
        EXPECT_EQ(console.output.find("bestmove"), Text::npos) << c.bytes;
    }
}

// ---------------------------------------------------------------------------------------------
// awaitBoardMove

struct WaitCase {
    const char* name;
    Text bytes;
    Text output;
    MoveWaitOutcome outcome;
    // A case that leaves this out demands that the whole script was read.
    Text unread = "";
};

// The board is not set to silent here, so the end of a script means a lost board, not a quiet one.
// A case therefore needs a complete move line, or must expect boardLost.
void runWaitCases(const std::vector<WaitCase>& cases) {
    for (const WaitCase& c : cases) {
        ScriptedBoard board(c.bytes);
        RecordingConsole console;
        const MoveWaitOutcome outcome = awaitBoardMove(board, console);
        EXPECT_EQ(nameOf(outcome), nameOf(c.outcome)) << c.name;
        EXPECT_EQ(console.output, c.output) << c.name;
        EXPECT_EQ(board.unread(), c.unread) << c.name;
        EXPECT_TRUE(board.written.empty()) << c.name << ": nothing is sent while waiting";
    }
}

// A move line is known either by holding both "-" and ":", or by following a line with "Ready",
// where no colon is needed. The cut tail may include a space: "O-O-O 1:23" loses " 1:23", and
// without a dot the castling is Black's, giving e8c8.
TEST(AwaitBoardMove, BothMoveReportForms) {
    runWaitCases({
        {"white move by shape", "12. e2-e4 ab:cd\r\n", "bestmove e2e4\n", MoveWaitOutcome::moved},
        {"black move by shape", "e7-e5 ab:cd\r\n", "bestmove e7e5\n", MoveWaitOutcome::moved},
        {"capture", "12. Nb1xc3 ab:cd\r\n", "bestmove b1c3\n", MoveWaitOutcome::moved},
        {"white castles", "12. O-O ab:cd\r\n", "bestmove e1g1\n", MoveWaitOutcome::moved},
        {"black castles", "O-O ab:cd\r\n", "bestmove e8g8\n", MoveWaitOutcome::moved},
        {"black castles long", "O-O-O 1:23\r\n", "bestmove e8c8\n", MoveWaitOutcome::moved},
        {"check is no mate", "12. Bf1-b5+ ab:cd\r\n", "bestmove f1b5\n", MoveWaitOutcome::moved},
        {"ready form, black", "Ready\r\ne7-e5 abcde\r\n", "bestmove e7e5\n",
         MoveWaitOutcome::moved},
        {"ready form, white, padded", "  Ready  \r\n23. Qd1-h5+ 0:01\r\n", "bestmove d1h5\n",
         MoveWaitOutcome::moved},
        {"ready anywhere in the line", "Move Ready now\r\n7. e5xd6/ep abcde\r\n", "bestmove e5d6\n",
         MoveWaitOutcome::moved},
        {"etb endings",
         "Ready\x17"
         "e7-e5 abcde\x17",
         "bestmove e7e5\n", MoveWaitOutcome::moved},
        {"reads no further than the move", "12. e2-e4 ab:cd\r\nSendinfo\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::moved, "Sendinfo\r\n"},
    });
}

// A skipped line also uses up the "Ready" before it: e7-e5 alone is cut to nothing, and d2-d4 is
// then found by its own shape. In "1. ab a-:cd" the dash and colon of the tail satisfy the shape,
// but the two characters left are too few. "Ready\n" arrives as "Read", so the line after it is
// judged by shape and lacks a colon.
TEST(AwaitBoardMove, LinesYieldingNoMoveAreSkipped) {
    runWaitCases({
        {"empty and unmatched lines", "\r\n\n\x17Hello board\r\n12. e2-e4 ab:cd\r\n",
         "bestmove e2e4\n", MoveWaitOutcome::moved},
        {"short move line after ready", "Ready\r\ne7-e5\r\n12. d2-d4 ab:cd\r\n", "bestmove d2d4\n",
         MoveWaitOutcome::moved},
        {"two characters are too few, three are enough", "1. ab a-:cd\r\n1. abc a-:cd\r\n",
         "bestmove abc\n", MoveWaitOutcome::moved},
        {"dash without colon", "12. e2-e4 abcde\r\n12. d2-d4 ab:cd\r\n", "bestmove d2d4\n",
         MoveWaitOutcome::moved},
        {"colon without dash", "12. e4 ab:cd\r\n12. d2-d4 ab:cd\r\n", "bestmove d2d4\n",
         MoveWaitOutcome::moved},
        {"lf alone breaks ready", "Ready\ne7-e5 abcde\r\n12. d2-d4 ab:cd\r\n", "bestmove d2d4\n",
         MoveWaitOutcome::moved},
    });
}

TEST(AwaitBoardMove, MoveLineDetails) {
    runWaitCases({
        {"lf alone costs the last visible character", "e7-e5 a:bc\n", "bestmove e7e\n",
         MoveWaitOutcome::moved},
        {"the first dot decides the side", "12. O-O ... ab:cd\r\n", "bestmove e1g1\n",
         MoveWaitOutcome::moved},
        {"a number with three dots is black", "12. ... O-O ab:cd\r\n", "bestmove e8g8\n",
         MoveWaitOutcome::moved},
        {"no dot means black", "Ready\r\nO-O-O abcde\r\n", "bestmove e8c8\n",
         MoveWaitOutcome::moved},
        {"only the first x becomes a dash", "x 12. Nb1xc3 ab:cd\r\n", "bestmove Nb1xc3\n",
         MoveWaitOutcome::moved},
        {"first x of the move line after ready", "Ready\r\n5. Nb1xc3 abcde\r\n", "bestmove b1c3\n",
         MoveWaitOutcome::moved},
    });
}

// The four tests of a pass are made one after another on the same line text.
TEST(AwaitBoardMove, TestsOfOneLineAreSeparate) {
    // A search report is barred from counting as "Ready" or as a move line, yet its game end still
    // counts. A "Ready" line always hands over to the next line, even if it is shaped like a move
    // itself and the next one yields nothing. The reports here stop short of column 29, so no info
    // line is expected.
    runWaitCases({
        {"search report naming ready", "Sendinfo Ready\r\ne7-e5 abcde\r\n12. d2-d4 ab:cd\r\n",
         "bestmove d2d4\n", MoveWaitOutcome::moved},
        {"search report shaped like a move", "Sendinfo 12. e2-e4 ab:cd\r\n12. d2-d4 ab:cd\r\n",
         "bestmove d2d4\n", MoveWaitOutcome::moved},
        {"indented search report", "   Sendinfo e2-e4 ab:cd\r\n12. d2-d4 ab:cd\r\n",
         "bestmove d2d4\n", MoveWaitOutcome::moved},
        {"search report with a game end", "Sendinfo 1-0\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::gameOver},
        {"ready line shaped like a move", "Ready 12. d2-d4 ab:cd\r\ne7-e5 abcde\r\n",
         "bestmove e7e5\n", MoveWaitOutcome::moved},
        {"ready line shape unused when its move line is short",
         "Ready 12. d2-d4 ab:cd\r\nxx\r\n12. c2-c4 ab:cd\r\n", "bestmove c2c4\n",
         MoveWaitOutcome::moved},
        {"ready line with a game end", "Ready 0-1\r\ne7-e5 abcde\r\n", "bestmove e7e5\n",
         MoveWaitOutcome::gameOver},
        {"game end and move in one line", "12. e2-e4 1-0:x\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::gameOver},
        {"game end before the move number", "New 12. e2-e4 ab:cd\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::gameOver},
    });
}

// Whatever follows a line with "Ready" is the move line; it is not looked at for "Ready", a
// search report or a game end.
TEST(AwaitBoardMove, LineAfterReadyIsTakenAsItIs) {
    // The extra words vanish in translation: "Ready e7-e5" keeps only the two characters before
    // the dash and what follows it, giving e7e5. The unread rest in the first row proves that the
    // second "Ready" did not move the reader on to another line. The 1-0 in the last row leaves
    // the outcome at moved.
    runWaitCases({
        {"another ready", "Ready\r\nReady e7-e5 abcde\r\n12. d2-d4 ab:cd\r\n", "bestmove e7e5\n",
         MoveWaitOutcome::moved, "12. d2-d4 ab:cd\r\n"},
        {"a search report", "Ready\r\nSendinfo e2-e4 abcde\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::moved},
        {"a game end", "Ready\r\n1. e2-e4 1-0ab\r\n", "bestmove e2e4\n", MoveWaitOutcome::moved},
    });
}

// A game end does not stop the wait; it is remembered over any lines in between and changes only
// the outcome once the move is written. A "++" on the move has the same effect without any report.
// "New \r\n" does not count, because trimming removes the space that the mark needs before the
// line is tested.
TEST(AwaitBoardMove, GameEndReportsEndTheGameAfterTheMove) {
    runWaitCases({
        {"white wins", "1-0\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n", MoveWaitOutcome::gameOver},
        {"black wins", "0-1\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n", MoveWaitOutcome::gameOver},
        {"draw", "Draw .5-.5\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n", MoveWaitOutcome::gameOver},
        {"new game", "New game\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::gameOver},
        {"new and one letter", "New x\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::gameOver},
        {"game end lines in between", "1-0\r\nhello\r\nSendinfo\r\n12. e2-e4 ab:cd\r\n",
         "bestmove e2e4\n", MoveWaitOutcome::gameOver},
        {"new at the end of a line", "Game New\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::moved},
        {"new with its space trimmed away", "New \r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::moved},
        {"lower case new", "new game\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::moved},
        {"mate by shape", "12. Qd1-h5++ ab:cd\r\n", "bestmove d1h5\n", MoveWaitOutcome::gameOver},
        {"mate after ready", "Ready\r\nQd8-h4++ abcde\r\n", "bestmove d8h4\n",
         MoveWaitOutcome::gameOver},
    });
}

TEST(AwaitBoardMove, LostBoardWritesNoMove) {
    const Text report = searchReport(" 3", "    12", "e2-e4 e7-e5");
    runWaitCases({
        {"nothing at all", "", "", MoveWaitOutcome::boardLost},
        {"after a search report", report + "\r\n12. e2-",
         "info depth 3 score cp 12 time 0 nodes 1 pv e2e4 e7e5\n", MoveWaitOutcome::boardLost},
        {"move line without its end", "12. e2-e4 ab:cd", "", MoveWaitOutcome::boardLost},
        {"after ready", "Ready\r\n", "", MoveWaitOutcome::boardLost},
        {"during the move line", "Ready\r\ne7-e5 abcde", "", MoveWaitOutcome::boardLost},
        {"after a game end", "1-0\r\n", "", MoveWaitOutcome::boardLost},
    });
}

TEST(AwaitBoardMove, LostBoardIsNotReadAgainAndAgain) {
    ScriptedBoard board("Sendinfo\r\n");
    RecordingConsole console;
    EXPECT_EQ(awaitBoardMove(board, console), MoveWaitOutcome::boardLost);
    // The script is ten bytes long, "Sendinfo" plus \r\n. The other three allow for reads that
    // find the line gone.
    EXPECT_LE(board.byteReads, 10 + 3);
}

// The variations go out in UCI moves by default (the colours unknown: castling ends them), or
// as the board wrote them; the reader has turned the line's first "x" into "-" either way.
TEST(AwaitBoardMove, RelaysSearchReports) {
    const Text report = searchReport(" 5", "   -35", "e2-e4 e7-e5");
    const Text bytes = report + "\r\n" + report + "\r\n" +
                       searchReport(" 6", "   -20", "e2-e4 d7-d5 e4xd5 Qd8xd5 O-O") + "\x17" +
                       "12. e2-e4 ab:cd\r\n";
    struct Case {
        PvView view;
        std::vector<Text> lines;
    };
    const std::vector<Case> cases = {
        {PvView(),
         {"info depth 5 score cp -35 time 0 nodes 1 pv e2e4 e7e5",
          "info depth 6 score cp -20 time 0 nodes 1 pv e2e4 d7d5 e4d5 d8d5", "bestmove e2e4"}},
        {PvView{PvNotation::uci, SideToMove::black},
         {"info depth 5 score cp -35 time 0 nodes 1 pv e2e4 e7e5",
          "info depth 6 score cp -20 time 0 nodes 1 pv e2e4 d7d5 e4d5 d8d5 e8g8", "bestmove e2e4"}},
        {PvView{PvNotation::board, SideToMove::white},
         {"info depth 5 score cp -35 pv e2-e4 e7-e5",
          "info depth 6 score cp -20 pv e2-e4 d7-d5 e4-d5 Qd8xd5 O-O", "bestmove e2e4"}},
    };
    for (const Case& c : cases) {
        ScriptedBoard board(bytes);
        RecordingConsole console;
        EXPECT_EQ(awaitBoardMove(board, console, kMoveAfterGameEndTimeoutMs, c.view),
                  MoveWaitOutcome::moved);
        EXPECT_EQ(console.lines(), c.lines);
    }
}

// Every call writes exactly one "bestmove" and starts with no remembered variation, so the
// same variation is relayed again in the next call.
TEST(AwaitBoardMove, EachCallStartsAfresh) {
    const Text report = searchReport(" 4", "    20", "d2-d4 d7-d5");
    const Text firstGo = report + "\r\n12. d2-d4 ab:cd\r\n";
    const Text secondGo = report + "\r\n" + report + "\r\nReady\r\n13. c2-c4 abcde\r\n";
    ScriptedBoard board(firstGo + secondGo);
    RecordingConsole console;

    EXPECT_EQ(awaitBoardMove(board, console), MoveWaitOutcome::moved);
    EXPECT_EQ(console.output,
              "info depth 4 score cp 20 time 0 nodes 1 pv d2d4 d7d5\nbestmove d2d4\n");
    EXPECT_EQ(board.unread(), secondGo);

    console.clear();
    EXPECT_EQ(awaitBoardMove(board, console), MoveWaitOutcome::moved);
    EXPECT_EQ(console.output,
              "info depth 4 score cp 20 time 0 nodes 1 pv d2d4 d7d5\nbestmove c2c4\n");
    EXPECT_EQ(board.unread(), "");
}

TEST(AwaitBoardMove, GameEndDoesNotCarryIntoTheNextCall) {
    // The 1-0 belongs to the move that follows it. Were it remembered longer, the second call
    // would report gameOver for d2-d4 and could also give up on a quiet board.
    ScriptedBoard board("1-0\r\n12. e2-e4 ab:cd\r\n13. d2-d4 ab:cd\r\n");
    RecordingConsole console;
    EXPECT_EQ(awaitBoardMove(board, console), MoveWaitOutcome::gameOver);
    EXPECT_EQ(awaitBoardMove(board, console), MoveWaitOutcome::moved);
    EXPECT_EQ(console.output, "bestmove e2e4\nbestmove d2d4\n");
}

// What lies within the bound is judged as a normal line, so the move after 60000 characters
// counts. With 70000 in front, the move or the 1-0 falls into the dropped part, and the last of
// these must give moved, not gameOver.
TEST(AwaitBoardMove, OverlongLinesAreBoundedAndTheWaitGoesOn) {
    runWaitCases({
        {"a 200 KB line, then the move", Text(200000, 'z') + "\r\n12. e2-e4 ab:cd\r\n",
         "bestmove e2e4\n", MoveWaitOutcome::moved},
        {"a move beyond the bound is dropped",
         Text(70000, 'z') + " 12. d2-d4 ab:cd\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::moved},
        {"a game end beyond the bound is dropped", Text(70000, 'z') + " 1-0\r\n12. e2-e4 ab:cd\r\n",
         "bestmove e2e4\n", MoveWaitOutcome::moved},
        {"a move inside the bound is kept", Text(60000, 'z') + " 12. d2-d4 ab:cd\r\n",
         "bestmove d2d4\n", MoveWaitOutcome::moved},
    });
}

// After a game end the board may never move; its silence then ends the wait with the null
// move. Without a game end there is no time-out at all.
TEST(AwaitBoardMove, SilenceAfterGameEndGivesTheNullMove) {
    struct SilenceCase {
        const char* name;
        Text bytes;
        Text output;
        MoveWaitOutcome outcome;
    };
    const Text report = searchReport(" 2", "     7", "g1-f3");
    const std::vector<SilenceCase> cases = {
        {"game end alone", "1-0\r\n", "bestmove 0000\n", MoveWaitOutcome::gameOver},
        {"search report, game end, other lines", report + "\r\n0-1\r\nhello\r\n",
         "info depth 2 score cp 7 time 0 nodes 1 pv g1f3\nbestmove 0000\n",
         MoveWaitOutcome::gameOver},
        {"a move before the silence", "New game\r\n12. e2-e4 ab:cd\r\n", "bestmove e2e4\n",
         MoveWaitOutcome::gameOver},
    };
    for (const SilenceCase& c : cases) {
        ScriptedBoard board(c.bytes);
        board.silent = true;
        RecordingConsole console;
        EXPECT_EQ(nameOf(awaitBoardMove(board, console, 1234)), nameOf(c.outcome)) << c.name;
        EXPECT_EQ(console.output, c.output) << c.name;
        EXPECT_EQ(board.waitedMilliseconds, int64_t{1234} * board.waits)
            << c.name << ": every wait is for the given time";
    }
}

// Silence counts wherever it falls after a game end, also inside a line: a board that leaves
// a prompt without a line end and then says nothing more has no move to send.
TEST(AwaitBoardMove, SilenceInsideALineAfterGameEndGivesTheNullMove) {
    // The unfinished "12. e2" must not be taken for a move, nor the ">" for a line to wait on.
    // Both are dropped in favour of 0000, so the time-out has to apply to single bytes and not
    // just between lines.
    for (const Text& bytes : {Text("New game\r\n12. e2"), Text("1-0\r\n>")}) {
        ScriptedBoard board(bytes);
        board.silent = true;
        RecordingConsole console;
        EXPECT_EQ(awaitBoardMove(board, console, 1234), MoveWaitOutcome::gameOver) << bytes;
        EXPECT_EQ(console.output, "bestmove 0000\n") << bytes;
    }
}

TEST(AwaitBoardMove, SilenceWithoutGameEndIsNoReasonToStop) {
    ScriptedBoard board(searchReport(" 2", "     7", "g1-f3") + "\r\nhello\r\n");
    board.silent = true;
    RecordingConsole console;
    // The scripted board runs dry and is then found gone; a reader with a time-out of its own
    // would have given up with the null move instead.
    EXPECT_EQ(awaitBoardMove(board, console, 1234), MoveWaitOutcome::boardLost);
    EXPECT_EQ(console.output, "info depth 2 score cp 7 time 0 nodes 1 pv g1f3\n");
}

// ---------------------------------------------------------------------------------------------
// The GUI heard while the board is awaited

// An end the GUI asks for at once ends the wait where it stands; one asked for at a line's start
// lets the report begun, and a "Ready" with its move line, be read through first. Wake-ups that
// let the wait go on change nothing.
TEST(ReadBoardMove, TheListenerEndsTheWaitAtOnceOrBetweenReports) {
    using Answer = WaitListener::Answer;
    using Wake = test::ScriptedListener::Wake;
    const Text report = searchReport(" 5", "   -12", "e2-e4 e7-e5") + "\r\n";
    const Text ready = "Ready\r\n";
    const Text bytes = report + ready + " 1. e2-e4 00:01\r\n";
    const int afterReport = static_cast<int>(report.size());
    const Text infoLine = "info depth 5 score cp -12 time 0 nodes 1 pv e2e4 e7e5\n";
    struct Case {
        const char* name;
        std::vector<Wake> wakes;
        MoveWaitOutcome outcome;
        Text output;
        int bytesRead;
    };
    const std::vector<Case> cases = {
        {"nothing for the wait",
         {{3, Answer::goOn}, {20, Answer::goOn}},
         MoveWaitOutcome::moved,
         infoLine,
         static_cast<int>(bytes.size())},
        {"an end at once, inside a report",
         {{3, Answer::goOn}, {10, Answer::end}},
         MoveWaitOutcome::interrupted,
         "",
         10},
        {"an end at a line's start, inside a report",
         {{10, Answer::endAtLineStart}},
         MoveWaitOutcome::interrupted,
         infoLine,
         afterReport},
        {"an end at a line's start, between reports",
         {{afterReport, Answer::endAtLineStart}},
         MoveWaitOutcome::interrupted,
         infoLine,
         afterReport},
        {"an end at a line's start, inside Ready",
         {{afterReport + 2, Answer::endAtLineStart}},
         MoveWaitOutcome::moved,
         infoLine,
         static_cast<int>(bytes.size())},
        {"an end at a line's start, after Ready",
         {{afterReport + static_cast<int>(ready.size()), Answer::endAtLineStart}},
         MoveWaitOutcome::moved,
         infoLine,
         static_cast<int>(bytes.size())},
    };
    for (const Case& c : cases) {
        ScriptedBoard board(bytes);
        test::ScriptedListener listener(board, c.wakes);
        RecordingConsole console;
        const BoardMove move = readBoardMove(board, console, kMoveAfterGameEndTimeoutMs, PvView(),
                                             SearchClock(), &listener);
        EXPECT_EQ(move.outcome, c.outcome) << c.name;
        EXPECT_EQ(move.hasMove, c.outcome == MoveWaitOutcome::moved) << c.name;
        if (move.hasMove) {
            EXPECT_EQ(move.uci.move, "e2e4") << c.name;
        }
        EXPECT_EQ(console.output, c.output) << c.name;
        EXPECT_EQ(board.byteReads, c.bytesRead) << c.name;
        EXPECT_EQ(listener.wokenAt.size(), c.wakes.size()) << c.name;
    }
}

// Given a place for the line begun, an end asked for at a line's start comes at once, wherever
// the board's line stands: what was read of the line is left there as it came ("Ready" with its
// move line begun, too), and the next wait, given it, reads on, so that the report is relayed
// whole and the move read whole, nothing glued onto the line and nothing lost.
TEST(ReadBoardMove, AnEndInsideALineKeepsItsBytesForTheNextWait) {
    using Answer = WaitListener::Answer;
    using Wake = test::ScriptedListener::Wake;
    const Text report = searchReport(" 5", "   -12", "e2-e4 e7-e5") + "\r\n";
    const Text ready = "Ready\r\n";
    // A move line of the "Ready" form need not look like one: no ":" in its clock.
    const Text bytes = report + ready + " 1. e2-e4 00 01\r\n";
    const int afterReport = static_cast<int>(report.size());
    const int afterReady = afterReport + static_cast<int>(ready.size());
    const Text infoLine = "info depth 5 score cp -12 time 0 nodes 1 pv e2e4 e7e5\n";
    struct Case {
        const char* name;
        int endAfter;      // bytes read when the end is asked for
        Text kept;         // what the first wait leaves
        Text firstOutput;  // written by the first wait
    };
    const std::vector<Case> cases = {
        {"inside a report", 10, report.substr(0, 10), ""},
        {"before its line end", afterReport - 1, report.substr(0, report.size() - 1), ""},
        {"between reports", afterReport, "", infoLine},
        {"inside Ready", afterReport + 2, "Re", infoLine},
        {"after Ready", afterReady, ready, infoLine},
        {"inside the move line", afterReady + 6, ready + " 1. e2", infoLine},
    };
    for (const Case& c : cases) {
        ScriptedBoard board(bytes);
        test::ScriptedListener listener(board, {Wake{c.endAfter, Answer::endAtLineStart}});
        RecordingConsole console;
        Text unfinished;
        const BoardMove first = readBoardMove(board, console, kMoveAfterGameEndTimeoutMs, PvView(),
                                              SearchClock(), &listener, &unfinished);
        EXPECT_EQ(first.outcome, MoveWaitOutcome::interrupted) << c.name;
        EXPECT_FALSE(first.hasMove) << c.name;
        EXPECT_EQ(board.byteReads, c.endAfter) << c.name << ": ended at once";
        EXPECT_EQ(unfinished, c.kept) << c.name;
        EXPECT_EQ(console.output, c.firstOutput) << c.name;

        const BoardMove second = readBoardMove(board, console, kMoveAfterGameEndTimeoutMs, PvView(),
                                               SearchClock(), &listener, &unfinished);
        EXPECT_EQ(second.outcome, MoveWaitOutcome::moved) << c.name;
        EXPECT_EQ(second.uci.move, "e2e4") << c.name;
        EXPECT_EQ(second.colour, SideToMove::white) << c.name;
        EXPECT_EQ(second.boardText, "e2-e4") << c.name;
        EXPECT_EQ(console.output, infoLine) << c.name << ": the report relayed once, whole";
        EXPECT_EQ(unfinished, "") << c.name;
    }
}

// A board that sends without pause: its line is ready at every wait, as the GUI's input is once
// a line has come, and a port's wait says so for its own line first. The GUI is heard all the
// same, at the first wait after its line came, not once the board has paused.
TEST(ReadBoardMove, TheGuiIsHeardWhileTheBoardFloodsTheLine) {
    using Answer = WaitListener::Answer;
    using Wake = test::ScriptedListener::Wake;
    Text flood;
    for (int i = 0; i < 200; ++i) {
        flood += searchReport(" 5", "   -12", i % 2 == 0 ? "e2-e4 e7-e5" : "d2-d4 d7-d5") + "\r\n";
    }
    const Text bytes = flood + "1. e2-e4 00:01\r\n";
    struct Case {
        const char* name;
        Answer answer;
        MoveWaitOutcome outcome;
    };
    for (const Case& c : {Case{"a question", Answer::goOn, MoveWaitOutcome::moved},
                          Case{"a stop that ends the wait", Answer::endAtLineStart,
                               MoveWaitOutcome::interrupted}}) {
        ScriptedBoard board(bytes);
        board.lineFirst = true;
        test::ScriptedListener listener(board, {Wake{1000, c.answer}});
        RecordingConsole console;
        Text unfinished;
        const BoardMove move = readBoardMove(board, console, kMoveAfterGameEndTimeoutMs, PvView(),
                                             SearchClock(), &listener, &unfinished);
        EXPECT_EQ(move.outcome, c.outcome) << c.name;
        EXPECT_EQ(listener.wokenAt, std::vector<int>{1000}) << c.name;
        if (c.outcome == MoveWaitOutcome::interrupted) {
            EXPECT_EQ(board.byteReads, 1000) << c.name;
        }
    }
}

}  // namespace
}  // namespace zeph
