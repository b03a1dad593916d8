// SPDX-License-Identifier: GPL-3.0-or-later
// The line to the board with both directions logged: how the board's bytes become entries,
// lines that stop half-way or never end, and that the program sees exactly what it would
// without the log.
#include "board/logged_board_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/greeting.hpp"
#include "fakes.hpp"
#include "relay/report_reader.hpp"

namespace zeph {
namespace {

using test::RecordingConsole;
using test::ScriptedBoard;
using test::TestLog;

const Text kGone = "note       the line to the board is gone";

// The greeting's pause, over at once.
WakeWait noPause(const WakeHandles&, int32_t) {
    return WakeWait::timedOut;
}

// Reads byte by byte until the line is gone; returns what the reader got.
Text readAll(BoardLink& link) {
    Text got;
    for (int guard = 0; guard < 100000; ++guard) {
        Text byte = link.readByte();
        if (byte.empty() && link.isLost()) {
            break;
        }
        got += byte;
    }
    return got;
}

TEST(LoggedBoardLink, BoardBytesBecomeOneEntryPerLine) {
    const struct {
        Text bytes;
        std::vector<Text> entries;
    } cases[] = {
        {"Ready\r\n 1. e2-e4 00:00\r\n", {"Ready", " 1. e2-e4 00:00"}},
        {"Board 2.0\x17", {"Board 2.0<ETB>"}},
        {"\r\n>\x17", {"", "><ETB>"}},
        // A bare LF is shown; a CR that is not right before the LF is shown.
        {"bare\n", {"bare\\x0A"}},
        {"x\ry\r\n\r\r\n", {"x\\x0Dy", "\\x0D"}},
        {Text("\x00\x01\xe4\xff\x7f\r\n", 7), {"\\x00\\x01\\xE4\\xFF\\x7F"}},
        {"back\\slash\r\n", {"back\\\\slash"}},
        // What comes before the line is lost is shown as far as it came.
        {"e7-e5 00:0", {"e7-e5 00:0 [unfinished]"}},
    };
    for (const auto& c : cases) {
        TestLog t;
        ScriptedBoard board(c.bytes);
        LoggedBoardLink logged(board, t.log);
        EXPECT_EQ(readAll(logged), c.bytes);
        std::vector<Text> expected;
        for (const Text& text : c.entries) {
            expected.push_back("from board" + (text.empty() ? Text() : " " + text));
        }
        expected.push_back(kGone);
        EXPECT_EQ(t.withoutTimes(), expected) << c.entries[0];
    }
}

// The entry for a line is in the log before the reader gets the byte that ends it, so the log
// shows each line before the program acts on it.
TEST(LoggedBoardLink, LineIsLoggedBeforeItsLastByteIsHandedOn) {
    TestLog t;
    ScriptedBoard board("Ready\r\nok\x17");
    LoggedBoardLink logged(board, t.log);
    Text handedOn;
    std::vector<Text> seenAtEntry;
    t.record.onAppend = [&](const Text&) { seenAtEntry.push_back(handedOn); };
    while (!logged.isLost()) {
        handedOn += logged.readByte();
    }
    EXPECT_EQ(seenAtEntry, (std::vector<Text>{"Ready\r", "Ready\r\nok", "Ready\r\nok\x17"}));
}

TEST(LoggedBoardLink, OverlongLineShowsItsHeadAtOnceAndCountsTheRest) {
    for (const Text& end : {Text("\r\n"), Text("\x17")}) {
        TestLog t;
        ScriptedBoard board(Text(kLogLineLimit, 'a') + Text(1000, 'b') + end);
        LoggedBoardLink logged(board, t.log);
        for (size_t i = 0; i < kLogLineLimit; ++i) {
            logged.readByte();
        }
        // A board that never ends its line still leaves its first bytes in the log.
        ASSERT_EQ(t.withoutTimes(),
                  std::vector<Text>{"from board " + Text(kLogLineLimit, 'a') + " [unfinished]"});
        readAll(logged);
        const Text ending = end == "\x17" ? "<ETB>" : "";
        EXPECT_EQ(t.withoutTimes().at(1),
                  "from board [continued] [1000 more bytes left out]" + ending);
        EXPECT_EQ(t.withoutTimes().size(), 3u);
    }
}

// A board link whose bytes come in bursts: waitForInput with bytes waiting says true; with none
// it says false, as after a silence, and the next burst arrives meanwhile. Reads with nothing
// waiting and no burst left find the line gone.
class BurstBoard final : public BoardLink {
  public:
    explicit BurstBoard(std::vector<Text> bursts) : bursts_(std::move(bursts)) {}

    Text readByte() override {
        if (waiting_.empty() && !arrive()) {
            lost_ = true;
            return Text();
        }
        Text byte = waiting_.substr(0, 1);
        waiting_.erase(0, 1);
        return byte;
    }
    Text readBytes(int64_t count) override {
        Text taken = waiting_.substr(0, static_cast<size_t>(count));
        waiting_.erase(0, taken.size());
        return taken;
    }
    void writeLine(const Text& text) override { written.push_back(text); }
    int64_t pendingCount() override { return static_cast<int64_t>(waiting_.size()); }
    bool waitForInput(int32_t milliseconds) override {
        waits.push_back(milliseconds);
        if (!waiting_.empty()) {
            return true;
        }
        arrive();
        return false;
    }
    bool isLost() const override { return lost_; }

    std::vector<int32_t> waits;
    std::vector<Text> written;

  private:
    bool arrive() {
        if (next_ >= bursts_.size()) {
            return false;
        }
        waiting_ += bursts_[next_++];
        return true;
    }
    std::vector<Text> bursts_;
    size_t next_ = 0;
    Text waiting_;
    bool lost_ = false;
};

// A line that stops half-way is shown while the reader waits for the rest.
TEST(LoggedBoardLink, HalfLineIsShownWhenTheBoardFallsSilent) {
    TestLog t;
    BurstBoard board({"Sendinfo 00:00  ", "  3  22  e2-e4\r\n", "Ready\r\n"});
    LoggedBoardLink logged(board, t.log);
    EXPECT_EQ(readBoardLine(logged), "Sendinfo 00:00    3  22  e2-e4");
    EXPECT_EQ(readBoardLine(logged), "Ready");
    EXPECT_EQ(t.withoutTimes(), (std::vector<Text>{
                                    "from board Sendinfo 00:00   [unfinished]",
                                    "from board [continued]   3  22  e2-e4",
                                    "from board Ready",
                                }));
    // The link waits before a read only inside a line, and only for the silence that shows a
    // half line; a line's first byte is read straight away.
    EXPECT_FALSE(board.waits.empty());
    for (int32_t waited : board.waits) {
        EXPECT_EQ(waited, kUnfinishedLineMs);
    }
    EXPECT_EQ(board.waits.size(), Text("Sendinfo 00:00    3  22  e2-e4\r\nReady\r\n").size() - 2);
}

TEST(LoggedBoardLink, HalfLineIsShownBeforeActingOnSilenceOrSendingOrClosing) {
    TestLog t;
    BurstBoard board({"half", " a line\r\nrest"});
    LoggedBoardLink logged(board, t.log);
    for (int i = 0; i < 4; ++i) {
        logged.readByte();
    }
    // The caller's own wait runs out: it is about to act on the silence.
    EXPECT_FALSE(logged.waitForInput(3000));
    logged.writeLine("CLOSE");
    logged.readBytes(100);
    logged.finish();
    logged.finish();
    EXPECT_EQ(board.written, std::vector<Text>{"CLOSE"});
    EXPECT_EQ(t.withoutTimes(), (std::vector<Text>{
                                    "from board half [unfinished]",
                                    "to board   CLOSE",
                                    "from board [continued]  a line",
                                    "from board rest [unfinished]",
                                }));
}

// The program does exactly the same with the log as without it: the same console output, the
// same commands to the board, the same outcomes, with every byte read the same way.
TEST(LoggedBoardLink, ProgramSeesTheSameDialogue) {
    const Text fromBoard =
        Text("Board \xe4 2.0\x17") + "OK\x17" + "Sendinfo 00:00    3     22  e2-e4 e7-e5\r\n" +
        "Ready\r\n 1. e2-e4 00:00\r\n" + "garbage \x01\x02\n" + "2. Ng1xf3 00:01\x17" + "left over";
    auto play = [](BoardLink& link, ScriptedBoard& board, RecordingConsole& console) {
        std::vector<int> outcomes;
        outcomes.push_back(static_cast<int>(boardGreeting(link, console, noPause)));
        outcomes.push_back(static_cast<int>(awaitBoardMove(link, console)));
        outcomes.push_back(static_cast<int>(awaitBoardMove(link, console)));
        boardClose(link);
        EXPECT_TRUE(board.unread().empty());
        return outcomes;
    };
    ScriptedBoard plainBoard(fromBoard);
    RecordingConsole plainConsole;
    const std::vector<int> plain = play(plainBoard, plainBoard, plainConsole);

    TestLog t;
    ScriptedBoard board(fromBoard);
    LoggedBoardLink logged(board, t.log);
    RecordingConsole console;
    EXPECT_EQ(play(logged, board, console), plain);
    EXPECT_EQ(console.output, plainConsole.output);
    EXPECT_EQ(board.written, plainBoard.written);
    EXPECT_EQ(board.byteReads, plainBoard.byteReads);
    EXPECT_EQ(board.bulkReads, plainBoard.bulkReads);
    EXPECT_EQ(t.withoutTimes(), (std::vector<Text>{
                                    "to board   ENGLISH",
                                    "to board   OPEN",
                                    "from board Board \\xE4 2.0<ETB>",
                                    "to board   SENDINFO ON",
                                    "from board OK<ETB>",
                                    "from board Sendinfo 00:00    3     22  e2-e4 e7-e5",
                                    "from board Ready",
                                    "from board  1. e2-e4 00:00",
                                    "from board garbage \\x01\\x02\\x0A",
                                    "from board 2. Ng1xf3 00:01<ETB>",
                                    "from board left over [unfinished]",
                                    "to board   CLOSE",
                                }));
}

}  // namespace
}  // namespace zeph
