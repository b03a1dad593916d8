// The line channels on real descriptors: standard input and output swapped for pipes, the
// settings-file reader on temporary files, and the process facilities around them.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <stdio_ext.h>
#endif

#include <gtest/gtest.h>

#include "host/console.hpp"
#include "host/line_assembler.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/text_file.hpp"

namespace zeph {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// A line of `size` bytes that uses every byte value except LF and CR.
Text patternLine(size_t size) {
    // Stepping by 7, which shares no factor with 256, visits all 256 byte values in every 256
    // positions. LF comes up at i = 38 (266 % 256 = 10) and CR at i = 75 (525 % 256 = 13); both
    // become 'z', so the line holds no ending of its own and a test can append one.
    Text line;
    line.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(i * 7 % 256);
        if (c == '\n' || c == '\r') {
            c = 'z';
        }
        line.push_back(c);
    }
    return line;
}

// ---------------------------------------------------------------------------------------------
// LineAssembler: the line rules whatever the size of the pieces the stream arrives in.

struct Assembled {
    std::vector<Text> lines;
    // Tells an empty last line from none at all: the stream "\r" expects true with an empty text,
    // while "uci\n" expects false.
    bool hasLastLine = false;
    Text lastLine;
    // The comparison covers lastLine even when hasLastLine is false, so the text has to be empty
    // in that case for two results to match.
    bool operator==(const Assembled&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it for PrintToString,
// so a failure shows the lines instead of raw object bytes.
void PrintTo(const Assembled& a, std::ostream* os) {
    *os << testing::PrintToString(a.lines);
    if (a.hasLastLine) {
        *os << " + last " << testing::PrintToString(a.lastLine);
    }
}

// Feeds the stream in pieces whose sizes cycle through `sizes`, taking lines as they complete.
Assembled assembleInPieces(const Text& stream, const std::vector<size_t>& sizes) {
    LineAssembler assembler;
    Assembled result;
    size_t offset = 0;
    size_t piece = 0;
    Text line;
    while (offset < stream.size()) {
        // The second bound cuts the final piece to what is left. With sizes {7, 1} and a stream of
        // 10 bytes the pieces are 7, 1 and 2.
        size_t size = std::min(sizes[piece++ % sizes.size()], stream.size() - offset);
        assembler.feed(stream.data() + offset, size);
        offset += size;
        // One piece can complete several lines, as "\n\n" fed whole does, so lines are taken until
        // none is ready.
        while (assembler.takeLine(line)) {
            result.lines.push_back(line);
        }
    }
    // Asked for after the whole stream is fed and every complete line taken, so what remains can
    // be just the bytes behind the final LF.
    result.hasLastLine = assembler.takeLastLine(result.lastLine);
    if (!result.hasLastLine) {
        // Gives the text a fixed value when there is no last line, because the comparison with the
        // expected result includes it.
        result.lastLine.clear();
    }
    return result;
}

struct StreamCase {
    const char* name;
    Text stream;
    Assembled expected;
};

std::vector<StreamCase> streamCases() {
    const Text longLine = patternLine(3000);
    // Texts with an embedded NUL carry the s suffix; a plain literal would be cut at the first NUL
    // when turned into a string.
    return {
        {"LF", "uci\n", {{"uci"}, false, ""}},
        {"CR LF", "uci\r\n", {{"uci"}, false, ""}},
        {"lone CR kept", "a\rb\n", {{"a\rb"}, false, ""}},
        {"one CR removed", "a\r\r\n", {{"a\r"}, false, ""}},
        {"CR CR LF", "\r\r\n", {{"\r"}, false, ""}},
        {"empty line CR LF", "\r\n", {{""}, false, ""}},
        {"empty lines", "\n\n", {{"", ""}, false, ""}},
        {"last line without LF", "quit", {{}, true, "quit"}},
        {"last line ending in CR", "quit\r", {{}, true, "quit"}},
        {"lone CR at the end", "\r", {{}, true, ""}},
        {"mixed ends", "a\nb\r\nc", {{"a", "b"}, true, "c"}},
        {"blank lines between", "x\n\r\n\ny", {{"x", "", ""}, true, "y"}},
        {"NUL TAB and high bytes", "\0\x80\xc4\xff\t \n"s, {{"\0\x80\xc4\xff\t "s}, false, ""}},
        {"3000 bytes", longLine + "\r\n" + longLine, {{longLine}, true, longLine}},
        {"empty stream", "", {{}, false, ""}},
    };
}

TEST(LineAssembler, PiecesOfEverySizeGiveTheSameLines) {
    for (const StreamCase& c : streamCases()) {
        std::vector<std::vector<size_t>> schemes = {{1, 2, 3, 5, 8, 13}, {7, 1}};
        // Uniform sizes run from single bytes to one more than the stream, which delivers it
        // whole. For the 5 bytes of "uci\r\n", size 4 is the one that puts CR and LF in different
        // pieces. An empty stream still gets size 1, but then nothing is fed.
        for (size_t size = 1; size <= c.stream.size() + 1; ++size) {
            schemes.push_back({size});
        }
        // One report per stream is enough: the first scheme that goes wrong.
        for (const std::vector<size_t>& sizes : schemes) {
            const Assembled got = assembleInPieces(c.stream, sizes);
            if (got != c.expected) {
                ADD_FAILURE() << c.name << ", pieces of " << testing::PrintToString(sizes)
                              << "\n  got      " << testing::PrintToString(got) << "\n  expected "
                              << testing::PrintToString(c.expected);
                break;
            }
        }
    }
}

TEST(LineAssembler, NothingIsHandedOutTwice) {
    LineAssembler assembler;
    Text line;
    EXPECT_FALSE(assembler.takeLine(line));
    assembler.feed("ab", 2);
    // Bytes without a line end stay pending: "ab" is not handed out until the LF that opens the
    // next piece arrives, and the "c" behind that LF starts a new pending line.
    EXPECT_FALSE(assembler.takeLine(line));
    assembler.feed("\nc", 2);
    ASSERT_TRUE(assembler.takeLine(line));
    EXPECT_EQ(line, "ab");
    EXPECT_FALSE(assembler.takeLine(line));
    ASSERT_TRUE(assembler.takeLastLine(line));
    EXPECT_EQ(line, "c");
    // Taking the last line uses it up, so "c" must not come back from either method.
    EXPECT_FALSE(assembler.takeLastLine(line));
    EXPECT_FALSE(assembler.takeLine(line));
}

// ---------------------------------------------------------------------------------------------
// Descriptors and signals.

int openDescriptorCount() {
    // The count includes the "." and ".." entries and the descriptor that opendir itself holds.
    // These extras are the same in each call, so compare two results with each other and don't
    // read one as an exact number. -1 means that the directory can't be opened.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

class Pipe {
  public:
    Pipe() {
        int fds[2];
        // If pipe() fails, both ends stay at -1 and the close methods do nothing.
        if (pipe(fds) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void closeRead() {
        if (readEnd >= 0) {
            close(readEnd);
            // Marking the end as closed keeps the destructor from closing the number again, when
            // it might already belong to another descriptor.
            readEnd = -1;
        }
    }
    // A reader meets the end of the pipe once every copy of the write end is closed. While a
    // StdioSwap has this end on standard output, that copy counts too.
    void closeWrite() {
        if (writeEnd >= 0) {
            close(writeEnd);
            writeEnd = -1;
        }
    }

    int readEnd = -1;
    int writeEnd = -1;
};

// Continues after short writes and EINTR, and gives up silently on any other error. It blocks once
// the pipe is full, so a test that writes more than a pipe holds needs a reader running at the
// same time.
void writeAll(int fd, const Text& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Whatever the pipe holds right now, without waiting.
Text readAvailable(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // With O_NONBLOCK an empty pipe makes read fail instead of waiting, which ends the loop just
    // as a closed write end does. The old flags are put back afterwards because they belong to the
    // open pipe, not to this call.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    Text bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    fcntl(fd, F_SETFL, flags);
    return bytes;
}

// Puts a descriptor in place of standard input or output until restore() or destruction.
// Nothing may be printed while standard output is replaced, so a test records what it sees and
// checks it after the swap is undone.
class StdioSwap {
  public:
    StdioSwap(int target, int replacement) : target_(target) {
        // Text still buffered in stdout belongs to the old destination, so it has to go out before
        // the descriptor changes.
        std::fflush(stdout);
        saved_ = dup(target);
        // The target becomes a second descriptor for the same pipe end. The Pipe keeps its own and
        // still has to close it.
        dup2(replacement, target);
    }
    ~StdioSwap() { restore(); }
    StdioSwap(const StdioSwap&) = delete;
    StdioSwap& operator=(const StdioSwap&) = delete;

    void restore() {
        // A negative saved_ means already restored, which lets the destructor run after an
        // explicit restore().
        if (saved_ < 0) {
            return;
        }
        // Flushed before the original returns, so anything buffered during the swap goes to the
        // replacement and doesn't turn up later on the real output.
        std::fflush(stdout);
        dup2(saved_, target_);
        close(saved_);
        saved_ = -1;
        // Forget any end-of-file or read-ahead the stdio stream may have picked up from the
        // replacement.
        std::clearerr(stdin);
#ifdef __GLIBC__
        __fpurge(stdin);
#endif
    }

  private:
    int target_;
    int saved_ = -1;
};

// A handler receives just the signal number, so the counts live in a global array indexed by it;
// 65 slots cover the numbers 0 to 64. Two catchers for the same signal would share one count.
std::atomic<int> signalsCaught[65];

void countSignal(int signal) {
    if (signal >= 0 && signal < 65) {
        signalsCaught[signal].fetch_add(1);
    }
}

// Installs a counting handler without SA_RESTART, so a signal interrupts blocking calls with
// EINTR (or a short count); the previous action comes back on destruction.
class SignalCatcher {
  public:
    explicit SignalCatcher(int signal) : signal_(signal) {
        // Cleared before the handler is installed, so the count starts at zero for this catcher
        // and no signal caught by it is lost to the reset.
        signalsCaught[signal].store(0);
        struct sigaction action {};
        action.sa_handler = &countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal, &action, &saved_);
    }
    ~SignalCatcher() { sigaction(signal_, &saved_, nullptr); }
    SignalCatcher(const SignalCatcher&) = delete;
    SignalCatcher& operator=(const SignalCatcher&) = delete;

    // May be lower than the number of signals sent, because an ordinary signal that is already
    // pending is not queued a second time. The tests therefore just ask for more than zero.
    int caught() const { return signalsCaught[signal_].load(); }

  private:
    int signal_;
    struct sigaction saved_ {};
};

class SavedSignalAction {
  public:
    explicit SavedSignalAction(int signal) : signal_(signal) {
        // A null new action makes sigaction report the current one without changing it. Construct
        // this before the code that alters the action.
        sigaction(signal, nullptr, &saved_);
    }
    ~SavedSignalAction() { sigaction(signal_, &saved_, nullptr); }
    SavedSignalAction(const SavedSignalAction&) = delete;
    SavedSignalAction& operator=(const SavedSignalAction&) = delete;

  private:
    int signal_;
    struct sigaction saved_ {};
};

// ---------------------------------------------------------------------------------------------
// Console input.

using ReadResult = std::pair<Text, bool>;  // the line, then atEndOfInput right after it

struct ConsoleReadCase {
    const char* name;
    Text input;
    // One entry per call to readConsoleLine. Entries after the first one marked true check that
    // reading past the end keeps giving an empty line.
    std::vector<ReadResult> reads;
};

TEST(ConsoleChannelInput, LinesAndTheEndOfInputFromAClosedPipe) {
    const Text longLine = patternLine(3000);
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
        // The whole input is written before anyone reads, which works because the longest case,
        // 3001 bytes, fits in the pipe. Closing the write end then lets the channel meet the end
        // of the input instead of waiting for more.
        writeAll(in.writeEnd, c.input);
        in.closeWrite();
        std::vector<ReadResult> got;
        bool endBeforeFirstRead = true;
        {
            StdioSwap swap(STDIN_FILENO, in.readEnd);
            ConsoleChannel console;
            console.openConsoleInput();
            // Expected to be false even for the empty input: opening does not look ahead, and the
            // end shows up with the first read.
            endBeforeFirstRead = console.atEndOfInput();
            for (size_t i = 0; i < c.reads.size(); ++i) {
                // The line is read in its own statement because atEndOfInput must be asked
                // afterwards, and the order in which arguments of one call are evaluated is not
                // fixed.
                Text line = console.readConsoleLine();
                got.emplace_back(line, console.atEndOfInput());
            }
        }
        EXPECT_FALSE(endBeforeFirstRead) << c.name;
        EXPECT_EQ(got, c.reads) << c.name;
    }
}

TEST(ConsoleChannelInput, LinesArrivingInPiecesOverTime) {
    // Longer than the usual 64 KiB pipe buffer on Linux, so writing it ahead of the reads would
    // block. That is why the pieces come from a separate thread.
    const Text longLine = patternLine(100 * 1024);
    Pipe in;
    std::thread writer([&] {
        const std::vector<Text> pieces = {"uc", "i\r", "\nis",          "ready\r", "\na",
                                          "\r", "b\n", longLine + "\r", "\n",      "quit"};
        for (const Text& piece : pieces) {
            writeAll(in.writeEnd, piece);
            // The pause makes it likely that each piece arrives in a read of its own, so that
            // "i\r" followed by "\nis" tests a CR whose LF is not there yet.
            std::this_thread::sleep_for(10ms);
        }
        in.closeWrite();
    });
    std::vector<ReadResult> got;
    {
        StdioSwap swap(STDIN_FILENO, in.readEnd);
        ConsoleChannel console;
        console.openConsoleInput();
        // Five lines and one read past the end. "quit" has no LF, so it already comes back with
        // the end flag set.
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
    // Compared as a plain condition, so a failure doesn't print 100 KiB of bytes.
    EXPECT_TRUE(got[3] == ReadResult(longLine, false)) << "the long line was not returned whole";
    EXPECT_EQ(got[4], ReadResult("quit", true));
    EXPECT_EQ(got[5], ReadResult("", true));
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

        // Standard input now leads to the silent pipe while the channel stays the same, so a
        // further read would hang. The swaps are undone in reverse order: first's read end
        // returns, then the original.
        StdioSwap swapSecond(STDIN_FILENO, second.readEnd);
        auto pending = std::async(std::launch::async, [&] {
            Text line = console.readConsoleLine();
            return ReadResult(line, console.atEndOfInput());
        });
        returnedAtOnce = pending.wait_for(2s) == std::future_status::ready;
        // Without this release a failing channel would block pending.get() forever and the test
        // would hang instead of reporting.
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
            console.closeConsoleInput();
        }
        // Checked while the swap is still in place: restoring uses dup2, which would open
        // descriptor 0 again and hide that the channel had closed it. fcntl returns -1 for a
        // closed descriptor.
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
        // Read before the channel is destroyed, so text that waited for its destructor would be
        // missing. Nothing drains the pipe until the writes return, so their output must fit in
        // it.
        captured = readAvailable(out.readEnd);
    }
    return captured;
}

TEST(ConsoleChannelOutput, BytesReachStandardOutputExactlyAndAtOnce) {
    struct Write {
        // True sends the text through writeConsoleLine, which adds an LF; false sends it through
        // writeConsoleText, which adds nothing. The three text writes and one line write of the
        // "info depth" case must therefore give a single LF.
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
    // SIGUSR1 ends a process by default, so the catcher has to be in place before the signaller
    // starts and outlast it.
    SignalCatcher catcher(SIGUSR1);
    // 204800 bytes plus the LF exceed the usual pipe buffer several times over, which makes the
    // write block again and again while the reader drains 16 KiB at a time.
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
    // Taken here because pthread_self inside the signaller would name the signaller. The signals
    // must hit the thread that is blocked in write.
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
        // Signalling stops before the swap is undone, so the calls that restore standard output
        // are not interrupted.
        writing.store(false);
        signaller.join();
    }
    // The scope above has already dropped the copy on standard output, so this closes the last
    // write end. If bytes were lost, the reader then meets the end instead of waiting forever in
    // join.
    out.closeWrite();
    reader.join();

    EXPECT_GT(catcher.caught(), 0);
    // Equal lengths are required first because std::mismatch below walks expected for as long as
    // received lasts.
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected)
        << "bytes differ from offset "
        << std::mismatch(received.begin(), received.end(), expected.begin()).first -
               received.begin();
}

TEST(ConsoleChannelOutput, WriteToAClosedReaderIsDroppedAndTheProgramGoesOn) {
    // Must come before ignoreBrokenPipe, so that the action it saves is the one from before the
    // call and later tests get that back.
    SavedSignalAction savedPipeAction(SIGPIPE);
    ignoreBrokenPipe();
    Pipe closedReader;
    // With no reader left, a write fails with EPIPE and raises SIGPIPE, which by default would end
    // the test program.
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
        // Holds the last line alone: neither the unfinished "info depth 5 pv " nor the refused
        // lines may be kept and sent later.
        afterwards = readAvailable(fresh.readEnd);
    }
    EXPECT_EQ(afterwards, "bestmove e2e4\n");
}

// ---------------------------------------------------------------------------------------------
// Pause.

TEST(PauseMilliseconds, LastsTheWholeTimeThoughSignalsAndInputArrive) {
    SignalCatcher userSignal(SIGUSR1);
    SignalCatcher alarmSignal(SIGALRM);
    Pipe in;
    // Standard input is a pipe here so that a line can arrive during the pause, about 80 ms in; a
    // pause that waited on input would then end early.
    StdioSwap swap(STDIN_FILENO, in.readEnd);
    const pthread_t pausingThread = pthread_self();
    std::thread interrupter([&] {
        // Signals go out at roughly 40, 80, 120 and 160 ms, alternating SIGUSR1 and SIGALRM, all
        // well inside the 250 ms. A pause that didn't resume after EINTR would return at the first
        // one.
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(40ms);
            pthread_kill(pausingThread, i % 2 == 0 ? SIGUSR1 : SIGALRM);
            if (i == 1) {
                writeAll(in.writeEnd, "isready\n");
            }
        }
    });
    const auto start = std::chrono::steady_clock::now();
    pauseMilliseconds(250);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    interrupter.join();

    // Checks a lower bound alone, since a busy machine can make the pause longer.
    EXPECT_GE(elapsed, 250ms);
    EXPECT_GT(userSignal.caught() + alarmSignal.caught(), 0) << "no signal reached the pause";
}

// ---------------------------------------------------------------------------------------------
// Text files.

class TextFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zeph-textfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error_code form reports failure without throwing, so clean-up can't raise an
        // exception out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    Text pathOf(const Text& name) const { return dir_ + "/" + name; }

    Text writeFile(const Text& name, const Text& bytes) const {
        const Text path = pathOf(name);
        // Binary mode writes the bytes as given. The stream is closed when the function returns,
        // so the content is on file before the caller opens the path.
        std::ofstream file(path, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Reads the way the settings reader does: lines for as long as the end is not reached.
    static std::vector<Text> readAllLines(TextFile& file) {
        std::vector<Text> lines;
        // The guard ends the loop if a reader never reports its end, so the test fails on the
        // extra lines instead of hanging. Unlike the console, the file reader is expected to know
        // its end before another read: "one\ntwo\nthree\n" gives three lines, not a fourth empty
        // one.
        for (int guard = 0; !file.atEndOfFile() && guard < 10000; ++guard) {
            lines.push_back(file.readFileLine());
        }
        return lines;
    }

    Text dir_;
};

TEST_F(TextFileTest, LinesByTheConsoleRules) {
    struct Case {
        const char* name;
        Text content;
        std::vector<Text> lines;
    };
    const std::vector<Case> cases = {
        {"three lines, no final LF", "one\ntwo\nthree", {"one", "two", "three"}},
        {"three lines, final LF", "one\ntwo\nthree\n", {"one", "two", "three"}},
        {"CR LF", "one\r\ntwo\r\nthree\r\n", {"one", "two", "three"}},
        {"CR LF and LF mixed", "one\r\ntwo\nthree", {"one", "two", "three"}},
        {"empty file", "", {}},
        {"single LF", "\n", {""}},
        {"blank line inside", "com=COM2:\n\nbaud=9600\n", {"com=COM2:", "", "baud=9600"}},
        {"lone CR kept", "a\rb\r\n", {"a\rb"}},
        {"last line ending in CR", "a\nb\r", {"a", "b"}},
        {"bytes kept, 0x1A included", "k\0=\xff\x1a\nx"s, {"k\0=\xff\x1a"s, "x"}},
    };
    for (const Case& c : cases) {
        const Text path = writeFile("settings.ini", c.content);
        TextFile file;
        ASSERT_TRUE(file.openTextFile(path)) << c.name;
        EXPECT_EQ(readAllLines(file), c.lines) << c.name;
        EXPECT_TRUE(file.atEndOfFile()) << c.name;
        EXPECT_EQ(file.readFileLine(), "") << c.name;
        file.closeTextFile();
        EXPECT_TRUE(file.atEndOfFile()) << c.name;
    }
}

TEST_F(TextFileTest, LongLinesAcrossManyReads) {
    std::vector<Text> lines;
    Text content;
    for (int i = 0; i < 40; ++i) {
        // The lengths run from 5000 to 5039, so the line ends fall at shifting offsets, and LF
        // alternates with CR LF.
        lines.push_back(patternLine(5000 + static_cast<size_t>(i)));
        content += lines.back() + (i % 2 == 0 ? "\n" : "\r\n");
    }
    TextFile file;
    ASSERT_TRUE(file.openTextFile(writeFile("long.ini", content)));
    const std::vector<Text> got = readAllLines(file);
    ASSERT_EQ(got.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(got[i] == lines[i]) << "line " << i + 1 << " differs";
    }
}

TEST_F(TextFileTest, MissingFileFailsQuietly) {
    TextFile file;
    EXPECT_FALSE(file.openTextFile(pathOf("missing.ini")));
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(file.atEndOfFile());
    EXPECT_EQ(file.readFileLine(), "");
    // Closing must be harmless both after a failed open and when repeated.
    file.closeTextFile();
    file.closeTextFile();
    EXPECT_TRUE(readAllLines(file).empty());
}

TEST_F(TextFileTest, ClosedFileIsAtItsEnd) {
    TextFile file;
    ASSERT_TRUE(file.openTextFile(writeFile("a.ini", "one\ntwo\n")));
    EXPECT_FALSE(file.atEndOfFile());
    EXPECT_EQ(file.readFileLine(), "one");
    file.closeTextFile();
    EXPECT_FALSE(file.isOpen());
    // "two" is still unread at this point; closing discards it, and it must not appear among the
    // lines of the next file.
    EXPECT_TRUE(file.atEndOfFile());
    EXPECT_EQ(file.readFileLine(), "");

    // Opened again, the same reader starts from the first byte of the new file.
    ASSERT_TRUE(file.openTextFile(writeFile("b.ini", "name=x\nmodul=y")));
    EXPECT_EQ(readAllLines(file), (std::vector<Text>{"name=x", "modul=y"}));
}

TEST_F(TextFileTest, DirectoryYieldsNoLines) {
    TextFile file;
    // The result is left unchecked because opening a directory for reading can succeed on Linux
    // while reading from it fails. Either outcome is accepted, as long as no more than one line
    // comes out and it is empty.
    file.openTextFile(dir_);
    const std::vector<Text> lines = readAllLines(file);
    EXPECT_LT(lines.size(), 2u);
    for (const Text& line : lines) {
        EXPECT_EQ(line, "");
    }
}

TEST_F(TextFileTest, FileExistsOnlyForReadableFiles) {
    EXPECT_TRUE(fileExists(writeFile("present.ini", "com=COM2:\n")));
    EXPECT_TRUE(fileExists(writeFile("empty.ini", "")));
    EXPECT_FALSE(fileExists(pathOf("missing.ini")));
    // The path exists but is a directory, so being able to find the name is not enough.
    EXPECT_FALSE(fileExists(dir_));
    EXPECT_FALSE(fileExists(""));
}

TEST_F(TextFileTest, FileExistsIsFalseForAFileThatMayNotBeRead) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser may read any file";
    }
    const Text path = writeFile("locked.ini", "com=COM2:\n");
    // Mode 0 removes read permission from the owner too. TearDown can still delete the file, since
    // that depends on the permissions of the directory.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_FALSE(fileExists(path));
    TextFile file;
    EXPECT_FALSE(file.openTextFile(path));
    EXPECT_TRUE(file.atEndOfFile());
}

TEST_F(TextFileTest, NameWithoutDirectoryIsInTheWorkingDirectory) {
    writeFile("zephrantile.ini", "baud=9600\n");
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // Results are recorded and checked after the directory is changed back; a failed ASSERT here
    // would return early and leave the whole process in the temporary directory.
    const bool exists = fileExists("zephrantile.ini");
    TextFile file;
    const bool opened = file.openTextFile("zephrantile.ini");
    const std::vector<Text> lines = readAllLines(file);
    file.closeTextFile();
    EXPECT_EQ(chdir(previous), 0);
    // getcwd with a null buffer allocated this text, so the caller frees it.
    std::free(previous);

    EXPECT_TRUE(exists);
    EXPECT_TRUE(opened);
    EXPECT_EQ(lines, std::vector<Text>{"baud=9600"});
}

TEST_F(TextFileTest, NoDescriptorIsHeldOpen) {
    const int before = openDescriptorCount();
    if (before < 0) {
        GTEST_SKIP() << "no /proc/self/fd";
    }
    const Text path = writeFile("present.ini", "com=COM2:\n");
    // Repeated so that a descriptor leaked by either outcome adds up in the count.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(fileExists(path));
        ASSERT_FALSE(fileExists(pathOf("missing.ini")));
    }
    EXPECT_EQ(openDescriptorCount(), before) << "after fileExists";

    {
        TextFile file;
        ASSERT_TRUE(file.openTextFile(path));
        EXPECT_EQ(openDescriptorCount(), before + 1);
        file.closeTextFile();
        EXPECT_EQ(openDescriptorCount(), before) << "after closeTextFile";
    }
    {
        TextFile file;
        ASSERT_TRUE(file.openTextFile(path));
        EXPECT_EQ(file.readFileLine(), "com=COM2:");
    }
    // The second reader was left open with its line read, so the destructor alone must have
    // released the descriptor.
    EXPECT_EQ(openDescriptorCount(), before) << "after a reader went out of scope open";
    {
        TextFile file;
        EXPECT_FALSE(file.openTextFile(pathOf("missing.ini")));
    }
    EXPECT_EQ(openDescriptorCount(), before) << "after a failed open";
}

// ---------------------------------------------------------------------------------------------
// Command-line arguments.

TEST(CommandArguments, NumberedFromOneAfterTheProgramPath) {
    const char* const argv[] = {"/usr/bin/zephrantile", "COM2:", "9600"};
    const CommandArguments arguments(3, argv);
    EXPECT_EQ(arguments.commandArgument(1), "COM2:");
    EXPECT_EQ(arguments.commandArgument(2), "9600");
    // Index 3 equals the argument count and is the first one past the end: argv[0] is the program
    // path, which leaves arguments 1 and 2.
    EXPECT_EQ(arguments.commandArgument(3), "");
    EXPECT_EQ(arguments.commandArgument(100), "");
}

TEST(CommandArguments, MissingAndEmptyArgumentsAreEmptyTexts) {
    const char* const onlyProgram[] = {"zephrantile"};
    EXPECT_EQ(CommandArguments(1, onlyProgram).commandArgument(1), "");
    EXPECT_EQ(CommandArguments().commandArgument(1), "");

    const char* const withEmpty[] = {"zephrantile", "", "/h"};
    const CommandArguments arguments(3, withEmpty);
    EXPECT_EQ(arguments.commandArgument(1), "");
    // An empty argument still takes its position, so "/h" stays number 2. By its text alone, an
    // empty argument looks the same as a missing one.
    EXPECT_EQ(arguments.commandArgument(2), "/h");
}

TEST(CommandArguments, ListGivenDirectlyStartsWithArgumentOne) {
    // This list holds no program path, so its first element is argument 1, whereas the argv form
    // skips its first element.
    const CommandArguments arguments(std::vector<Text>{"com3:", "a b", "\xC4"});
    EXPECT_EQ(arguments.commandArgument(1), "com3:");
    EXPECT_EQ(arguments.commandArgument(2), "a b");
    EXPECT_EQ(arguments.commandArgument(3), "\xC4");
    EXPECT_EQ(arguments.commandArgument(4), "");
}

}  // namespace
}  // namespace zeph
