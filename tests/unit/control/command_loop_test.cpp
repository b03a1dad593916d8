// SPDX-License-Identifier: GPL-3.0-or-later
// The UCI command loop and the "uci" answer, with a scripted console and a scripted board.
#include "control/command_loop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chess/position.hpp"
#include "fakes.hpp"
#include "relay/search_info.hpp"

namespace zeph {

namespace {

using namespace std::string_literals;
using test::RecordingConsole;
using test::ScriptedSessions;
using test::WatchedConsoleInput;

// The option lines of the default settings, after OwnBook.
const Text kOptionLines =
    "option name Port type string default COM1:\n"
    "option name Baud type combo default 1200 var 300 var 600 var 1200 var 2400 var 4800 var 9600 "
    "var 19200 var 38400 var 57600 var 115200\n"
    "option name Log File type string default <empty>\n"
    "option name Variation Notation type combo default uci var uci var board\n";

const Text kUciAnswer =
    "id name Zephrantile V1.1\n"
    "id author Quillbrand\n"
    "option name OwnBook type check default true\n" +
    kOptionLines + "uciok\n";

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
        {"MyEngine", "",
         "id name MyEngine\noption name OwnBook type check default true\n" + kOptionLines +
             "uciok\n"},
        {"MyEngine", "Tournament2",
         "id name MyEngine with Tournament2\n"
         "option name OwnBook type check default true\n" +
             kOptionLines + "uciok\n"},
        {"", "Tournament2",
         "id name  with Tournament2\noption name OwnBook type check default true\n" + kOptionLines +
             "uciok\n"},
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

const std::vector<Text> kClosed = {"CLOSE"};

// A clock on which every byte the boards have sent takes 10 ms: the time of an "info" line is
// then 10 ms for each byte read since its "go" was read.
void followBoardBytes(test::ManualClock& clock, ScriptedSessions& sessions, size_t boards = 1) {
    clock.follow = [&sessions, boards] {
        int64_t bytes = 0;
        for (size_t i = 0; i < boards; ++i) {
            bytes += sessions.board(i).byteReads;
        }
        return 10 * bytes;
    };
}

// One board session (greeted, no identification line) whose board sends `boardBytes`.
struct LoopRun {
    LoopEnd end;
    Text output;
    int reads;
    size_t linesLeft;
    int boardReads;
    std::vector<Text> sentToBoard;
    int opens;
    int closes;
};

LoopRun runLoop(const std::vector<Text>& lines, const Text& boardBytes = "",
                const StartupSettings& settings = StartupSettings(),
                bool lastLineHasLineEnd = true) {
    ScriptedSessions sessions({{SessionStart::greeted, boardBytes, ""}});
    WatchedConsoleInput input(lines, lastLineHasLineEnd);
    RecordingConsole console;
    test::ManualClock clock;
    followBoardBytes(clock, sessions);
    const LoopEnd end = runCommandLoop(settings, sessions, input, console, clock);
    return {end,
            console.output,
            input.reads,
            input.remaining(),
            sessions.board(0).byteReads,
            sessions.board(0).written,
            sessions.opens,
            sessions.closes};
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
        EXPECT_EQ(run.sentToBoard, kClosed) << "[" << c.line << "]";
        EXPECT_EQ(run.opens, 1) << "[" << c.line << "]";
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
        EXPECT_EQ(run.sentToBoard, kClosed) << "[" << quit << "]";
        EXPECT_EQ(run.closes, 1) << "[" << quit << "]";
    }
}

TEST(RunCommandLoop, ConversationWithNamesConfigured) {
    StartupSettings settings;
    settings.engineName = "Board";
    settings.moduleName = "Level3";
    const LoopRun run = runLoop(
        {"uci", "setoption name OwnBook value true", "isready", "ucinewgame", "position startpos",
         "go wtime 1000", "isready", "position startpos moves e2e4", "go", "quit"},
        "Sendinfo\r\n1. e2-e4 ab:cd\r\nReady\r\ne7-e5 abcde\r\n", settings);
    EXPECT_EQ(nameOf(run.end), "quit");
    EXPECT_EQ(run.output,
              "id name Board with Level3\n"
              "option name OwnBook type check default true\n" +
                  kOptionLines +
                  "uciok\n"
                  "readyok\n"
                  "bestmove e2e4\n"
                  "readyok\n"
                  "bestmove e7e5\n");
    EXPECT_EQ(run.linesLeft, 0u);
    EXPECT_EQ(run.sentToBoard, kClosed);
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

// The last "position" before a "go" names the colour of the variation's first ply, and, read by
// the chess model, the position it starts from: castling squares and colours come from it, and
// the variation stops before a move that is not legal there. Before any "position", castling
// ends the variation; "pv=board" writes the board's own text.
TEST(RunCommandLoop, VariationsFollowTheLastPositionAndTheSetting) {
    const Text report = "Sendinfo 00:00:01 5     12  O-O O-O-O Ra1-b1\r\n";
    // The report's 46 bytes were read since the go.
    const Text time = " time 460 nodes 1";
    const Text castles = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R";
    const Text whiteToMove = "position fen " + castles + " w KQkq - 0 1";
    const Text blackToMove = "position fen " + castles + " b KQkq - 0 1";
    // The board's move is of the side to move, so that it answers the "go", and legal.
    const Text white = "1. a2-a3 ab:cd\r\n";
    const Text black = "a7-a6 ab:cd\r\n";
    struct Case {
        std::vector<Text> lines;
        PvNotation notation;
        Text moveLine;
        Text infoLine;
        Text notice;  // the "info string" about the GUI's position, when it cannot be read
    };
    const std::vector<Case> cases = {
        {{"go"}, PvNotation::uci, white, "info depth 5 score cp 12" + time, ""},
        {{whiteToMove, "go"},
         PvNotation::uci,
         white,
         "info depth 5 score cp 12" + time + " pv e1g1 e8c8 a1b1",
         ""},
        {{blackToMove, "go"},
         PvNotation::uci,
         black,
         "info depth 5 score cp 12" + time + " pv e8g8 e1c1",
         ""},
        {{whiteToMove + " moves h2h3", "go"},
         PvNotation::uci,
         black,
         "info depth 5 score cp 12" + time + " pv e8g8 e1c1",
         ""},
        {{whiteToMove + " moves h2h3", "ucinewgame", "isready", "go"},
         PvNotation::uci,
         black,
         "info depth 5 score cp 12" + time + " pv e8g8 e1c1",
         ""},
        {{blackToMove, "position fen r3k2r/ppppppp1/7p/8/8/7P/PPPPPPP1/R3K2R w KQkq - 0 2", "go"},
         PvNotation::uci,
         "2. a2-a3 ab:cd\r\n",
         "info depth 5 score cp 12" + time + " pv e1g1 e8c8 a1b1",
         ""},
        // Without a readable position the colours are unknown again: castling ends the
        // variation, as before any "position".
        {{whiteToMove + " moves h2h3", "position", "go"},
         PvNotation::uci,
         white,
         "info depth 5 score cp 12" + time,
         "info string The GUI's position cannot be followed: "},
        {{whiteToMove, "go"},
         PvNotation::board,
         white,
         "info depth 5 score cp 12 pv O-O O-O-O Ra1-b1",
         ""},
        {{"go"}, PvNotation::board, black, "info depth 5 score cp 12 pv O-O O-O-O Ra1-b1", ""},
    };
    for (const Case& c : cases) {
        StartupSettings settings;
        settings.pvNotation = c.notation;
        std::vector<Text> lines = c.lines;
        lines.push_back("quit");
        const LoopRun run = runLoop(lines, report + c.moveLine, settings);
        const Text what = c.lines[0] + " ... (" + std::to_string(c.lines.size()) + " lines)";
        const Text end =
            c.infoLine + "\nbestmove " + (c.moveLine == black ? "a7a6" : "a2a3") + "\n";
        EXPECT_TRUE(run.output.ends_with(end)) << what << "\n" << run.output;
        const size_t notice = run.output.find("info string");
        if (c.notice.empty()) {
            EXPECT_EQ(notice, Text::npos) << what << "\n" << run.output;
        } else {
            EXPECT_EQ(run.output.substr(0, c.notice.size()), c.notice) << what;
            EXPECT_EQ(run.output.find("info string", notice + 1), Text::npos) << run.output;
        }
        EXPECT_EQ(run.sentToBoard, kClosed) << what << ": the board hears nothing of positions";
    }
}

// A console that has nothing to show while the board thinks (nothing has come) is read for its
// next line only once the "bestmove" line has been written. (Lines that come during the think:
// see the ListeningDuringGo tests.)
TEST(RunCommandLoop, LinesAfterGoWaitForTheBestmove) {
    ScriptedSessions sessions(
        {{SessionStart::greeted, "Sendinfo\r\nReady\r\ne7-e5 abcde\r\n", ""}});
    WatchedConsoleInput input({"go", "isready", "quit"});
    RecordingConsole console;
    std::vector<Text> outputAtRead;
    std::vector<size_t> boardBytesLeftAtRead;
    input.beforeRead = [&](int) {
        outputAtRead.push_back(console.output);
        boardBytesLeftAtRead.push_back(sessions.board(0).unread().size());
    };
    EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console), LoopEnd::quit);
    EXPECT_EQ(outputAtRead, (std::vector<Text>{"", "bestmove e7e5\n", "bestmove e7e5\nreadyok\n"}));
    // Nothing of the board's 30 bytes was read before "go"; all of them before "isready".
    EXPECT_EQ(boardBytesLeftAtRead, (std::vector<size_t>{30, 0, 0}));
}

// A Black move written with its number and three dots answers the GUI's go for Black; written
// with one dot it is White's, and is kept for White's next go.
TEST(RunCommandLoop, ThreeDotsMarkBlacksMove) {
    const std::vector<Text> lines = {"position startpos moves e2e4", "go", "quit"};
    EXPECT_EQ(runLoop(lines, "1... e7-e5 00:01\r\n").output, "bestmove e7e5\n");
    EXPECT_EQ(runLoop(lines, "1. ... Nb8-c6 00:01\r\n").output, "bestmove b8c6\n");
    const Text asWhites = runLoop(lines, "1. e7-e5 00:01\r\n").output;
    EXPECT_NE(asWhites.find("a move for White"), Text::npos) << asWhites;
    EXPECT_NE(asWhites.find("bestmove 0000\n"), Text::npos) << asWhites;
}

TEST(RunCommandLoop, QuitSentDuringGoEndsAfterTheBestmove) {
    const LoopRun run = runLoop({"go", "quit", "isready"}, kMove);
    EXPECT_EQ(nameOf(run.end), "quit");
    EXPECT_EQ(run.output, "bestmove e2e4\n");
    EXPECT_EQ(run.reads, 2);
}

// A line lost during a "go" is said once and waited for: the port is tried again every second
// (nothing more is said while it cannot be opened) until the board is back, whose next move,
// after its identification and the line that says it is back, answers the waiting "go".
TEST(RunCommandLoop, BoardLostDuringGoIsWaitedFor) {
    const Text lost = boardLostLine(StartupSettings());
    const Text back = boardBackLine(StartupSettings());
    for (const Text& bytes : {Text(""), Text("Sendinfo\r\nReady\r\n"), Text("1-0\r\n")}) {
        using Game = ScriptedSessions::Game;
        ScriptedSessions sessions({{SessionStart::greeted, bytes, ""},
                                   Game{SessionStart::cannotOpen, "", ""},
                                   Game{SessionStart::cannotOpen, "", ""},
                                   Game{SessionStart::greeted, kMove, "Board", true}});
        WatchedConsoleInput input({"go", "isready", "quit"});
        RecordingConsole console;
        EXPECT_EQ(nameOf(runCommandLoop(StartupSettings(), sessions, input, console)), "quit");
        EXPECT_EQ(console.lines(),
                  (std::vector<Text>{lost, "info string Board", back, "bestmove e2e4", "readyok"}))
            << bytes;
        EXPECT_EQ(sessions.idleWaits, (std::vector<int32_t>{1000, 1000})) << bytes;
        EXPECT_TRUE(sessions.board(0).written.empty()) << bytes << ": nothing sent on a lost line";
        EXPECT_EQ(sessions.board(3).written, kClosed) << bytes;
        EXPECT_EQ(sessions.openNow(), 0) << bytes;
    }
}

// ---------------------------------------------------------------------------------------------
// Board sessions: a game's end closes the board's session, not the program

const Text kSecondGame = "Sendinfo 00:00:01 5     12  e7-e5 Ng1-f3\r\ne7-e5 ab:cd\r\n";

// A game end or a mate seen during "go" ends the session right after that "bestmove": CLOSE,
// the port closed before the next command is read. The loop goes on answering; the next "go"
// opens a new session (its identification first) and waits for that board's move, its
// variation named from the last "position", which outlasts the session.
TEST(BoardSessions, GameOverClosesTheSessionAndTheNextGoOpensAnother) {
    for (const Text& bytes : {Text("1-0\r\n") + kMove, Text("New game\r\nReady\r\ne7-e5 abcde\r\n"),
                              Text("12. Qd1-h5++ ab:cd\r\n"), Text("Game over 0-1\r\n")}) {
        // The last one sends no move: its quiet line gives "bestmove 0000".
        ScriptedSessions sessions({{SessionStart::greeted, bytes, "Board 1", true},
                                   {SessionStart::greeted, kSecondGame, "Board 2"}});
        // No side to move for the first game: its moves are of either colour.
        WatchedConsoleInput input({"ucinewgame", "go", "isready", "uci",
                                   "position startpos moves e2e4", "go", "isready", "quit"});
        RecordingConsole console;
        std::vector<int> openAtRead;
        input.beforeRead = [&](int) { openAtRead.push_back(sessions.openNow()); };
        test::ManualClock clock;
        followBoardBytes(clock, sessions, 2);
        EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console, clock), LoopEnd::quit)
            << bytes;

        const std::vector<Text> lines = console.lines();
        ASSERT_EQ(lines.size(), 15u) << console.output;
        EXPECT_EQ(lines[0], "info string Board 1");
        EXPECT_EQ(lines[1].rfind("bestmove ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2], "readyok");
        EXPECT_EQ(lines[10], "uciok");
        EXPECT_EQ(lines[11], "info string Board 2");
        // Black to move; the time counts the 42 bytes of the report since the second go.
        EXPECT_EQ(lines[12], "info depth 5 score cp 12 time 420 nodes 1 pv e7e5 g1f3");
        EXPECT_EQ(lines[13], "bestmove e7e5");
        EXPECT_EQ(lines[14], "readyok");

        EXPECT_EQ(sessions.board(0).written, kClosed) << bytes;
        EXPECT_EQ(sessions.board(1).written, kClosed) << bytes;
        EXPECT_EQ(sessions.events, (std::vector<Text>{"open", "close", "open", "close"}));
        // Reads 1-2 with the first session, 3-6 with none (the port free), 7-8 the second.
        EXPECT_EQ(openAtRead, (std::vector<int>{1, 1, 0, 0, 0, 0, 1, 1})) << bytes;
    }
}

// Opens the sessions of `inner`, each greeting taking `greetingMs` on `clock`, as the greeting's
// pause and the board's replies do.
class TimedGreetings final : public BoardSessionOpener {
  public:
    TimedGreetings(BoardSessionOpener& inner, test::ManualClock& clock, int64_t greetingMs)
        : inner_(inner), clock_(clock), greetingMs_(greetingMs) {}
    SessionOpening openSession(const StartupSettings& settings, ConsoleOutput& output,
                               WaitListener* listener) override {
        clock_.now += greetingMs_;
        return inner_.openSession(settings, output, listener);
    }
    WakeWait waitWithoutBoard(int32_t milliseconds, WaitListener& listener,
                              WaitListener::Answer& answer) override {
        clock_.now += milliseconds;
        return inner_.waitWithoutBoard(milliseconds, listener, answer);
    }

  private:
    BoardSessionOpener& inner_;
    test::ManualClock& clock_;
    int64_t greetingMs_;
};

// The "time" of an "info depth" line; -1 when the line is none or has no time.
int64_t reportTime(const Text& line) {
    const size_t at = line.find(" time ");
    if (!line.starts_with("info depth ") || at == Text::npos) {
        return -1;
    }
    return std::stoll(line.substr(at + 6));
}

// A report's time counts from the moment its "go" line was read: not from before that read
// (the GUI may send the line minutes later), and for a "go" that greets the board anew after a
// game's end, the greeting counts too: the GUI has been waiting since its "go".
TEST(BoardSessions, ReportTimesCountFromTheReadOfTheGoLine) {
    const Text first = "Sendinfo 00:00:01 3     20  e2-e4\r\n";
    const Text second = "Sendinfo 00:00:02 5     12  e7-e5 Ng1-f3\r\n";
    const Text third = "Sendinfo 00:00:03 7    -15  Nb8-c6 Bf1-b5 a7-a6\r\n";
    ScriptedSessions sessions(
        {{SessionStart::greeted, first + "1-0\r\n" + kMove, ""},
         {SessionStart::greeted, second + "e7-e5 ab:cd\r\n" + third + "Nb8-c6 ab:cd\r\n", ""}});
    test::ManualClock clock;
    // Time passes while the GUI's lines are awaited and while the board is greeted (`now`),
    // and 10 ms with every byte the boards send.
    clock.follow = [&clock, &sessions] {
        return clock.now + 10 * (sessions.board(0).byteReads + sessions.board(1).byteReads);
    };
    TimedGreetings greetings(sessions, clock, 3000);
    WatchedConsoleInput input({"uci", "go", "isready", "go wtime 60000", "go", "quit"});
    input.beforeRead = [&clock](int) { clock.now += 60000; };
    RecordingConsole console;
    EXPECT_EQ(runCommandLoop(StartupSettings(), greetings, input, console, clock), LoopEnd::quit);
    EXPECT_EQ(sessions.events, (std::vector<Text>{"open", "close", "open", "close"}));

    std::vector<int64_t> times;
    for (const Text& line : console.lines()) {
        if (line.starts_with("info depth ")) {
            times.push_back(reportTime(line));
        }
    }
    auto bytesMs = [](const Text& report) { return 10 * static_cast<int64_t>(report.size()); };
    // The second "go" opened the second session: its report comes after the greeting.
    EXPECT_EQ(times, (std::vector<int64_t>{bytesMs(first), 3000 + bytesMs(second), bytesMs(third)}))
        << console.output;
}

TEST(BoardSessions, AfterAGameEndQuitOrTheEndOfInputEndsWithoutAnotherSession) {
    const Text gameOver = "1-0\r\n" + kMove;
    struct Case {
        std::vector<Text> lines;
        bool lastLineHasLineEnd;
        Text output;
    };
    const std::vector<Case> cases = {
        {{"go", "quit", "go"}, true, "bestmove e2e4\n"},
        {{"go", "isready"}, true, "bestmove e2e4\nreadyok\n"},
        {{"go", "isready"}, false, "bestmove e2e4\nreadyok\n"},
        {{"go", "position startpos", "quit"}, false, "bestmove e2e4\n"},
        {{"go"}, true, "bestmove e2e4\n"},
    };
    for (const Case& c : cases) {
        ScriptedSessions sessions(
            {{SessionStart::greeted, gameOver, ""}, {SessionStart::greeted, kSecondGame, ""}});
        WatchedConsoleInput input(c.lines, c.lastLineHasLineEnd);
        RecordingConsole console;
        EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console), LoopEnd::quit)
            << c.lines.back();
        EXPECT_EQ(console.output, c.output) << c.lines.back();
        EXPECT_EQ(sessions.events, (std::vector<Text>{"open", "close"})) << c.lines.back();
        EXPECT_EQ(sessions.board(0).written, kClosed) << c.lines.back();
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

// ---------------------------------------------------------------------------------------------
// Listening during a "go": the GUI's lines that come while the board thinks

// A board that thinks: three search reports of 41 bytes, each one deeper with another
// variation (a variation that repeats the last one is not relayed), then its move.
const char* const kReplies[] = {"e7-e5", "e7-e6", "c7-c5"};
Text report(int depth) {
    return "Sendinfo 00:00:01 " + std::to_string(depth) + "     12  e2-e4 " +
           kReplies[(depth - 5) % 3] + "\r\n";
}
// The "info" line for a report, `timeMs` after its go was read, as the relay writes it (its own
// tests say what that is) in the GUI's position that `positionArgs` (the words after "position")
// sets; `otherSide` when the "go" asks for the move of the side the board does not play.
Text relayed(const Text& reportLine, int64_t timeMs = 0, const char* positionArgs = "startpos",
             bool otherSide = false) {
    test::ManualClock clock;
    clock.now = timeMs;
    RecordingConsole console;
    const chess::GameSetup game = chess::readGameSetup(positionArgs);
    PvView view;
    view.position = game.current ? &*game.current : nullptr;
    view.otherSidesSearch = otherSide;
    SearchInfoRelay(view, SearchClock{&clock, 0})
        .relaySearchInfo(reportLine.substr(0, reportLine.find('\r')), console);
    return console.lines().empty() ? Text("(nothing)") : console.lines()[0];
}
Text infoLine(int depth, int64_t timeMs = 0, const char* positionArgs = "startpos",
              bool otherSide = false) {
    return relayed(report(depth), timeMs, positionArgs, otherSide);
}
// The reports during the GUI's White "go" after 1.e4 e5: their variations, which begin with
// White's e2-e4, are not legal there.
Text afterE5(int depth, int64_t timeMs = 0) {
    return infoLine(depth, timeMs, "startpos moves e2e4 e7e5");
}
// The reports during a "go" for Black's move, which the board playing White does not answer.
Text forBlack(int depth, int64_t timeMs = 0) {
    return infoLine(depth, timeMs, "startpos moves e2e4", true);
}
const Text kFirstMove = "1. e2-e4 ab:cd\r\n";
const Text kSecondMove = "2. Ng1-f3 ab:cd\r\n";
const Text kThinkingWhite = report(5) + report(6) + report(7) + kFirstMove;
// A number of board bytes that no test reaches: a line that comes then comes only when read.
constexpr int64_t kLater = 100000;
// What each further session adds to the progress of `listen`.
constexpr int64_t kPerSession = 1000;

struct Listened {
    LoopEnd end;
    std::vector<Text> lines;
    Text unread;                    // the first board's bytes never read
    std::vector<Text> sentToBoard;  // to the first board
    int reads;
    size_t linesLeft;    // the GUI's lines never read
    int boardByteReads;  // the first board's bytes read by the reports' reader
    int opens;
    int closes;
    std::vector<int64_t> waitedMs;  // the milliseconds each board was waited on
};

// Runs the loop over `games` (at most four), the GUI's `lines` coming as `arrivals` says: entry
// i is the progress from which on line i has come (the entry after the last line: the end of
// the input), the progress being the board's bytes read over all boards, plus kPerSession for
// every session opened after the first. Lines past the table come with the last one in it. A
// blocking read takes the next line whether it has come or not.
Listened listen(std::vector<ScriptedSessions::Game> games, const std::vector<Text>& lines,
                const std::vector<int64_t>& arrivals, bool lastLineHasLineEnd = true,
                bool clockFollowsBytes = false) {
    while (games.size() < 4) {
        games.push_back({SessionStart::cannotOpen, "", ""});
    }
    ScriptedSessions sessions(std::move(games));
    WatchedConsoleInput input(lines, lastLineHasLineEnd);
    RecordingConsole console;
    auto progress = [&sessions] {
        int64_t bytes = 0;
        for (size_t i = 0; i < 4; ++i) {
            bytes += sessions.board(i).byteReads;
        }
        return bytes + kPerSession * std::max(0, sessions.opens - 1);
    };
    input.arrived = [&] {
        size_t come = 0;
        while (come < arrivals.size() && arrivals[come] <= progress()) {
            ++come;
        }
        return come < arrivals.size() ? come : lines.size() + 1;
    };
    for (size_t i = 0; i < 4; ++i) {
        sessions.board(i).wakeReady = [&input](const WakeHandles& wake) {
            EXPECT_EQ(wake, WakeHandles{WatchedConsoleInput::kHandle});
            return input.lineReady();
        };
    }
    sessions.idleWakeReady = [&input] { return input.lineReady(); };
    test::ManualClock clock;
    if (clockFollowsBytes) {
        followBoardBytes(clock, sessions, 4);
    }
    const LoopEnd end = runCommandLoop(StartupSettings(), sessions, input, console, clock);
    return {end,
            console.lines(),
            sessions.board(0).unread(),
            sessions.board(0).written,
            input.reads,
            input.remaining(),
            sessions.board(0).byteReads,
            sessions.opens,
            sessions.closes,
            {sessions.board(0).waitedMilliseconds, sessions.board(1).waitedMilliseconds,
             sessions.board(2).waitedMilliseconds, sessions.board(3).waitedMilliseconds}};
}

TEST(ListeningDuringGo, QuestionsAnsweredAtOnceOtherLinesAfterTheBestmoveInOrder) {
    std::vector<Text> uciAnswer;
    {
        RecordingConsole answer;
        answerUci(StartupSettings(), answer);
        uciAnswer = answer.lines();
    }
    struct Case {
        const char* name;
        std::vector<Text> lines;
        std::vector<int64_t> arrivals;
        std::vector<Text> output;
    };
    std::vector<Case> cases = {
        {"isready during the think",
         {"position startpos", "go", "isready", "quit"},
         {0, 0, 50, kLater},
         {infoLine(5), "readyok", infoLine(6), infoLine(7), "bestmove e2e4"}},
        {"uci during the think", {"go", "uci", "quit"}, {0, 90, kLater}, {}},
        // The second position and go wait for the first go's bestmove; the question after them
        // is answered at once all the same.
        {"a position, a go and isready during the think",
         {"position startpos", "go", "position startpos moves e2e4 e7e5", "go", "isready", "quit"},
         {0, 0, 10, 10, 10, kLater},
         {"readyok", infoLine(5), infoLine(6), infoLine(7), "bestmove e2e4", afterE5(5),
          "bestmove g1f3"}},
        // "stop" cannot stop the board: its move answers.
        {"stop on the board's own go",
         {"position startpos", "go", "stop", "isready", "quit"},
         {0, 0, 10, 50, kLater},
         {infoLine(5), "readyok", infoLine(6), infoLine(7), "bestmove e2e4"}},
    };
    cases[1].output = {infoLine(5), infoLine(6), infoLine(7)};
    cases[1].output.insert(cases[1].output.end() - 1, uciAnswer.begin(), uciAnswer.end());
    cases[1].output.push_back("bestmove e2e4");
    for (const Case& c : cases) {
        const Listened run =
            listen({{SessionStart::greeted, kThinkingWhite + report(5) + kSecondMove, ""}}, c.lines,
                   c.arrivals);
        EXPECT_EQ(nameOf(run.end), "quit") << c.name;
        EXPECT_EQ(run.lines, c.output) << c.name;
        EXPECT_EQ(run.sentToBoard, kClosed) << c.name;
        EXPECT_EQ(run.opens, 1) << c.name;
    }
}

// "quit" and the end of input during the think end it at once: CLOSE, the port closed, the
// rest of the board's think never read, no bestmove.
TEST(ListeningDuringGo, QuitAndTheEndOfInputEndAtOnce) {
    struct Case {
        const char* name;
        std::vector<Text> lines;
        std::vector<int64_t> arrivals;
        bool lastLineHasLineEnd;
    };
    const std::vector<Case> cases = {
        {"quit", {"go", "quit", "isready"}, {0, 50}, true},
        {"quit after a queued go",
         {"go", "position startpos", "go", "quit"},
         {0, 10, 10, 50},
         true},
        {"the end of input", {"go"}, {0, 50}, true},
        {"a last line without its end", {"go", "quit"}, {0, 50}, false},
    };
    for (const Case& c : cases) {
        const Listened run = listen({{SessionStart::greeted, kThinkingWhite, ""}}, c.lines,
                                    c.arrivals, c.lastLineHasLineEnd);
        EXPECT_EQ(nameOf(run.end), "quit") << c.name;
        EXPECT_EQ(run.lines, (std::vector<Text>{infoLine(5)})) << c.name << ": no bestmove";
        EXPECT_EQ(run.sentToBoard, kClosed) << c.name;
        EXPECT_EQ(run.closes, 1) << c.name;
        // Cut short as soon as the line came: the report then begun was never read through;
        // the close drained the rest.
        EXPECT_EQ(run.boardByteReads, 50) << c.name;
        EXPECT_EQ(run.unread, "") << c.name;
        EXPECT_EQ(run.linesLeft, c.name == Text("quit") ? 1u : 0u) << c.name;
    }
}

// The board plays White; the GUI asks for Black's move (an analysis pane on the human's turn)
// and stops it. The board will not answer that "go": "stop" gets the null move at once, also in
// the middle of one of the board's reports (the report begun is read on at the next "go", and
// relayed there, nothing of it lost), and the board's next move, read at the next "go", answers
// White's.
TEST(ListeningDuringGo, StopOnAGoTheBoardWillNotAnswerGetsTheNullMoveAtOnce) {
    const Text bytes = kFirstMove + report(5) + report(6) + report(7) + kSecondMove;
    const int64_t afterFirstMove = static_cast<int64_t>(kFirstMove.size());
    const int64_t reportSize = static_cast<int64_t>(report(5).size());
    for (const int64_t stopAfter :
         {afterFirstMove, afterFirstMove + 10, afterFirstMove + reportSize,
          afterFirstMove + 2 * reportSize + 1}) {
        const Listened run =
            listen({{SessionStart::greeted, bytes, ""}},
                   {"position startpos", "go", "position startpos moves e2e4", "go infinite",
                    "stop", "position startpos moves e2e4 e7e5", "go", "quit"},
                   {0, 0, afterFirstMove, afterFirstMove, stopAfter, stopAfter, stopAfter, kLater});
        EXPECT_EQ(nameOf(run.end), "quit") << stopAfter;
        const int64_t reportsBeforeStop = (stopAfter - afterFirstMove) / reportSize;
        std::vector<Text> expected = {"bestmove e2e4"};
        for (int depth = 5; depth <= 7; ++depth) {
            // Reports before the stop belong to Black's go, the rest to White's next one.
            expected.push_back(depth - 5 < reportsBeforeStop ? forBlack(depth) : afterE5(depth));
        }
        expected.insert(expected.begin() + 1 + reportsBeforeStop, "bestmove 0000");
        expected.push_back("bestmove g1f3");
        EXPECT_EQ(run.lines, expected) << stopAfter;
        EXPECT_EQ(run.sentToBoard, kClosed) << stopAfter;
    }
}

// The GUI gives up on the board's own go (stop), moves for the board and asks for the other
// colour's move, and stops that too, all while the board thinks: the board's move answers the
// first go, and the queued go for the other colour, whose stop has come already, gets the null
// move at once, without a byte more read from the board, with parameters on it or without.
TEST(ListeningDuringGo, AQueuedGoWhoseStopHasComeEndsAtOnce) {
    for (const char* go : {"go wtime 60000 btime 60000", "go", "go infinite", "go movetime 5000"}) {
        const Listened run = listen(
            {{SessionStart::greeted, kThinkingWhite + report(5) + kSecondMove, ""}},
            {"position startpos", "go", "stop", "position startpos moves e2e4", go, "stop", "quit"},
            {0, 0, 10, 10, 10, 10, kLater});
        EXPECT_EQ(nameOf(run.end), "quit") << go;
        EXPECT_EQ(run.lines, (std::vector<Text>{infoLine(5), infoLine(6), infoLine(7),
                                                "bestmove e2e4", "bestmove 0000"}))
            << go;
        // The reports' reader stopped at the board's move (closing the session reads the rest
        // away).
        EXPECT_EQ(run.boardByteReads, static_cast<int>(kThinkingWhite.size())) << go;
        EXPECT_EQ(run.sentToBoard, kClosed) << go;
    }
}

// A "go" the board will not answer ends at its "movetime" as at "stop", between two reports; a
// "movetime" of the board's own go is left to the board's move. Each byte the board sends takes
// 10 ms here.
TEST(ListeningDuringGo, MovetimeEndsAGoTheBoardWillNotAnswer) {
    const Text bytes = kFirstMove + report(5) + report(6) + report(7) + kSecondMove;
    const std::vector<Text> lines = {"position startpos",
                                     "go",
                                     "position startpos moves e2e4",
                                     "go movetime 300",
                                     "position startpos moves e2e4 e7e5",
                                     "go movetime 300",
                                     "quit"};
    const Listened run =
        listen({{SessionStart::greeted, bytes, ""}}, lines, {0, 0, kLater}, true, true);
    // The first go ends after 16 bytes, at 160 ms, when the second one is read; its time is up
    // at 460 ms, 30 bytes into the first report, and it ends there; the third go, read then, is
    // White's: it reads that report on (its end comes at 570 ms) and waits for the board's move
    // beyond its own time.
    EXPECT_EQ(run.lines, (std::vector<Text>{"bestmove e2e4", "bestmove 0000", afterE5(5, 110),
                                            afterE5(6, 520), afterE5(7, 930), "bestmove g1f3"}));
}

// The board plays Black. At the first "go" of a session, on White's turn (the human's, an
// analysis pane's), the board's colour is not known yet; its variation, a move of Black's, tells
// that the search is for the other side's move: its line has neither score nor variation, and
// "stop" gets the null move at once. The board's move answers the GUI's next "go", for Black.
TEST(ListeningDuringGo, TheFirstGoOfASessionOnTheOtherSidesTurn) {
    const Text first = "Sendinfo 00:00:01 5     12  e7-e5 Ng1-f3\r\n";
    const Text second = "Sendinfo 00:00:01 6     15  e7-e5 Ng1-f3 Nb8-c6\r\n";
    const int64_t afterFirst = static_cast<int64_t>(first.size());
    const Listened run = listen(
        {{SessionStart::greeted, first + second + "e7-e5 ab:cd\r\n", ""}},
        {"position startpos", "go infinite", "stop", "position startpos moves e2e4", "go", "quit"},
        {0, 0, afterFirst, afterFirst, afterFirst, kLater});
    EXPECT_EQ(nameOf(run.end), "quit");
    EXPECT_EQ(run.lines,
              (std::vector<Text>{relayed(first, 0, "startpos", true), "bestmove 0000",
                                 relayed(second, 0, "startpos moves e2e4"), "bestmove e7e5"}));
    EXPECT_EQ(run.lines[0], "info depth 5 time 0 nodes 1");
    EXPECT_EQ(run.opens, 1);
}

// A "stop" during a later greeting of a board that has been silent ends it at once with the null
// move; the lines after it are handled as usual.
TEST(ListeningDuringGo, StopDuringTheGreetingOfASilentBoard) {
    using Game = ScriptedSessions::Game;
    ScriptedSessions sessions({{SessionStart::greeted, "1-0\r\n" + kFirstMove, ""},
                               Game{SessionStart::noAnswer, "", "", true},
                               Game{SessionStart::interrupted, "", ""}});
    const std::vector<Text> lines = {"go", "go", "stop", "isready", "quit"};
    WatchedConsoleInput input(lines);
    // The "stop" comes during the third greeting, which its listener hears.
    input.arrived = [&] { return sessions.opens >= 3 ? lines.size() + 1 : size_t{2}; };
    for (size_t i = 0; i < 3; ++i) {
        sessions.board(i).wakeReady = [&input](const WakeHandles&) { return input.lineReady(); };
    }
    WaitListener::Answer said = WaitListener::Answer::goOn;
    sessions.onOpen = [&](int number, WaitListener* listener) {
        if (number == 3) {
            ASSERT_NE(listener, nullptr);
            said = listener->woken();
        }
    };
    RecordingConsole console;
    EXPECT_EQ(nameOf(runCommandLoop(StartupSettings(), sessions, input, console)), "quit");
    EXPECT_EQ(said, WaitListener::Answer::endAtLineStart);
    EXPECT_EQ(console.lines(), (std::vector<Text>{"bestmove e2e4", ScriptedSessions::kNoAnswerLine,
                                                  "bestmove 0000", "readyok"}));
    EXPECT_EQ(sessions.openNow(), 0);
}

// A "go" after a game's end greets a board that stays silent: its line once, then the board is
// greeted again until it answers (its move answers the go), "stop" comes (the null move), or
// "quit" does; a port that can no longer be opened ends the loop as at start-up.
TEST(ListeningDuringGo, ASilentBoardAtALaterGreeting) {
    using Game = ScriptedSessions::Game;
    const Text noAnswer = ScriptedSessions::kNoAnswerLine;
    const Game first{SessionStart::greeted, "1-0\r\n" + kFirstMove, ""};
    const Game silent{SessionStart::noAnswer, "", "", true};
    const Game switchedOn{SessionStart::greeted, kSecondGame, "Board"};
    struct Case {
        const char* name;
        std::vector<Game> games;
        std::vector<Text> lines;
        std::vector<int64_t> arrivals;
        LoopEnd end;
        std::vector<Text> output;
        int opens;
        int closes;
    };
    const std::vector<Case> cases = {
        {"switched on at the third greeting",
         {first, silent, silent, switchedOn},
         {"go", "go", "quit"},
         {0, 0, kLater},
         LoopEnd::quit,
         {"bestmove e2e4", noAnswer, "info string Board",
          // No "position" came: the variation goes out as the board wrote it.
          relayed("Sendinfo 00:00:01 5     12  e7-e5 Ng1-f3", 0, ""), "bestmove e7e5"},
         4,
         4},
        {"isready answered, then stop",
         {first, silent, silent, silent},
         {"go", "go", "isready", "stop", "isready", "quit"},
         {0, 0, kPerSession, kPerSession, kLater},
         LoopEnd::quit,
         {"bestmove e2e4", noAnswer, "readyok", "bestmove 0000", "readyok"},
         2,
         2},
        {"quit",
         {first, silent, silent},
         {"go", "go", "quit"},
         {0, 0, kPerSession},
         LoopEnd::quit,
         {"bestmove e2e4", noAnswer},
         2,
         2},
        {"a port that can no longer be opened, then stop",
         {first, silent, {SessionStart::cannotOpen, "", ""}},
         {"go", "go", "stop", "quit"},
         {0, 0, 2000, kLater},
         LoopEnd::quit,
         {"bestmove e2e4", noAnswer,
          waitingForPortLine(StartupSettings(), ScriptedSessions::kNoPortReason), "bestmove 0000"},
         3,
         2},
    };
    for (const Case& c : cases) {
        const Listened run = listen(c.games, c.lines, c.arrivals);
        EXPECT_EQ(nameOf(run.end), nameOf(c.end)) << c.name;
        EXPECT_EQ(run.lines, c.output) << c.name;
        EXPECT_EQ(run.opens, c.opens) << c.name;
        EXPECT_EQ(run.closes, c.closes) << c.name;
    }
}

// The GUI's lines read during the greeting at start-up wait for it, in order; once it has ended,
// the first "go" answers the questions among them at once, also those behind a later "go",
// which would be answered at once had they come during the first one.
TEST(ListeningDuringGo, QuestionsReadDuringTheGreetingAreAnsweredWhenItEnds) {
    RecordingConsole uci;
    answerUci(StartupSettings(), uci);
    const std::vector<Text> uciAnswer = uci.lines();
    ScriptedSessions sessions(
        {{SessionStart::greeted, kThinkingWhite + report(5) + kSecondMove, "Board"}});
    const std::vector<Text> lines = {"position startpos",
                                     "go",
                                     "position startpos moves e2e4 e7e5",
                                     "go",
                                     "isready",
                                     "uci",
                                     "quit"};
    WatchedConsoleInput input(lines);
    // Every line but "quit" has come by the greeting; "quit" is read when the loop asks for it.
    input.arrived = [&lines] { return lines.size() - 1; };
    WaitListener::Answer said = WaitListener::Answer::end;
    sessions.onOpen = [&](int, WaitListener* listener) {
        ASSERT_NE(listener, nullptr);
        said = listener->woken();
    };
    RecordingConsole console;
    // The reports' times on a clock that stands still: every one at 0 ms.
    test::ManualClock clock;
    EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console, clock), LoopEnd::quit);
    EXPECT_EQ(said, WaitListener::Answer::goOn);
    std::vector<Text> expected = {"info string Board", "readyok"};
    expected.insert(expected.end(), uciAnswer.begin(), uciAnswer.end());
    for (const Text& line : {infoLine(5), infoLine(6), infoLine(7), Text("bestmove e2e4"),
                             afterE5(5), Text("bestmove g1f3")}) {
        expected.push_back(line);
    }
    EXPECT_EQ(console.lines(), expected);
    EXPECT_EQ(sessions.board(0).written, kClosed);
}

// A silent board is greeted again 2 s after each greeting it did not answer: the wait between
// greetings is asked of the silent session's board, which the scripted board counts in
// milliseconds without waiting.
TEST(ListeningDuringGo, ASilentBoardIsGreetedAgainEveryTwoSeconds) {
    using Game = ScriptedSessions::Game;
    const Game silent{SessionStart::noAnswer, "", "", true};
    const Listened run = listen({{SessionStart::greeted, "1-0\r\n" + kFirstMove, ""},
                                 silent,
                                 silent,
                                 {SessionStart::greeted, kSecondGame, "Board"}},
                                {"go", "go", "quit"}, {0, 0, kLater});
    ASSERT_EQ(run.opens, 4);
    EXPECT_EQ(run.lines.back(), "bestmove e7e5");
    // The wait is asked for the time left until 2 s after the greeting, on the system's clock:
    // 2000 ms, or a little less when this thread was held up between the two readings of it.
    for (size_t i : {1, 2}) {
        EXPECT_LE(run.waitedMs[i], 2000) << "session " << i + 1;
        EXPECT_GE(run.waitedMs[i], 1500) << "session " << i + 1;
    }
}

// quit, the end of input or a request to end during the greeting at start-up: the session is
// closed with CLOSE and the loop ends without reading further; the questions that came before
// the end are answered first, in order, and the other lines dropped.
TEST(ListeningDuringGo, AnInterruptedGreetingAtStartUpEndsTheLoop) {
    struct Case {
        const char* name;
        std::vector<Text> lines;
        bool lastLineHasLineEnd;
        Text output;
    };
    const std::vector<Case> cases = {
        {"uci, isready and quit",
         {"uci", "position startpos", "isready", "quit", "isready"},
         true,
         kUciAnswer + "readyok\n"},
        {"the end of input", {"isready"}, true, "readyok\n"},
        {"a last line without its end", {"isready", "quit"}, false, "readyok\n"},
    };
    for (const Case& c : cases) {
        ScriptedSessions sessions({{SessionStart::interrupted, "", ""}});
        WatchedConsoleInput input(c.lines, c.lastLineHasLineEnd);
        input.arrived = [&c] { return c.lines.size() + 1; };
        WaitListener::Answer said = WaitListener::Answer::goOn;
        // The GUI's lines come during the greeting, which its listener hears.
        sessions.onOpen = [&](int, WaitListener* listener) {
            ASSERT_NE(listener, nullptr);
            said = listener->woken();
        };
        RecordingConsole console;
        EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console), LoopEnd::quit)
            << c.name;
        EXPECT_EQ(said, WaitListener::Answer::end) << c.name;
        EXPECT_EQ(console.output, c.output) << c.name;
        EXPECT_EQ(sessions.board(0).written, kClosed) << c.name;
        EXPECT_EQ(sessions.openNow(), 0) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Waiting for the board: a port that cannot be had, a silent board, a lost line

// "stop" and "quit" while a lost line is waited for: the null move, or the end at once; the next
// "go" tries the port again without saying the loss twice.
TEST(RunCommandLoop, StopAndQuitWhileALostLineIsWaitedFor) {
    const Text lost = boardLostLine(StartupSettings());
    struct Case {
        const char* name;
        std::vector<Text> lines;
        std::vector<int64_t> arrivals;
        std::vector<Text> output;
    };
    const std::vector<Case> cases = {
        {"stop, then a go the board answers",
         {"go", "stop", "go", "quit"},
         {0, 1000, 2000, kLater, kLater},
         {lost, "bestmove 0000", "info string Board", boardBackLine(StartupSettings()),
          "bestmove e2e4"}},
        {"quit", {"go", "quit"}, {0, 1000, kLater}, {lost}},
    };
    for (const Case& c : cases) {
        using Game = ScriptedSessions::Game;
        const Listened run = listen({{SessionStart::greeted, "", ""},
                                     Game{SessionStart::cannotOpen, "", ""},
                                     Game{SessionStart::cannotOpen, "", ""},
                                     Game{SessionStart::greeted, kMove, "Board", true}},
                                    c.lines, c.arrivals);
        EXPECT_EQ(run.lines, c.output) << c.name;
    }
}

// A "go" after a game's end whose port cannot be opened, or whose line is lost at the greeting,
// says so once and tries the port every second until the board answers; "isready" is answered
// meanwhile.
TEST(BoardSessions, ANewSessionThatCannotBeHadIsWaitedFor) {
    const Text gameOver = "1-0\r\n" + kMove;
    struct Case {
        SessionStart second;
        Text said;
    };
    const std::vector<Case> cases = {
        {SessionStart::cannotOpen,
         waitingForPortLine(StartupSettings(), ScriptedSessions::kNoPortReason)},
        {SessionStart::lost, boardLostLine(StartupSettings())},
    };
    for (const Case& c : cases) {
        using Game = ScriptedSessions::Game;
        const Listened run = listen({{SessionStart::greeted, gameOver, ""},
                                     {c.second, "", ""},
                                     {c.second, "", ""},
                                     Game{SessionStart::greeted, kSecondGame, "Board", true}},
                                    {"go", "go", "isready", "quit"}, {0, 0, 1500, kLater});
        std::vector<Text> expected = {"bestmove e2e4", c.said, "readyok", "info string Board"};
        if (c.second == SessionStart::lost) {
            expected.push_back(boardBackLine(StartupSettings()));
        }
        expected.push_back(relayed("Sendinfo 00:00:01 5     12  e7-e5 Ng1-f3", 0, ""));
        expected.push_back("bestmove e7e5");
        EXPECT_EQ(run.lines, expected) << nameOf(c.second);
        EXPECT_EQ(run.opens, 4) << nameOf(c.second);
    }
}

// The same troubles at start-up: the program stays. A port that cannot be opened writes
// "Cannot initialise comport" first, a silent board its line, a lost one the lost line; "uci"
// is answered, and the first "go" tries again until "stop".
TEST(BoardSessions, AFirstSessionThatFailsStays) {
    const Text noAnswer = ScriptedSessions::kNoAnswerLine;
    struct Case {
        SessionStart start;
        std::vector<Text> output;  // before the uci answer, then after it
        std::vector<Text> atGo;
    };
    const std::vector<Case> cases = {
        {SessionStart::cannotOpen,
         {"Cannot initialise comport"},
         {waitingForPortLine(StartupSettings(), ScriptedSessions::kNoPortReason)}},
        {SessionStart::noAnswer, {noAnswer}, {noAnswer}},
        {SessionStart::lost, {boardLostLine(StartupSettings())}, {}},
    };
    for (const Case& c : cases) {
        using Game = ScriptedSessions::Game;
        const Listened run =
            listen({Game{c.start, "", "", true}, Game{c.start, "", "", true}},
                   {"uci", "go", "stop", "isready", "quit"}, {0, 0, 1000, 1000, kLater});
        std::vector<Text> expected = c.output;
        RecordingConsole uci;
        answerUci(StartupSettings(), uci);
        for (const Text& line : uci.lines()) {
            expected.push_back(line);
        }
        expected.insert(expected.end(), c.atGo.begin(), c.atGo.end());
        expected.push_back("bestmove 0000");
        expected.push_back("readyok");
        EXPECT_EQ(nameOf(run.end), "quit") << nameOf(c.start);
        EXPECT_EQ(run.lines, expected) << nameOf(c.start);
        EXPECT_EQ(run.opens, 2) << nameOf(c.start);
        EXPECT_EQ(run.closes, c.start == SessionStart::cannotOpen ? 0 : 2) << nameOf(c.start);
    }
}

// ---------------------------------------------------------------------------------------------
// The GUI's options: a new port takes effect from the next board session

// A new port between two "go"s closes the open session at once (CLOSE), and the next "go" opens
// the new one; the same port again, another option, or a value that cannot be used changes
// nothing. A "setoption" during a "go" waits for its "bestmove".
TEST(GuiOptions, ANewPortTakesEffectFromTheNextSession) {
    using Game = ScriptedSessions::Game;
    struct Case {
        const char* name;
        std::vector<Text> lines;
        std::vector<Text> events;
        std::vector<Text> portNames;
        std::vector<Text> output;
    };
    const Text refused =
        "info string Option Port: \"COM3\" is not a port name: a port number "
        "ends with its colon (COM3:), a device path begins with /; nothing "
        "changed";
    const std::vector<Case> cases = {
        {"at start-up, before the first go",
         {"uci", "setoption name Port value /dev/ttyUSB1", "isready", "go", "quit"},
         {"open", "close", "open", "close"},
         {"COM1:", "/dev/ttyUSB1"},
         {"readyok", "info string Board", "bestmove e2e4"}},
        {"the same port, another option, a bad value: nothing",
         {"setoption name Port value COM1:", "setoption name OwnBook value false",
          "setoption name Port value COM3", "go", "quit"},
         {"open", "close"},
         {"COM1:"},
         {refused, "bestmove e2e4"}},
        {"during a go: after its bestmove",
         {"go", "setoption name Baud value 9600", "isready", "go", "quit"},
         {"open", "close", "open", "close"},
         {"COM1:", "COM1:"},
         {"bestmove e2e4", "readyok", "info string Board", "bestmove e2e4"}},
    };
    for (const Case& c : cases) {
        ScriptedSessions sessions(
            {{SessionStart::greeted, kMove, ""}, Game{SessionStart::greeted, kMove, "Board"}});
        WatchedConsoleInput input(c.lines);
        RecordingConsole console;
        EXPECT_EQ(nameOf(runCommandLoop(StartupSettings(), sessions, input, console)), "quit")
            << c.name;
        std::vector<Text> lines = console.lines();
        // The uci answer is checked elsewhere.
        std::erase_if(lines, [](const Text& line) {
            return line.starts_with("id ") || line.starts_with("option ") || line == "uciok";
        });
        EXPECT_EQ(lines, c.output) << c.name;
        EXPECT_EQ(sessions.events, c.events) << c.name;
        EXPECT_EQ(sessions.portNames, c.portNames) << c.name;
        EXPECT_EQ(sessions.board(0).written, kClosed) << c.name;
    }
}

// While a "go" waits for a port that cannot be opened, a new port counts at once: the next try
// opens it, and its board's move answers the waiting "go".
TEST(GuiOptions, ANewPortWhileAGoWaitsForThePort) {
    using Game = ScriptedSessions::Game;
    const Listened run =
        listen({Game{SessionStart::cannotOpen, "", ""}, Game{SessionStart::cannotOpen, "", ""},
                Game{SessionStart::greeted, kMove, "Board", true}},
               {"go", "setoption name Port value /dev/ttyACM0", "isready", "quit"},
               {0, 1000, 1000, kLater, kLater});
    EXPECT_EQ(run.lines, (std::vector<Text>{
                             "Cannot initialise comport",
                             waitingForPortLine(StartupSettings(), ScriptedSessions::kNoPortReason),
                             "readyok", "info string Board", "bestmove e2e4"}));
    EXPECT_EQ(run.opens, 3);
}

}  // namespace
}  // namespace zeph
