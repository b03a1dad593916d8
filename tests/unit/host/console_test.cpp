// SPDX-License-Identifier: GPL-3.0-or-later
// The console channel on real descriptors: standard input and output swapped for pipes, lines
// and the end of input coming in, bytes going out, and signals arriving meanwhile.
#include "host/console.hpp"
#include "host/process.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "descriptor_fixture.hpp"
#include "host/text.hpp"

namespace zeph {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using namespace zeph::test;

// Console input.

using ReadResult = std::pair<Text, bool>;  // the line, then atEndOfInput right after it

// One row of the table: the bytes put into the pipe and what each read must give. The length of
// `reads` sets how many reads are made, so a row also decides how often the channel is read past
// the end.
struct ConsoleReadCase {
    const char* name;
    Text input;
    std::vector<ReadResult> reads;
};

// Everything is written before the first read, on one thread. That works because the largest
// input, 3001 bytes, fits in the pipe; an input larger than the pipe would block in writeAll.
TEST(ConsoleChannelInput, LinesAndTheEndOfInputFromAClosedPipe) {
    const Text longLine = patternLine(3000);
    // Only the CR directly before the line's end goes: "a\r\r\n" must give "a\r". The `s` suffix
    // on the row that starts with NUL keeps the bytes after the NUL, which a plain literal would
    // lose.
    const std::vector<ConsoleReadCase> cases = {
        {"uci LF", "uci\n", {{"uci", false}, {"", true}, {"", true}}},
        {"uci CR LF", "uci\r\n", {{"uci", false}, {"", true}}},
        {"lone CR kept", "a\rb\n", {{"a\rb", false}, {"", true}}},
        {"one CR removed", "a\r\r\n", {{"a\r", false}, {"", true}}},
        {"last line without LF", "quit", {{"quit", true}, {"", true}, {"", true}}},
        {"last line ending in CR", "quit\r", {{"quit", true}, {"", true}}},
        {"empty line", "\n", {{"", false}, {"", true}}},
        {"empty input", "", {{"", true}, {"", true}}},
        {"3000-byte line", longLine + "\n", {{longLine, false}, {"", true}}},
        {"NUL TAB and high bytes", "\0\x80\xc4\xff\t \n"s, {{"\0\x80\xc4\xff\t "s, false}}},
        // The end is noticed only when a read meets it, not while lines are still waiting.
        {"several lines",
         "uci\nisready\r\n\ngo depth 5\nquit",
         {{"uci", false},
          {"isready", false},
          {"", false},
          {"go depth 5", false},
          {"quit", true},
          {"", true}}},
    };
    for (const ConsoleReadCase& c : cases) {
        Pipe in;
        writeAll(in.writeEnd, c.input);
        // The end of input exists only once no write end is open; otherwise the read after the
        // last line would block.
        in.closeWrite();
        std::vector<ReadResult> got;
        // Starts as true so that the check below fails unless the value asked of the channel
        // replaces it.
        bool endBeforeFirstRead = true;
        {
            // Declared before the channel, so the channel is destroyed first, while descriptor 0
            // is still the pipe.
            StdioSwap swap(STDIN_FILENO, in.readEnd);
            ConsoleChannel console;
            console.openConsoleInput();
            // Opening must not look for the end: even the row with empty input expects false here
            // and true only after its first read.
            endBeforeFirstRead = console.atEndOfInput();
            for (size_t i = 0; i < c.reads.size(); ++i) {
                Text line = console.readConsoleLine();
                got.emplace_back(line, console.atEndOfInput());
            }
        }
        EXPECT_FALSE(endBeforeFirstRead) << c.name;
        EXPECT_EQ(got, c.reads) << c.name;
    }
}

TEST(ConsoleChannelInput, LinesArrivingInPiecesOverTime) {
    // Long, but within the bound (ALineBeyondTheBoundIsCutAndTheGuiIsTold).
    const Text longLine = patternLine(kMaxConsoleLineBytes);
    Pipe in;
    std::thread writer([&] {
        const std::vector<Text> pieces = {"uc", "i\r", "\nis",          "ready\r", "\na",
                                          "\r", "b\n", longLine + "\r", "\n",      "quit"};
        for (const Text& piece : pieces) {
            writeAll(in.writeEnd, piece);
            std::this_thread::sleep_for(10ms);
        }
        in.closeWrite();
    });
    std::vector<ReadResult> got;
    {
        StdioSwap swap(STDIN_FILENO, in.readEnd);
        ConsoleChannel console;
        console.openConsoleInput();
        for (int i = 0; i < 6; ++i) {
            Text line = console.readConsoleLine();
            got.emplace_back(line, console.atEndOfInput());
        }
    }
    writer.join();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], ReadResult("uci", false));
    EXPECT_EQ(got[1], ReadResult("isready", false));
    EXPECT_EQ(got[2], ReadResult("a\rb", false));
    EXPECT_EQ(got[3].first.size(), longLine.size());
    EXPECT_TRUE(got[3] == ReadResult(longLine, false)) << "the long line was not returned whole";
    EXPECT_EQ(got[4], ReadResult("quit", true));
    EXPECT_EQ(got[5], ReadResult("", true));
}

// lineReady takes in what has come without waiting: a whole line makes it true, a part of one
// does not; the end of the input makes it true, and the last line without its end comes then.
TEST(ConsoleChannelInput, LineReadyTakesInWhatHasComeWithoutWaiting) {
    Pipe in;
    std::vector<int> ready;
    std::vector<ReadResult> got;
    WakeHandles handles;
    {
        StdioSwap swap(STDIN_FILENO, in.readEnd);
        ConsoleChannel console;
        console.openConsoleInput();
        handles = console.wakeHandles();
        auto look = [&] { ready.push_back(console.lineReady() ? 1 : 0); };
        auto read = [&] {
            Text line = console.readConsoleLine();
            got.emplace_back(line, console.atEndOfInput());
        };
        look();  // nothing yet
        writeAll(in.writeEnd, "is");
        look();  // half a line
        writeAll(in.writeEnd, "ready\r\nuci\nqu");
        look();
        read();
        look();
        read();
        look();  // "qu" only
        writeAll(in.writeEnd, "it");
        in.closeWrite();
        look();  // the end has come
        read();
        look();
    }
    EXPECT_EQ(ready, (std::vector<int>{0, 0, 1, 1, 0, 1, 1}));
    EXPECT_EQ(got, (std::vector<ReadResult>{{"isready", false}, {"uci", false}, {"quit", true}}));
    ASSERT_FALSE(handles.empty());
    EXPECT_EQ(handles[0], STDIN_FILENO) << "standard input is watched directly";
}

// A line longer than the console's bound comes cut to it, the GUI told once for each such line
// on standard output; the rest of the line never reaches memory, and the next lines are whole.
TEST(ConsoleChannelInput, ALineBeyondTheBoundIsCutAndTheGuiIsTold) {
    const Text atBound = patternLine(kMaxConsoleLineBytes);
    const Text megabyte(1 << 20, 'm');
    Pipe in;
    Pipe out;
    std::thread gui([&] {
        writeAll(in.writeEnd, Text(70000, 'a') + "\nisready\n" + atBound + "\r\n" + atBound +
                                  "b\n" + "position startpos moves " + megabyte + "\nuci\n" +
                                  megabyte);
        in.closeWrite();
    });
    std::vector<ReadResult> got;
    std::vector<int> ready;
    {
        StdioSwap swapIn(STDIN_FILENO, in.readEnd);
        StdioSwap swapOut(STDOUT_FILENO, out.writeEnd);
        ConsoleChannel console;
        console.openConsoleInput();
        for (int i = 0; i < 7; ++i) {
            if (i == 4) {
                // Taken in by a look-ahead: the same cut, the same note.
                while (!console.lineReady()) {
                    std::this_thread::sleep_for(1ms);
                }
            }
            Text line = console.readConsoleLine();
            got.emplace_back(line, console.atEndOfInput());
        }
        gui.join();
    }
    const Text position = ("position startpos moves " + megabyte).substr(0, kMaxConsoleLineBytes);
    EXPECT_EQ(got, (std::vector<ReadResult>{{Text(kMaxConsoleLineBytes, 'a'), false},
                                            {"isready", false},
                                            {atBound, false},
                                            {atBound, false},
                                            {position, false},
                                            {"uci", false},
                                            {Text(kMaxConsoleLineBytes, 'm'), true}}));
    const Text note = Text(kCutLineNote) + kConsoleLineEnd;
    EXPECT_EQ(readAvailable(out.readEnd), note + note + note + note);
}

TEST(ConsoleChannelInput, AfterTheEndReadsReturnAtOnceWithoutReadingAgain) {
    Pipe first;
    writeAll(first.writeEnd, "quit");
    first.closeWrite();
    Pipe second;  // stays open and empty: a read from it would block
    ReadResult afterEnd;
    bool returnedAtOnce = false;
    {
        StdioSwap swapFirst(STDIN_FILENO, first.readEnd);
        ConsoleChannel console;
        console.openConsoleInput();
        ASSERT_EQ(console.readConsoleLine(), "quit");
        ASSERT_TRUE(console.atEndOfInput());

        // Replaces descriptor 0 under the open channel. The swaps are undone in reverse order:
        // this one puts the first pipe back, then swapFirst puts the real standard input back.
        StdioSwap swapSecond(STDIN_FILENO, second.readEnd);
        // The read runs on another thread so that a blocked read shows up as a timeout here
        // instead of hanging the test.
        auto pending = std::async(std::launch::async, [&] {
            Text line = console.readConsoleLine();
            return ReadResult(line, console.atEndOfInput());
        });
        returnedAtOnce = pending.wait_for(2s) == std::future_status::ready;
        // Without this a blocked read would never finish and pending.get() below would wait
        // forever.
        if (!returnedAtOnce) {
            writeAll(second.writeEnd, "late\n");  // unblock the read
            second.closeWrite();
        }
        afterEnd = pending.get();
    }
    EXPECT_TRUE(returnedAtOnce) << "readConsoleLine waited on standard input after its end";
    EXPECT_EQ(afterEnd, ReadResult("", true));
}

TEST(ConsoleChannelInput, ClosingTheChannelLeavesTheStandardDescriptorsOpen) {
    Pipe in;
    writeAll(in.writeEnd, "uci\n");
    bool stdinOpen = false;
    bool stdoutOpen = false;
    {
        StdioSwap swap(STDIN_FILENO, in.readEnd);
        {
            ConsoleChannel console;
            console.openConsoleInput();
            ASSERT_EQ(console.readConsoleLine(), "uci");
            // The channel is closed here and then destroyed at the end of the block, so the checks
            // cover both.
            console.closeConsoleInput();
        }
        // Checked while the swap is still in place. Its restore puts a descriptor back on 0 with
        // dup2, which would hide that the channel had closed it. F_GETFD fails with -1 on a closed
        // descriptor.
        stdinOpen = fcntl(STDIN_FILENO, F_GETFD) != -1;
        stdoutOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1;
    }
    EXPECT_TRUE(stdinOpen);
    EXPECT_TRUE(stdoutOpen);
}

// ---------------------------------------------------------------------------------------------
// Console output.

// Runs the writes with standard output on a pipe and returns what the pipe holds right after
// them, while the channel still exists: nothing may be held back for a later flush.
Text bytesWrittenBy(const std::function<void(ConsoleChannel&)>& writes) {
    Pipe out;
    Text captured;
    {
        StdioSwap swap(STDOUT_FILENO, out.writeEnd);
        ConsoleChannel console;
        writes(console);
        // Nobody drains the pipe while `writes` runs, so the output has to fit in it. Reading does
        // not wait, so bytes the channel still held back would be missing from the result.
        captured = readAvailable(out.readEnd);
    }
    return captured;
}

TEST(ConsoleChannelOutput, BytesReachStandardOutputExactlyAndAtOnce) {
    // `line` chooses writeConsoleLine, which adds LF, over writeConsoleText, which adds nothing.
    // An empty text therefore writes no bytes, while an empty line writes "\n".
    struct Write {
        bool line;
        Text text;
    };
    struct Case {
        std::vector<Write> writes;
        Text expected;
    };
    const std::vector<Case> cases = {
        {{{true, "readyok"}}, "readyok\n"},
        {{{false, "bestmove "}, {true, "e2e4"}}, "bestmove e2e4\n"},
        {{{true, ""}}, "\n"},
        {{{false, ""}}, ""},
        {{{false, "a\nb"}}, "a\nb"},
        {{{false, "info depth "}, {false, "5"}, {false, " pv "}, {true, "e2-e4"}},
         "info depth 5 pv e2-e4\n"},
        {{{true, "\0\xff\r"s}, {true, "uciok"}}, "\0\xff\r\nuciok\n"s},
    };
    for (const Case& c : cases) {
        const Text written = bytesWrittenBy([&](ConsoleChannel& console) {
            for (const Write& w : c.writes) {
                if (w.line) {
                    console.writeConsoleLine(w.text);
                } else {
                    console.writeConsoleText(w.text);
                }
            }
        });
        EXPECT_EQ(written, c.expected);
    }
}

TEST(ConsoleChannelOutput, WriteInterruptedBySignalsIsContinuedToTheEnd) {
    SignalCatcher catcher(SIGUSR1);
    // With its LF this is 204801 bytes, more than a Linux pipe holds by default, so the write
    // cannot finish before the reader has drained part of it.
    const Text line = patternLine(200 * 1024);
    const Text expected = line + "\n";
    Pipe out;
    Text received;
    // The reader drains in bursts with pauses between them, so the writer waits on a full pipe
    // while the signals arrive: some cut a write short after part of it went through, others
    // interrupt a write before any byte of it went through.
    std::thread reader([&] {
        char buffer[16384];
        while (received.size() < expected.size()) {
            ssize_t n = read(out.readEnd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(20ms);
        }
    });
    std::atomic<bool> writing{true};
    // Taken here, on the thread that writes; inside the signaller's lambda pthread_self() would
    // name the signaller.
    const pthread_t writerThread = pthread_self();
    std::thread signaller([&] {
        while (writing.load()) {
            pthread_kill(writerThread, SIGUSR1);
            std::this_thread::sleep_for(2ms);
        }
    });
    {
        StdioSwap swap(STDOUT_FILENO, out.writeEnd);
        ConsoleChannel console;
        console.writeConsoleLine(line);
        writing.store(false);
        // The signaller must have stopped before `catcher` puts the previous action back, because
        // the default action of SIGUSR1 ends the process.
        signaller.join();
    }
    // With the swap undone this is the last write end, so closing it gives the reader an end of
    // file. If bytes were lost, the reader stops there and does not wait for the full size.
    out.closeWrite();
    reader.join();

    // Without a caught signal the test would have shown nothing about interrupted writes.
    EXPECT_GT(catcher.caught(), 0);
    // Equal sizes are required first, because std::mismatch below takes no end for `expected`.
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected)
        << "bytes differ from offset "
        << std::mismatch(received.begin(), received.end(), expected.begin()).first -
               received.begin();
}

TEST(ConsoleChannelOutput, WriteToAClosedReaderIsDroppedAndTheProgramGoesOn) {
    // Keeps the SIGPIPE action from before ignoreBrokenPipe() and puts it back when the test ends,
    // so later tests run with the action they expect.
    SavedSignalAction savedPipeAction(SIGPIPE);
    ignoreBrokenPipe();
    Pipe closedReader;
    // With no read end left, a write to this pipe fails with EPIPE, or raises SIGPIPE if that is
    // not ignored.
    closedReader.closeRead();
    Pipe fresh;
    Text afterwards;
    {
        StdioSwap swap(STDOUT_FILENO, closedReader.writeEnd);
        ConsoleChannel console;
        console.writeConsoleText("info depth 5 pv ");
        console.writeConsoleLine(patternLine(100 * 1024));
        console.writeConsoleLine("readyok");
        // Standard output works again: the next line is written, the refused ones are not.
        dup2(fresh.writeEnd, STDOUT_FILENO);
        console.writeConsoleLine("bestmove e2e4");
        afterwards = readAvailable(fresh.readEnd);
    }
    EXPECT_EQ(afterwards, "bestmove e2e4\n");
}

}  // namespace
}  // namespace zeph
