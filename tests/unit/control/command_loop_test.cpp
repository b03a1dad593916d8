// The UCI command loop and the "uci" answer, with a scripted console and a scripted board.
#include "control/command_loop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.hpp"

namespace zeph {

namespace {

using namespace std::string_literals;
using test::RecordingConsole;
using test::ScriptedBoard;
using test::WatchedConsoleInput;

const Text kUciAnswer =
    "id name Zephrantile V1.1\n"
    "id author Quillbrand\n"
    "option name OwnBook type check default true\n"
    "uciok\n";

const Text kMove = "12. e2-e4 ab:cd\r\n";

// ---------------------------------------------------------------------------------------------
// answerUci

TEST(AnswerUci, FourVariants) {
    struct UciCase {
        Text engineName;
        Text moduleName;
        Text output;
    };
    const std::vector<UciCase> cases = {
        {"", "", kUciAnswer},
        {"MyEngine", "", "id name MyEngine\noption name OwnBook type check default true\nuciok\n"},
        {"MyEngine", "Tournament2",
         "id name MyEngine with Tournament2\n"
         "option name OwnBook type check default true\nuciok\n"},
        {"", "Tournament2",
         "id name  with Tournament2\noption name OwnBook type check default true\nuciok\n"},
    };
    for (const UciCase& c : cases) {
        StartupSettings settings;
        settings.engineName = c.engineName;
        settings.moduleName = c.moduleName;
        RecordingConsole console;
        answerUci(settings, console);
        EXPECT_EQ(console.output, c.output) << "[" << c.engineName << "][" << c.moduleName << "]";
    }
}

// ---------------------------------------------------------------------------------------------
// runCommandLoop

struct LoopRun {
    LoopEnd end;
    Text output;
    int reads;
    size_t linesLeft;
    int boardReads;
    std::vector<Text> sentToBoard;
};

LoopRun runLoop(const std::vector<Text>& lines, const Text& boardBytes = "",
                const StartupSettings& settings = StartupSettings(),
                bool lastLineHasLineEnd = true) {
    ScriptedBoard board(boardBytes);
    WatchedConsoleInput input(lines, lastLineHasLineEnd);
    RecordingConsole console;
    const LoopEnd end = runCommandLoop(settings, board, input, console);
    return {end, console.output, input.reads, input.remaining(), board.byteReads, board.written};
}

struct CommandCase {
    Text line;
    Text output;
};

void expectAnswers(const std::vector<CommandCase>& cases) {
    for (const CommandCase& c : cases) {
        const LoopRun run = runLoop({c.line, "quit", "isready"}, kMove);
        EXPECT_EQ(nameOf(run.end), "quit") << "[" << c.line << "]";
        EXPECT_EQ(run.output, c.output) << "[" << c.line << "]";
        EXPECT_EQ(run.reads, 2) << "[" << c.line << "]: nothing is read after quit";
        EXPECT_TRUE(run.sentToBoard.empty()) << "[" << c.line << "]";
        if (c.output.rfind("bestmove", 0) != 0) {
            EXPECT_EQ(run.boardReads, 0) << "[" << c.line << "]: the board is read only for go";
        }
    }
}

TEST(RunCommandLoop, UciAndIsready) {
    expectAnswers({
        {"uci", kUciAnswer},
        {"  uci  ", kUciAnswer},
        {"uci\0"s, kUciAnswer},
        {"UCI", ""},
        {"uci x", ""},
        {"uci\t", ""},
        {"\tuci", ""},
        {"isready", "readyok\n"},
        {" isready ", "readyok\n"},
        {"ISREADY", ""},
        {"isready now", ""},
    });
}

TEST(RunCommandLoop, EveryLineStartingWithGoWaitsForTheBoard) {
    expectAnswers({
        {"go", "bestmove e2e4\n"},
        {"go wtime 300000 btime 300000 winc 0 binc 0", "bestmove e2e4\n"},
        {"  go infinite  ", "bestmove e2e4\n"},
        {"gox", "bestmove e2e4\n"},
        {"good", "bestmove e2e4\n"},
        {"go\t", "bestmove e2e4\n"},
        {"Go", ""},
        {"gO", ""},
        {"GO", ""},
        {"g", ""},
        {" g o", ""},
        {"ego", ""},
    });
}

TEST(RunCommandLoop, OtherCommandsAreIgnoredSilently) {
    expectAnswers({
        {"", ""},
        {"   ", ""},
        {"setoption name OwnBook value false", ""},
        {"position startpos moves e2e4 e7e5", ""},
        {"ucinewgame", ""},
        {"stop", ""},
        {"ponderhit", ""},
        {"debug on", ""},
        {"quit now", ""},
        {"QUIT", ""},
        {"quit\tnow", ""},
    });
}

TEST(RunCommandLoop, QuitEndsTheLoop) {
    for (const Text& quit : {Text("quit"), Text("  quit  "), Text("quit\0\0", 6)}) {
        const LoopRun run = runLoop({quit, "isready", "uci"});
        EXPECT_EQ(nameOf(run.end), "quit") << "[" << quit << "]";
        EXPECT_EQ(run.output, "") << "[" << quit << "]";
        EXPECT_EQ(run.reads, 1) << "[" << quit << "]";
        EXPECT_TRUE(run.sentToBoard.empty()) << "[" << quit << "]";
    }
}

TEST(RunCommandLoop, ConversationWithNamesConfigured) {
    StartupSettings settings;
    settings.engineName = "Board";
    settings.moduleName = "Level3";
    const LoopRun run = runLoop(
        {"uci", "setoption name OwnBook value true", "isready", "ucinewgame", "position startpos",
         "go wtime 1000", "isready", "position startpos moves e2e4 e7e5", "go", "quit"},
        "Sendinfo\r\n12. e2-e4 ab:cd\r\nReady\r\ne7-e5 abcde\r\n", settings);
    EXPECT_EQ(nameOf(run.end), "quit");
    EXPECT_EQ(run.output,
              "id name Board with Level3\n"
              "option name OwnBook type check default true\n"
              "uciok\n"
              "readyok\n"
              "bestmove e2e4\n"
              "readyok\n"
              "bestmove e7e5\n");
    EXPECT_EQ(run.linesLeft, 0u);
    EXPECT_TRUE(run.sentToBoard.empty());
}

// ---------------------------------------------------------------------------------------------
// runWithoutBoard: after a greeting the board did not answer

TEST(RunWithoutBoard, AnswersUntilQuitEndOfInputOrGo) {
    const Text message = "info string The board did not answer";
    struct Case {
        std::vector<Text> lines;
        bool lastLineHasLineEnd;
        Text output;
        int reads;
    };
    const std::vector<Case> cases = {
        {{"uci", " isready ", "quit", "isready"}, true, kUciAnswer + "readyok\n", 3},
        {{"uci"}, true, kUciAnswer, 2},
        {{"isready", "quit"}, false, "readyok\n", 2},
        {{"position startpos", "ucinewgame", "UCI", "quit x", "isready", "quit"},
         true,
         "readyok\n",
         6},
        {{"uci", "isready", "go wtime 1000", "isready"},
         true,
         kUciAnswer + "readyok\n" + message + "\n",
         3},
        {{"gofast"}, true, message + "\n", 1},
        {{}, true, "", 1},
    };
    for (const Case& c : cases) {
        WatchedConsoleInput input(c.lines, c.lastLineHasLineEnd);
        RecordingConsole console;
        runWithoutBoard(StartupSettings(), input, console, message);
        const Text what = c.lines.empty() ? Text("no lines") : c.lines[0] + " ...";
        EXPECT_EQ(console.output, c.output) << what;
        EXPECT_EQ(input.reads, c.reads) << what;
    }
}

// ---------------------------------------------------------------------------------------------
// The side to move, from "position" commands, names the colours of the board's variations

TEST(ReadPositionCommand, SideToMove) {
    constexpr SideToMove W = SideToMove::white;
    constexpr SideToMove B = SideToMove::black;
    constexpr SideToMove U = SideToMove::unknown;
    const Text fenWhite = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const Text fenBlack = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
    struct Case {
        Text command;
        SideToMove side;
    };
    const std::vector<Case> cases = {
        {"position startpos", W},
        {"position startpos moves", W},
        {"position startpos moves e2e4", B},
        {"position startpos moves e2e4 e7e5", W},
        {"position startpos moves e2e4 e7e5 g1f3", B},
        {"position  startpos\tmoves  e2e4 ", B},
        {"position fen " + fenWhite, W},
        {"position fen " + fenBlack, B},
        {"position fen " + fenBlack + " moves e7e5", W},
        {"position fen " + fenWhite + " moves e2e4 e7e5 g1f3", B},
        // A FEN of two fields is enough; one that does not name the side leaves it unknown.
        {"position fen 8/8/8/8/8/8/8/K6k b", B},
        {"position fen 8/8/8/8/8/8/8/K6k", U},
        {"position fen 8/8/8/8/8/8/8/K6k W - - 0 1", U},
        {"position fen 8/8/8/8/8/8/8/K6k moves b w", U},
        {"position", U},
        {"position moves e2e4", U},
        {"position Startpos", U},
        {"position kiwipete moves e2e4", U},
    };
    for (const Case& c : cases) {
        for (SideToMove before : {W, B, U}) {
            SideToMove side = before;
            EXPECT_TRUE(readPositionCommand(c.command, side)) << c.command;
            EXPECT_EQ(static_cast<int>(side), static_cast<int>(c.side)) << c.command;
        }
    }
    for (const char* other : {"", "positions startpos", "Position startpos", "go", "ucinewgame",
                              "isready position startpos"}) {
        SideToMove side = B;
        EXPECT_FALSE(readPositionCommand(other, side)) << other;
        EXPECT_EQ(static_cast<int>(side), static_cast<int>(B)) << other;
    }
}

// The last "position" before a "go" names the colour of the variation's first ply; before any,
// castling ends the variation; "pv=board" writes the board's own text.
TEST(RunCommandLoop, VariationsFollowTheLastPositionAndTheSetting) {
    const Text report = "Sendinfo 00:00:01 5     12  O-O Nb8-c6 O-O-O\r\n";
    const Text goBytes = report + kMove;
    struct Case {
        std::vector<Text> lines;
        PvNotation notation;
        Text infoLine;
    };
    const std::vector<Case> cases = {
        {{"go"}, PvNotation::uci, "info depth 5 score cp 12"},
        {{"position startpos", "go"},
         PvNotation::uci,
         "info depth 5 score cp 12 pv e1g1 b8c6 e1c1"},
        {{"position startpos moves e2e4", "go"},
         PvNotation::uci,
         "info depth 5 score cp 12 pv e8g8 b8c6 e8c8"},
        {{"position startpos moves e2e4", "ucinewgame", "isready", "go"},
         PvNotation::uci,
         "info depth 5 score cp 12 pv e8g8 b8c6 e8c8"},
        {{"position startpos", "position fen 8/8/8/8/8/8/8/K6k b - - 0 1 moves a1a2", "go"},
         PvNotation::uci,
         "info depth 5 score cp 12 pv e1g1 b8c6 e1c1"},
        {{"position startpos moves e2e4", "position", "go"},
         PvNotation::uci,
         "info depth 5 score cp 12"},
        {{"position startpos", "go"},
         PvNotation::board,
         "info depth 5 score cp 12 pv O-O Nb8-c6 O-O-O"},
        {{"go"}, PvNotation::board, "info depth 5 score cp 12 pv O-O Nb8-c6 O-O-O"},
    };
    for (const Case& c : cases) {
        StartupSettings settings;
        settings.pvNotation = c.notation;
        std::vector<Text> lines = c.lines;
        lines.push_back("quit");
        const LoopRun run = runLoop(lines, goBytes, settings);
        const Text what = c.lines[0] + " ... (" + std::to_string(c.lines.size()) + " lines)";
        EXPECT_EQ(run.output.rfind(c.infoLine + "\nbestmove e2e4\n"),
                  run.output.size() - c.infoLine.size() - 15)
            << what << "\n"
            << run.output;
        EXPECT_TRUE(run.sentToBoard.empty()) << what << ": the board hears nothing of positions";
    }
}

// While the board thinks the console is not read: a line that follows "go" is read only once
// the "bestmove" line has been written.
TEST(RunCommandLoop, LinesAfterGoWaitForTheBestmove) {
    ScriptedBoard board("Sendinfo\r\nReady\r\ne7-e5 abcde\r\n");
    WatchedConsoleInput input({"go", "isready", "quit"});
    RecordingConsole console;
    std::vector<Text> outputAtRead;
    std::vector<size_t> boardBytesLeftAtRead;
    input.beforeRead = [&](int) {
        outputAtRead.push_back(console.output);
        boardBytesLeftAtRead.push_back(board.unread().size());
    };
    EXPECT_EQ(runCommandLoop(StartupSettings(), board, input, console), LoopEnd::quit);
    EXPECT_EQ(outputAtRead, (std::vector<Text>{"", "bestmove e7e5\n", "bestmove e7e5\nreadyok\n"}));
    // Nothing of the board's 30 bytes was read before "go"; all of them before "isready".
    EXPECT_EQ(boardBytesLeftAtRead, (std::vector<size_t>{30, 0, 0}));
}

TEST(RunCommandLoop, QuitSentDuringGoEndsAfterTheBestmove) {
    const LoopRun run = runLoop({"go", "quit", "isready"}, kMove);
    EXPECT_EQ(nameOf(run.end), "quit");
    EXPECT_EQ(run.output, "bestmove e2e4\n");
    EXPECT_EQ(run.reads, 2);
}

// A game end or a mate seen during "go" ends the loop right after that "bestmove", without
// reading another line.
TEST(RunCommandLoop, GameOverEndsTheLoop) {
    for (const Text& bytes : {Text("1-0\r\n") + kMove, Text("New game\r\nReady\r\ne7-e5 abcde\r\n"),
                              Text("12. Qd1-h5++ ab:cd\r\n")}) {
        const LoopRun run = runLoop({"isready", "go", "isready", "uci"}, bytes);
        EXPECT_EQ(nameOf(run.end), "quit") << bytes;
        EXPECT_EQ(run.output.rfind("readyok\nbestmove ", 0), 0u) << run.output;
        EXPECT_EQ(run.output.find("readyok", 1), Text::npos) << run.output;
        EXPECT_EQ(run.reads, 2) << bytes;
        EXPECT_EQ(run.linesLeft, 2u) << bytes;
    }
}

TEST(RunCommandLoop, BoardLostDuringGoEndsTheLoop) {
    for (const Text& bytes : {Text(""), Text("Sendinfo\r\nReady\r\n"), Text("1-0\r\n")}) {
        const LoopRun run = runLoop({"go", "isready", "quit"}, bytes);
        EXPECT_EQ(nameOf(run.end), "boardLost") << bytes;
        EXPECT_EQ(run.output, "") << bytes;
        EXPECT_EQ(run.reads, 1) << bytes;
    }
}

TEST(RunCommandLoop, EndOfInputIsQuit) {
    {
        const LoopRun run = runLoop({});
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, "");
        EXPECT_LE(run.reads, 2);
    }
    {
        const LoopRun run = runLoop({"uci", "isready"});
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, kUciAnswer + "readyok\n");
        EXPECT_LE(run.reads, 4);
    }
    {
        const LoopRun run = runLoop({"go"}, kMove);
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, "bestmove e2e4\n");
    }
}

// Empty lines before the end of input are ordinary ignored lines.
TEST(RunCommandLoop, EmptyLinesAreNotTheEnd) {
    const LoopRun run = runLoop({"", "", "isready", "", "quit"});
    EXPECT_EQ(nameOf(run.end), "quit");
    EXPECT_EQ(run.output, "readyok\n");
    EXPECT_EQ(run.reads, 5);
}

// A last line without LF arrives together with the end of input; it is still handled.
TEST(RunCommandLoop, LastLineWithoutLineEnd) {
    {
        const LoopRun run = runLoop({"uci", "quit"}, "", StartupSettings(), false);
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, kUciAnswer);
        EXPECT_EQ(run.reads, 2);
    }
    {
        const LoopRun run = runLoop({"isready"}, "", StartupSettings(), false);
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, "readyok\n");
    }
    {
        const LoopRun run = runLoop({"go"}, kMove, StartupSettings(), false);
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, "bestmove e2e4\n");
    }
}

}  // namespace
}  // namespace zeph
