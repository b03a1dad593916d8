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

// Feeds scripted console lines and board bytes to the command loop and compares what comes out.
// runLoop builds fresh fakes, runs the loop to its end and returns a LoopRun with the results, so
// the tests share no state. Besides the output, the checks count console reads and board reads,
// which shows when the loop stops and that the board is read only for a "go". expectAnswers wraps
// this for tables of single commands, each followed by a "quit". This constant is the "uci" answer
// when no names are configured.
const Text kUciAnswer =
    "id name Zephrantile V1.1\r\n"
    "id author Quillbrand\r\n"
    "option name OwnBook type check default true\r\n"
    "uciok\r\n";

// A complete move line from the board; a "go" that reads it answers "bestmove e2e4".
const Text kMove = "12. e2-e4 ab:cd\r\n";

// ---------------------------------------------------------------------------------------------
// answerUci

TEST(AnswerUci, FourVariants) {
    struct UciCase {
        Text engineName;
        Text moduleName;
        Text output;
    };
    // Setting either name drops the "id author" line. A module name alone still gets " with " in
    // front of it, which is why "id name  with Tournament2" has two spaces.
    const std::vector<UciCase> cases = {
        {"", "", kUciAnswer},
        {"MyEngine", "",
         "id name MyEngine\r\noption name OwnBook type check default true\r\nuciok\r\n"},
        {"MyEngine", "Tournament2",
         "id name MyEngine with Tournament2\r\n"
         "option name OwnBook type check default true\r\nuciok\r\n"},
        {"", "Tournament2",
         "id name  with Tournament2\r\noption name OwnBook type check default true\r\nuciok\r\n"},
    };
    for (const UciCase& c : cases) {
        // Fresh settings for each case, so a name from the previous one cannot carry over.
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
    // Counts reads of the console, so a test can tell that the loop stopped without asking for
    // another line.
    int reads;
    size_t linesLeft;
    // Counts single-byte reads of the board; 0 means the command never turned to it.
    int boardReads;
    std::vector<Text> sentToBoard;
};

// With boardBytes left empty, a "go" finds the line lost at once, so tests that expect a move must
// pass one. Passing false for lastLineHasLineEnd makes the last line arrive together with the end
// of input.
LoopRun runLoop(const std::vector<Text>& lines, const Text& boardBytes = "",
                const StartupSettings& settings = StartupSettings(),
                bool lastLineHasLineEnd = true) {
    ScriptedBoard board(boardBytes);
    WatchedConsoleInput input(lines, lastLineHasLineEnd);
    RecordingConsole console;
    const LoopEnd end = runCommandLoop(settings, board, input, console);
    // The values are listed in the order of LoopRun's fields, so the two must change together.
    return {end, console.output, input.reads, input.remaining(), board.byteReads, board.written};
}

struct CommandCase {
    Text line;
    Text output;
};

void expectAnswers(const std::vector<CommandCase>& cases) {
    for (const CommandCase& c : cases) {
        // The move is there for every command, so a line wrongly taken for "go" shows up as a
        // "bestmove". The "isready" after "quit" is a tripwire: reading it would add "readyok" and
        // a third read.
        const LoopRun run = runLoop({c.line, "quit", "isready"}, kMove);
        EXPECT_EQ(nameOf(run.end), "quit") << "[" << c.line << "]";
        EXPECT_EQ(run.output, c.output) << "[" << c.line << "]";
        EXPECT_EQ(run.reads, 2) << "[" << c.line << "]: nothing is read after quit";
        EXPECT_TRUE(run.sentToBoard.empty()) << "[" << c.line << "]";
        // True when the expected output does not begin with "bestmove", as rfind with position 0
        // can only match at the start.
        if (c.output.rfind("bestmove", 0) != 0) {
            EXPECT_EQ(run.boardReads, 0) << "[" << c.line << "]: the board is read only for go";
        }
    }
}

TEST(RunCommandLoop, UciAndIsready) {
    // Outer spaces and a trailing NUL are dropped before comparing, but a tab is not, so "uci\t"
    // is ignored. The rest must match whole and in lower case.
    expectAnswers({
        {"uci", kUciAnswer},
        {"  uci  ", kUciAnswer},
        {"uci\0"s, kUciAnswer},
        {"UCI", ""},
        {"uci x", ""},
        {"uci\t", ""},
        {"\tuci", ""},
        {"isready", "readyok\r\n"},
        {" isready ", "readyok\r\n"},
        {"ISREADY", ""},
        {"isready now", ""},
    });
}

TEST(RunCommandLoop, EveryLineStartingWithGoWaitsForTheBoard) {
    // Only the first two letters count once leading spaces are gone, so "good" waits for the board
    // as "go" does, while " g o" does not.
    expectAnswers({
        {"go", "bestmove e2e4\r\n"},
        {"go wtime 300000 btime 300000 winc 0 binc 0", "bestmove e2e4\r\n"},
        {"  go infinite  ", "bestmove e2e4\r\n"},
        {"gox", "bestmove e2e4\r\n"},
        {"good", "bestmove e2e4\r\n"},
        {"go\t", "bestmove e2e4\r\n"},
        {"Go", ""},
        {"gO", ""},
        {"GO", ""},
        {"g", ""},
        {" g o", ""},
        {"ego", ""},
    });
}

TEST(RunCommandLoop, OtherCommandsAreIgnoredSilently) {
    // "quit now" and "quit\tnow" belong here because "quit" must be the whole line; the loop then
    // ends at the real "quit" that follows.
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
    // The explicit length 6 keeps the two NULs, which a plain C string would lose.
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
    // The first "go" reads up to its move line and no further. "Ready" and the e7-e5 line stay
    // queued for the second "go", which skips the one and answers with the other.
    const LoopRun run = runLoop(
        {"uci", "setoption name OwnBook value true", "isready", "ucinewgame", "position startpos",
         "go wtime 1000", "isready", "position startpos moves e2e4 e7e5", "go", "quit"},
        "Sendinfo\r\n12. e2-e4 ab:cd\r\nReady\r\ne7-e5 abcde\r\n", settings);
    EXPECT_EQ(nameOf(run.end), "quit");
    EXPECT_EQ(run.output,
              "id name Board with Level3\r\n"
              "option name OwnBook type check default true\r\n"
              "uciok\r\n"
              "readyok\r\n"
              "bestmove e2e4\r\n"
              "readyok\r\n"
              "bestmove e7e5\r\n");
    // All ten lines were consumed, the final "quit" included.
    EXPECT_EQ(run.linesLeft, 0u);
    EXPECT_TRUE(run.sentToBoard.empty());
}

// While the board thinks the console is not read: a line that follows "go" is read only once
// the "bestmove" line has been written.
TEST(RunCommandLoop, LinesAfterGoWaitForTheBestmove) {
    ScriptedBoard board("Sendinfo\r\nReady\r\ne7-e5 abcde\r\n");
    WatchedConsoleInput input({"go", "isready", "quit"});
    RecordingConsole console;
    std::vector<Text> outputAtRead;
    std::vector<size_t> boardBytesLeftAtRead;
    // Runs before each console read and captures by reference, so every snapshot shows the state
    // left by the previous command.
    input.beforeRead = [&](int) {
        outputAtRead.push_back(console.output);
        boardBytesLeftAtRead.push_back(board.unread().size());
    };
    EXPECT_EQ(runCommandLoop(StartupSettings(), board, input, console), LoopEnd::quit);
    EXPECT_EQ(outputAtRead,
              (std::vector<Text>{"", "bestmove e7e5\r\n", "bestmove e7e5\r\nreadyok\r\n"}));
    // Nothing of the board's 30 bytes was read before "go"; all of them before "isready".
    EXPECT_EQ(boardBytesLeftAtRead, (std::vector<size_t>{30, 0, 0}));
}

TEST(RunCommandLoop, QuitSentDuringGoEndsAfterTheBestmove) {
    // The "quit" is already waiting in the input while the board is being read, and must not cut
    // the move short.
    const LoopRun run = runLoop({"go", "quit", "isready"}, kMove);
    EXPECT_EQ(nameOf(run.end), "quit");
    EXPECT_EQ(run.output, "bestmove e2e4\r\n");
    EXPECT_EQ(run.reads, 2);
}

// A game end or a mate seen during "go" ends the loop right after that "bestmove", without
// reading another line.
TEST(RunCommandLoop, GameOverEndsTheLoop) {
    // The three scripts signal the end in different places: a result before the move, a new game
    // before the move, and a mark on the move itself.
    for (const Text& bytes : {Text("1-0\r\n") + kMove, Text("New game\r\nReady\r\ne7-e5 abcde\r\n"),
                              Text("12. Qd1-h5++ ab:cd\r\n")}) {
        const LoopRun run = runLoop({"isready", "go", "isready", "uci"}, bytes);
        EXPECT_EQ(nameOf(run.end), "quit") << bytes;
        EXPECT_EQ(run.output.rfind("readyok\r\nbestmove ", 0), 0u) << run.output;
        // The search starts at 1 to pass over the first "readyok" at position 0; a second one
        // would mean the loop went on.
        EXPECT_EQ(run.output.find("readyok", 1), Text::npos) << run.output;
        EXPECT_EQ(run.reads, 2) << bytes;
        // Of the four lines, "isready" and "go" were read, and the two after them remain.
        EXPECT_EQ(run.linesLeft, 2u) << bytes;
    }
}

TEST(RunCommandLoop, BoardLostDuringGoEndsTheLoop) {
    // None of these scripts holds a move. Even "1-0" ends in boardLost, because the line goes
    // before a move arrives, and no "bestmove" is made up for it.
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
        // An upper bound rather than an exact count, as the end may take a second read to notice.
        // The 4 below is the same allowance on top of two lines.
        EXPECT_LE(run.reads, 2);
    }
    {
        const LoopRun run = runLoop({"uci", "isready"});
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, kUciAnswer + "readyok\r\n");
        EXPECT_LE(run.reads, 4);
    }
    {
        // The end of input right behind "go" does not cancel it; the move is awaited and written
        // first.
        const LoopRun run = runLoop({"go"}, kMove);
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, "bestmove e2e4\r\n");
    }
}

// Empty lines before the end of input are ordinary ignored lines.
TEST(RunCommandLoop, EmptyLinesAreNotTheEnd) {
    // If an empty line were taken for the end, "isready" would go unanswered and the count would
    // stay below 5.
    const LoopRun run = runLoop({"", "", "isready", "", "quit"});
    EXPECT_EQ(nameOf(run.end), "quit");
    EXPECT_EQ(run.output, "readyok\r\n");
    EXPECT_EQ(run.reads, 5);
}

// A last line without LF arrives together with the end of input; it is still handled.
TEST(RunCommandLoop, LastLineWithoutLineEnd) {
    {
        // The unterminated "quit" is recognised on the second read, so no third one is needed.
        const LoopRun run = runLoop({"uci", "quit"}, "", StartupSettings(), false);
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, kUciAnswer);
        EXPECT_EQ(run.reads, 2);
    }
    {
        const LoopRun run = runLoop({"isready"}, "", StartupSettings(), false);
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, "readyok\r\n");
    }
    {
        // A "go" without its line end still waits for the board before the end of input takes
        // effect.
        const LoopRun run = runLoop({"go"}, kMove, StartupSettings(), false);
        EXPECT_EQ(nameOf(run.end), "quit");
        EXPECT_EQ(run.output, "bestmove e2e4\r\n");
    }
}

}  // namespace
}  // namespace zeph
