// SPDX-License-Identifier: GPL-3.0-or-later
// The board's opening exchange (ENGLISH, pause, OPEN, identification, SENDINFO ON) and its
// close, against scripted boards.
#include "board/greeting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fakes.hpp"

namespace zeph {

namespace {

using namespace std::string_literals;
using test::RecordingConsole;
using test::ScriptedBoard;
using test::TricklingBoard;

// Drives the board's opening exchange and its close against fake boards that run in memory. In the
// greeting tests, answer() arms the fake board with its replies and must run before greet(),
// because those replies are queued at the moment OPEN or SENDINFO ON is written. The checks then
// compare the outcome, the console text and the commands sent. recordPause shares two globals with
// the fixture, which SetUp resets. The close tests call boardClose directly and look at what was
// read before CLOSE went out.
const char kEtb[] = "\x17";

// Every pause the greeting asks for, with the handles it watches and the number of lines
// already sent to the board then. The first gPauseWakes pauses that watch something end with
// one of those ready.
struct PauseRecord {
    int32_t milliseconds;
    WakeHandles wake;
    size_t linesSent;
};
std::vector<PauseRecord> gPauses;
const ScriptedBoard* gPausedBoard = nullptr;
int gPauseWakes = 0;

WakeWait recordPause(const WakeHandles& wake, int32_t milliseconds) {
    gPauses.push_back({milliseconds, wake, gPausedBoard ? gPausedBoard->written.size() : 0});
    if (!wake.empty() && gPauseWakes > 0) {
        --gPauseWakes;
        return WakeWait::other;
    }
    return WakeWait::timedOut;
}

WakeWait noPause(const WakeHandles&, int32_t) {
    return WakeWait::timedOut;
}

// A board that answers OPEN and SENDINFO ON with the given bytes, and remembers what the
// console held when each command arrived.
class GreetingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gPauses.clear();
        gPausedBoard = &board;
        gPauseWakes = 0;
    }
    void TearDown() override { gPausedBoard = nullptr; }

    void answer(const Text& openReply, const Text& sendInfoReply) {
        // The replies are captured by value because the handler runs later, during greet().
        // ENGLISH matches neither branch and gets no reply.
        board.onWrite = [this, openReply, sendInfoReply](const Text& line, ScriptedBoard& b) {
            // Taken before any reply is queued, so each entry shows what the console held when the
            // command arrived.
            consoleAtCommand.emplace_back(line, console.output);
            if (line == "OPEN") {
                b.push(openReply);
            } else if (line == "SENDINFO ON") {
                b.push(sendInfoReply);
            }
        };
    }

    GreetingOutcome greet(int32_t answerTimeoutMs = kBoardAnswerTimeoutMs) {
        return boardGreeting(board, console, &recordPause, answerTimeoutMs);
    }

    ScriptedBoard board;
    RecordingConsole console;
    std::vector<std::pair<Text, Text>> consoleAtCommand;
};

TEST_F(GreetingTest, IdentificationBecomesOneInfoStringLine) {
    // Expected lines follow from three rules: bytes below 0x20 and every '>' vanish without
    // leaving a space, outer spaces are trimmed, and bytes from 0x7F up stay as they are. So
    // "Chess Unit\r\nRev 3" joins into "Chess UnitRev 3". The case with a NUL needs the s suffix,
    // or the text would end at the NUL.
    const std::vector<std::pair<Text, Text>> cases = {
        {"Chess Unit\r\nRev 3\x17", "info string Chess UnitRev 3"},
        {"\n>\x17", "info string "},
        {"  Board \x17", "info string Board"},
        {"A>B\x17", "info string AB"},
        {"\xE4\x17", "info string \xE4"},
        {"\x17", "info string "},
        {"\x01\x1F\x7F\x80\xFF\t>>\x17", "info string \x7F\x80\xFF"},
        {"Id\0with nul\x17"s, "info string Idwith nul"},
        {"Model 7 \x17"
         "Sendinfo 1-0\r\n",
         "info string Model 7"},
    };
    for (const auto& [reply, line] : cases) {
        SetUp();
        // Assigning in place keeps the address that gPausedBoard holds valid, but replaces the old
        // handler, so answer() has to follow.
        board = ScriptedBoard();
        console.clear();
        answer(reply, kEtb);
        EXPECT_EQ(nameOf(greet()), "greeted") << line;
        EXPECT_EQ(console.output, line + "\n") << line;
    }
}

TEST_F(GreetingTest, CommandsGoOutInOrderWithThePauseBetweenEnglishAndOpen) {
    answer("Unit\x17", kEtb);
    EXPECT_EQ(greet(), GreetingOutcome::greeted);
    // The link adds CR LF to each line itself; the greeting hands over the bare commands.
    EXPECT_EQ(board.written, (std::vector<Text>{"ENGLISH", "OPEN", "SENDINFO ON"}));
    ASSERT_EQ(gPauses.size(), 1u);
    EXPECT_EQ(gPauses[0].milliseconds, 250);
    EXPECT_EQ(gPauses[0].linesSent, 1u) << "the pause comes right after ENGLISH";
    EXPECT_EQ(gPauses[0].wake, WakeHandles{}) << "without a listener the pause hears nothing";
}

// A listener that says what a test sets, and keeps what it was asked.
class TimedListener final : public WaitListener {
  public:
    const WakeHandles& wakeHandles() override { return handles; }
    Answer woken() override {
        ++wakes;
        return wokenAnswer;
    }
    int32_t msUntilEnd() override { return timeUps == 0 ? untilEnd : -1; }
    Answer timeUp() override {
        ++timeUps;
        return timeUpAnswer;
    }

    WakeHandles handles{3000, 3001};
    Answer wokenAnswer = Answer::goOn;
    int32_t untilEnd = -1;
    Answer timeUpAnswer = Answer::goOn;
    int wakes = 0;
    int timeUps = 0;
};

// The pause between ENGLISH and OPEN hears the GUI as the waits for the board do: it watches the
// listener's handles, and the GUI's quit, its end or a request to end (an end from the listener)
// ends the greeting there, before OPEN; input that lets it go on leaves the pause to the rest of
// its time. The listener's own time counts in the pause too.
TEST_F(GreetingTest, ThePauseBeforeOpenHearsTheListener) {
    using Answer = WaitListener::Answer;
    struct Case {
        const char* name;
        int pauseWakes;       // pauses that end with a handle ready
        Answer wokenAnswer;   // the listener's answer to each
        int32_t untilEnd;     // the listener's own time; -1: none
        Answer timeUpAnswer;  // its answer when that time comes
        GreetingOutcome outcome;
        std::vector<Text> written;
        size_t pauses;
        int wakes;
        int timeUps;
    };
    const std::vector<Case> cases = {
        {"nothing heard",
         0,
         Answer::goOn,
         -1,
         Answer::goOn,
         GreetingOutcome::greeted,
         {"ENGLISH", "OPEN", "SENDINFO ON"},
         1,
         0,
         0},
        {"input that goes on",
         2,
         Answer::goOn,
         -1,
         Answer::goOn,
         GreetingOutcome::greeted,
         {"ENGLISH", "OPEN", "SENDINFO ON"},
         3,
         2,
         0},
        {"quit or the end of input",
         1,
         Answer::end,
         -1,
         Answer::goOn,
         GreetingOutcome::interrupted,
         {"ENGLISH"},
         1,
         1,
         0},
        {"an end at a line's start",
         1,
         Answer::endAtLineStart,
         -1,
         Answer::goOn,
         GreetingOutcome::interrupted,
         {"ENGLISH"},
         1,
         1,
         0},
        {"the listener's time within the pause",
         0,
         Answer::goOn,
         100,
         Answer::endAtLineStart,
         GreetingOutcome::interrupted,
         {"ENGLISH"},
         1,
         0,
         1},
        {"the listener's time goes on",
         0,
         Answer::goOn,
         100,
         Answer::goOn,
         GreetingOutcome::greeted,
         {"ENGLISH", "OPEN", "SENDINFO ON"},
         2,
         0,
         1},
    };
    for (const Case& c : cases) {
        SetUp();
        board = ScriptedBoard();
        console.clear();
        answer("Unit\x17", kEtb);
        gPauseWakes = c.pauseWakes;
        TimedListener listener;
        listener.wokenAnswer = c.wokenAnswer;
        listener.untilEnd = c.untilEnd;
        listener.timeUpAnswer = c.timeUpAnswer;
        EXPECT_EQ(
            nameOf(boardGreeting(board, console, &recordPause, kBoardAnswerTimeoutMs, &listener)),
            nameOf(c.outcome))
            << c.name;
        EXPECT_EQ(board.written, c.written) << c.name;
        EXPECT_EQ(listener.wakes, c.wakes) << c.name;
        EXPECT_EQ(listener.timeUps, c.timeUps) << c.name;
        ASSERT_EQ(gPauses.size(), c.pauses) << c.name;
        for (const PauseRecord& pause : gPauses) {
            EXPECT_EQ(pause.wake, listener.handles) << c.name;
            EXPECT_EQ(pause.linesSent, 1u) << c.name << ": every pause comes before OPEN";
            EXPECT_GT(pause.milliseconds, 0) << c.name;
            EXPECT_LE(pause.milliseconds, 250) << c.name;
        }
        // The first pause waits for the listener's time when that comes first; every pause after
        // a wake-up or the listener's time waits only for the rest of the 250 ms.
        EXPECT_EQ(gPauses[0].milliseconds, c.untilEnd >= 0 ? c.untilEnd : 250) << c.name;
        EXPECT_EQ(console.output, c.outcome == GreetingOutcome::greeted ? "info string Unit\n" : "")
            << c.name;
    }
}

TEST_F(GreetingTest, IdentificationIsWrittenBeforeSendinfoOn) {
    answer("Unit\x17", kEtb);
    EXPECT_EQ(greet(), GreetingOutcome::greeted);
    // One entry per command, ENGLISH first, so index 1 is OPEN and index 2 is SENDINFO ON.
    ASSERT_EQ(consoleAtCommand.size(), 3u);
    EXPECT_EQ(consoleAtCommand[1], (std::pair<Text, Text>{"OPEN", ""}));
    EXPECT_EQ(consoleAtCommand[2], (std::pair<Text, Text>{"SENDINFO ON", "info string Unit\n"}));
    EXPECT_EQ(console.output, "info string Unit\n");
}

TEST_F(GreetingTest, ReplyToSendinfoIsDiscardedUpToItsEtb) {
    answer("Unit\x17", "OK\r\n\x17Sendinfo  1\r\n");
    EXPECT_EQ(greet(), GreetingOutcome::greeted);
    // What follows the ETB must stay queued for whoever reads the board after the greeting.
    EXPECT_EQ(board.unread(), "Sendinfo  1\r\n");
    EXPECT_EQ(console.output, "info string Unit\n");
}

// Whatever follows the ETB of the identification is read away up to the next ETB, whether
// that ETB ends the reply to SENDINFO ON or came earlier.
TEST_F(GreetingTest, BytesAfterTheIdentificationEndAtTheFirstEtb) {
    // The literal is split because 'e' is a hex digit and would otherwise be taken into the \x17
    // escape. SENDINFO ON queues its reply behind "extra\r\n\x17", so discarding stops at that
    // earlier ETB and the whole reply is left unread.
    answer(
        "Unit\x17"
        "extra\r\n\x17",
        "OK\x17rest");
    EXPECT_EQ(greet(), GreetingOutcome::greeted);
    EXPECT_EQ(console.output, "info string Unit\n");
    EXPECT_EQ(board.unread(), "OK\x17rest");
}

TEST_F(GreetingTest, LongIdentificationIsKeptWhole) {
    // Long enough to expose a fixed buffer or a length cap in the reading of the identification.
    const Text name(20000, 'n');
    answer(name + kEtb, kEtb);
    EXPECT_EQ(greet(), GreetingOutcome::greeted);
    EXPECT_EQ(console.output, "info string " + name + "\n");
}

// A flood before the ETB is kept up to the bound; the rest goes.
TEST_F(GreetingTest, AnIdentificationBeyondTheBoundIsCut) {
    answer(Text(kMaxIdentificationBytes, 'n') + Text(100000, 'x') + kEtb, kEtb);
    EXPECT_EQ(greet(), GreetingOutcome::greeted);
    EXPECT_EQ(console.output, "info string " + Text(kMaxIdentificationBytes, 'n') + "\n");
}

TEST_F(GreetingTest, SilentBoardIsNoAnswer) {
    // With this flag set, running out of bytes ends in noAnswer; the LostBoard cases leave it
    // unset and end in lost.
    board.silent = true;
    EXPECT_EQ(greet(700), GreetingOutcome::noAnswer);
    EXPECT_EQ(console.output, "") << "the caller reports a silent board";
    EXPECT_EQ(board.written, (std::vector<Text>{"ENGLISH", "OPEN"}));
    EXPECT_GE(board.waits, 1);
    // The total matches only if the timeout handed to greet() reaches the board's waits: two waits
    // would have to add up to 1400 ms.
    EXPECT_EQ(board.waitedMilliseconds, int64_t{700} * board.waits);
}

TEST_F(GreetingTest, BoardFallingSilentInTheMiddleOfItsIdentificationIsNoAnswer) {
    board.silent = true;
    // No ETB ever comes, so the eight bytes are not shown and SENDINFO ON is not sent.
    answer("Chess Un", kEtb);
    EXPECT_EQ(greet(700), GreetingOutcome::noAnswer);
    EXPECT_EQ(console.output, "");
    EXPECT_EQ(board.written, (std::vector<Text>{"ENGLISH", "OPEN"}));
}

TEST_F(GreetingTest, SilenceAfterSendinfoOnIsNoAnswer) {
    board.silent = true;
    answer("Unit\x17", "");
    EXPECT_EQ(greet(700), GreetingOutcome::noAnswer);
    // The identification was complete and already written, so it stays on the console although the
    // greeting fails afterwards.
    EXPECT_EQ(console.output, "info string Unit\n");
    EXPECT_EQ(board.written, (std::vector<Text>{"ENGLISH", "OPEN", "SENDINFO ON"}));
}

TEST_F(GreetingTest, LostBoard) {
    struct LostCase {
        const char* name;
        Text openReply;
        Text sendInfoReply;
        Text output;
        std::vector<Text> written;
    };
    // The two stages differ in what remains: a loss before the identification's ETB leaves the
    // console empty and SENDINFO ON unsent, a later one leaves both in place.
    const std::vector<LostCase> cases = {
        {"no reply to OPEN", "", "", "", {"ENGLISH", "OPEN"}},
        {"half an identification", "Chess Un", "", "", {"ENGLISH", "OPEN"}},
        {"no reply to SENDINFO ON",
         "Unit\x17",
         "",
         "info string Unit\n",
         {"ENGLISH", "OPEN", "SENDINFO ON"}},
        {"half a reply to SENDINFO ON",
         "Unit\x17",
         "O",
         "info string Unit\n",
         {"ENGLISH", "OPEN", "SENDINFO ON"}},
    };
    for (const LostCase& c : cases) {
        SetUp();
        board = ScriptedBoard();
        console.clear();
        answer(c.openReply, c.sendInfoReply);
        EXPECT_EQ(nameOf(greet()), "lost") << c.name;
        EXPECT_EQ(console.output, c.output) << c.name;
        EXPECT_EQ(board.written, c.written) << c.name;
        // The longest script here has 8 bytes, so 20 allows a few reads that find nothing but
        // fails a loop that keeps spinning.
        EXPECT_LE(board.byteReads, 20) << c.name << ": a lost line is not read again and again";
    }
}

// ---------------------------------------------------------------------------------------------
// boardClose

// The GUI heard during the greeting: a wake-up that lets it go on changes nothing; an end ends
// it at once, before the identification is written, or after it.
TEST(BoardGreeting, TheListenerMayEndIt) {
    using Answer = WaitListener::Answer;
    using Wake = test::ScriptedListener::Wake;
    const Text reply =
        "Board 2.0\x17"
        "OK\x17";
    struct Case {
        const char* name;
        std::vector<Wake> wakes;
        GreetingOutcome outcome;
        Text output;
        std::vector<Text> written;
    };
    const std::vector<Case> cases = {
        {"going on",
         {{0, Answer::goOn}, {4, Answer::goOn}},
         GreetingOutcome::greeted,
         "info string Board 2.0\n",
         {"ENGLISH", "OPEN", "SENDINFO ON"}},
        {"ended in the identification",
         {{4, Answer::end}},
         GreetingOutcome::interrupted,
         "",
         {"ENGLISH", "OPEN"}},
        {"ended at a line's start",
         {{0, Answer::endAtLineStart}},
         GreetingOutcome::interrupted,
         "",
         {"ENGLISH", "OPEN"}},
        {"ended in the second reply",
         {{11, Answer::end}},
         GreetingOutcome::interrupted,
         "info string Board 2.0\n",
         {"ENGLISH", "OPEN", "SENDINFO ON"}},
    };
    for (const Case& c : cases) {
        ScriptedBoard board(reply);
        test::ScriptedListener listener(board, c.wakes);
        RecordingConsole console;
        EXPECT_EQ(boardGreeting(board, console, noPause, kBoardAnswerTimeoutMs, &listener),
                  c.outcome)
            << c.name;
        EXPECT_EQ(console.output, c.output) << c.name;
        EXPECT_EQ(board.written, c.written) << c.name;
        EXPECT_EQ(listener.wokenAt.size(), c.wakes.size()) << c.name;
    }
}

// A board that keeps sending without ending its reply is not answering, once the greeting's
// deadline has passed, however busy the line; within it the same bytes are read on.
TEST(BoardGreeting, AReplyWithoutEndPastTheDeadlineIsNoAnswer) {
    const Text babble(5000, 'b');
    for (const int32_t deadlineMs : {0, kGreetingDeadlineMs}) {
        ScriptedBoard board(babble);
        board.silent = true;
        RecordingConsole console;
        const GreetingOutcome outcome =
            boardGreeting(board, console, noPause, kBoardAnswerTimeoutMs, nullptr, deadlineMs);
        EXPECT_EQ(outcome, GreetingOutcome::noAnswer) << deadlineMs;
        EXPECT_EQ(console.output, "") << deadlineMs;
        // Without time left nothing is read; with it the babble is read to its end, and then
        // the board's silence tells.
        EXPECT_EQ(board.unread().size(), deadlineMs == 0 ? babble.size() : 0u) << deadlineMs;
    }
}

// The whole greeting ends 6 s after it began, on the clock it is given: here every byte the
// board sends takes 100 ms, so a reply whose last byte is read before 6 s is heard and one
// that would need a byte more is not, however busy the line.
TEST(BoardGreeting, TheDeadlineIsSixSecondsFromTheStart) {
    struct Case {
        size_t identification;  // bytes before the identification's ETB
        GreetingOutcome outcome;
        int byteReads;
    };
    // 57 + ETB + "ok" + ETB: the 60th byte is read at 5.9 s; one more and the 61st would be read
    // at 6.0 s, which is too late.
    const Case cases[] = {{56, GreetingOutcome::greeted, 60},
                          {57, GreetingOutcome::noAnswer, 60},
                          {500, GreetingOutcome::noAnswer, 60}};
    for (const Case& c : cases) {
        ScriptedBoard board(Text(c.identification, 'b') + "\x17ok\x17");
        board.silent = true;
        test::ManualClock clock;
        clock.follow = [&board] { return 100 * static_cast<int64_t>(board.byteReads); };
        RecordingConsole console;
        EXPECT_EQ(boardGreeting(board, console, noPause, kBoardAnswerTimeoutMs, nullptr,
                                kGreetingDeadlineMs, clock),
                  c.outcome)
            << c.identification;
        EXPECT_EQ(board.byteReads, c.byteReads) << c.identification;
    }
}

// A wait for the board's reply never reaches past the greeting's end: a board that sends 55
// bytes (5.5 s here) and falls silent is waited on for the 500 ms left, not for the 3 s of
// silence that would otherwise count as no answer.
TEST(BoardGreeting, NoWaitReachesPastTheDeadline) {
    ScriptedBoard board(Text(55, 'b'));
    board.silent = true;
    test::ManualClock clock;
    clock.follow = [&board] { return 100 * static_cast<int64_t>(board.byteReads); };
    RecordingConsole console;
    EXPECT_EQ(boardGreeting(board, console, noPause, kBoardAnswerTimeoutMs, nullptr,
                            kGreetingDeadlineMs, clock),
              GreetingOutcome::noAnswer);
    // One wait before each byte, at 100 ms a byte, and the last one after the 55th.
    int64_t expected = 0;
    for (int64_t at = 0; at <= 5500; at += 100) {
        expected += std::min<int64_t>(kBoardAnswerTimeoutMs, 6000 - at);
    }
    EXPECT_EQ(board.waits, 56);
    EXPECT_EQ(board.waitedMilliseconds, expected);
}

TEST(BoardClose, EmptyQueueSendsCloseAtOnce) {
    ScriptedBoard board;
    boardClose(board);
    EXPECT_EQ(board.written, (std::vector<Text>{"CLOSE"}));
    // A count of 0 is enough to go ahead; no read is tried on an empty queue.
    EXPECT_EQ(board.bulkReads, 0);
    EXPECT_EQ(board.byteReads, 0);
}

TEST(BoardClose, WaitingBytesAreReadAwayFirst) {
    ScriptedBoard board("Sendinfo  3 ...\r\n12. e2-e4 ab:cd\r\n");
    boardClose(board);
    EXPECT_EQ(board.unread(), "");
    EXPECT_EQ(board.written, (std::vector<Text>{"CLOSE"}));
}

// Bytes still arriving while the queue is emptied are read too: the count is asked anew
// before every read, and CLOSE goes out only once a count of 0 has been seen.
TEST(BoardClose, AsksTheCountAnewBeforeEveryRead) {
    // The first two chunks form one line, "Sendinfo 12", so emptying the queue cannot depend on
    // line ends.
    TricklingBoard board({"Sendinfo 1", "2\r\n", "Ready\r\n", "e7-e5 abcde\r\n"});
    boardClose(board);
    EXPECT_TRUE(board.drained());
    EXPECT_EQ(board.received, "Sendinfo 12\r\nReady\r\ne7-e5 abcde\r\n");
    EXPECT_EQ(board.overlongReads, 0);
    EXPECT_EQ(board.written, (std::vector<Text>{"CLOSE"}));
    ASSERT_GE(board.events.size(), 2u);
    EXPECT_EQ(board.events.back(), "writeLine CLOSE");
    // The last thing before CLOSE must be a count of 0, not a read that was merely assumed to have
    // emptied the queue.
    EXPECT_EQ(board.events[board.events.size() - 2], "pendingCount 0");
    // Every read takes exactly the count that was just reported.
    for (size_t i = 0; i < board.events.size(); ++i) {
        const Text& event = board.events[i];
        if (event.rfind("readBytes ", 0) == 0) {
            // Guards the i - 1 below, which would wrap round for an unsigned 0.
            ASSERT_GT(i, 0u);
            // The offsets are the lengths of "pendingCount " (13) and "readBytes " (10), so
            // "pendingCount 10" has to be followed by "readBytes 10".
            EXPECT_EQ(board.events[i - 1].substr(13), event.substr(10)) << "event " << i;
            EXPECT_EQ(board.events[i - 1].rfind("pendingCount ", 0), 0u) << "event " << i;
        }
    }
}

TEST(BoardClose, LostLineGetsNothing) {
    ScriptedBoard board("pending\r\n");
    // The bytes are still queued when the line goes, so having something to read must not lead to
    // a CLOSE.
    board.lose();
    boardClose(board);
    EXPECT_TRUE(board.written.empty());
}

TEST(BoardClose, LineLostWhileEmptyingTheQueueEndsTheClose) {
    TricklingBoard board({"abc", "def", "ghi"});
    // The line goes after "abc" and "def"; "ghi" is never received, and the loop must end without
    // waiting for a count of 0.
    board.loseAfterChunks = 2;
    boardClose(board);
    EXPECT_TRUE(board.written.empty());
    EXPECT_EQ(board.received, "abcdef");
}

}  // namespace
}  // namespace zeph
