// SPDX-License-Identifier: GPL-3.0-or-later
// In-memory stand-ins for the console, the board link and the log file, shared by the unit
// tests and the fuzz targets, with printable names for the outcomes they check.
//
// Every fake here is deterministic and can never block: a board whose scripted bytes are used
// up reports its line as gone, and a console input whose lines are used up reports the end of
// input, so a test of a loop that forgets to stop still terminates; the console input also
// throws once it has been read far more often than any test needs, so a loop that misses the
// end of input fails instead of hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "board/board_link.hpp"
#include "board/greeting.hpp"
#include "board/logged_board_link.hpp"
#include "control/board_session.hpp"
#include "control/command_loop.hpp"
#include "host/clock.hpp"
#include "host/console.hpp"
#include "host/dialogue_log.hpp"
#include "host/text.hpp"
#include "relay/report_reader.hpp"

namespace zeph {

// The names of the outcomes the tests check, for messages and for GoogleTest's printer (which
// finds PrintTo next to the type).

inline std::string nameOf(LoopEnd end) {
    switch (end) {
        case LoopEnd::quit:
            return "quit";
    }
    return "?";
}

inline std::string nameOf(SessionStart start) {
    switch (start) {
        case SessionStart::greeted:
            return "greeted";
        case SessionStart::cannotOpen:
            return "cannotOpen";
        case SessionStart::noAnswer:
            return "noAnswer";
        case SessionStart::lost:
            return "lost";
        case SessionStart::interrupted:
            return "interrupted";
    }
    return "?";
}

inline std::string nameOf(GreetingOutcome outcome) {
    switch (outcome) {
        case GreetingOutcome::greeted:
            return "greeted";
        case GreetingOutcome::noAnswer:
            return "noAnswer";
        case GreetingOutcome::lost:
            return "lost";
        case GreetingOutcome::interrupted:
            return "interrupted";
    }
    return "?";
}

inline std::string nameOf(MoveWaitOutcome outcome) {
    switch (outcome) {
        case MoveWaitOutcome::moved:
            return "moved";
        case MoveWaitOutcome::gameOver:
            return "gameOver";
        case MoveWaitOutcome::boardLost:
            return "boardLost";
        case MoveWaitOutcome::interrupted:
            return "interrupted";
    }
    return "?";
}

inline void PrintTo(LoopEnd end, std::ostream* out) {
    *out << nameOf(end);
}

inline void PrintTo(GreetingOutcome outcome, std::ostream* out) {
    *out << nameOf(outcome);
}

inline void PrintTo(MoveWaitOutcome outcome, std::ostream* out) {
    *out << nameOf(outcome);
}

}  // namespace zeph

namespace zeph::test {

// A clock that says what the test sets: `now`, or, when `follow` is set, what it returns (for
// example a count of bytes the board has sent, so that time passes with the board's lines).
class ManualClock final : public MonotonicClock {
  public:
    int64_t nowMs() const override { return follow ? follow() : now; }
    int64_t now = 0;
    std::function<int64_t()> follow;
};

// Records everything written to it as one byte string, exactly as a reader of standard output
// would see it (the console line end, LF alone on POSIX hosts, after every line).
class RecordingConsole final : public ConsoleOutput {
  public:
    void writeConsoleText(const Text& text) override {
        output += text;
        ++textWrites;
    }
    void writeConsoleLine(const Text& text) override {
        output += text;
        output += kConsoleLineEnd;
        ++lineWrites;
    }

    // The output split into lines at the console line end. Bytes after the last line end (a
    // line not finished with writeConsoleLine) form a last element of their own.
    std::vector<Text> lines() const {
        std::vector<Text> result;
        size_t begin = 0;
        for (;;) {
            size_t end = output.find(kConsoleLineEnd, begin);
            if (end == Text::npos) {
                break;
            }
            result.push_back(output.substr(begin, end - begin));
            begin = end + std::char_traits<char>::length(kConsoleLineEnd);
        }
        if (begin < output.size()) {
            result.push_back(output.substr(begin));
        }
        return result;
    }

    void clear() {
        output.clear();
        textWrites = 0;
        lineWrites = 0;
    }

    Text output;
    int textWrites = 0;
    int lineWrites = 0;
};

// Hands out scripted command lines, then reports the end of input. With
// `lastLineHasLineEnd` false the last line arrives the way a final line without LF does:
// the read that returns it already meets the end of the input.
class WatchedConsoleInput final : public ConsoleInput {
  public:
    explicit WatchedConsoleInput(std::vector<Text> lines, bool lastLineHasLineEnd = true)
        : lines_(std::move(lines)), lastLineHasLineEnd_(lastLineHasLineEnd) {}

    // Called at the start of every read with the number of that read (1 for the first).
    std::function<void(int readNumber)> beforeRead;

    // Reads beyond this many throw.
    int readLimit = 1000;

    // When set, the number of lines that have come so far (one more than there are: the end of
    // the input has come too); lineReady says what has come, and wakeHandles names a handle.
    // Without it nothing is seen ahead: lineReady is false and no handle is named.
    // Reads are not held back by it: a read takes the next line as a blocking read would.
    std::function<size_t()> arrived;
    // The handle named while `arrived` is set; it stands for nothing.
    static constexpr WakeHandle kHandle = 1000;

    Text readConsoleLine() override {
        ++reads;
        if (reads > readLimit) {
            throw std::runtime_error("console input read again and again after its end");
        }
        if (beforeRead) {
            beforeRead(reads);
        }
        if (next_ < lines_.size()) {
            Text line = lines_[next_++];
            if (next_ == lines_.size() && !lastLineHasLineEnd_) {
                ended_ = true;
            }
            return line;
        }
        ended_ = true;
        return Text();
    }

    bool atEndOfInput() const override { return ended_; }

    bool lineReady() override {
        ++readyChecks;
        if (!arrived) {
            return false;
        }
        if (ended_) {
            return true;
        }
        return arrived() > next_;
    }

    WakeHandles wakeHandles() const override {
        return arrived ? WakeHandles{kHandle} : WakeHandles{};
    }

    // Lines not handed out yet.
    size_t remaining() const { return lines_.size() - next_; }

    int reads = 0;
    int readyChecks = 0;

  private:
    std::vector<Text> lines_;
    size_t next_ = 0;
    bool lastLineHasLineEnd_ = true;
    bool ended_ = false;
};

// A board link that plays back a queue of bytes and records the lines written to it.
//
// readByte takes the next byte of the queue; once the queue is empty the link counts as lost,
// so every reader stops. waitForInput says true while bytes are queued; with an empty queue it
// says true as well (the next read then finds the line gone), unless the board is `silent`, in
// which case it says false as a quiet line would after its time-out.
class ScriptedBoard final : public BoardLink {
  public:
    ScriptedBoard() = default;
    explicit ScriptedBoard(Text bytes) : queue_(std::move(bytes)) {}

    // Appends bytes to the queue.
    void push(const Text& bytes) { queue_ += bytes; }
    // The board sends the bytes from `offset` on only later: until a read has gone past it,
    // pendingCount counts none of them (a blocking read still takes them, as it would wait for
    // them).
    void pauseAt(size_t offset) { pauses_.push_back(offset); }
    // Marks the line as gone, as an unplugged device would be.
    void lose() { lost_ = true; }

    // When set, called after every writeLine with the line written; a test can answer a
    // command by pushing the board's reply from here.
    std::function<void(const Text& line, ScriptedBoard& board)> onWrite;

    // With an empty queue, waitForInput returns false instead of true.
    bool silent = false;

    // When set, waitForInputOrWake asks it first, given the handles to watch: true means one of
    // them is ready (other). Without it the handles are not watched.
    std::function<bool(const WakeHandles& wake)> wakeReady;

    Text readByte() override {
        ++byteReads;
        if (lost_ || next_ >= queue_.size()) {
            lost_ = true;
            return Text();
        }
        return Text(1, queue_[next_++]);
    }

    Text readBytes(int64_t count) override {
        ++bulkReads;
        if (lost_ || count <= 0) {
            return Text();
        }
        size_t take = static_cast<size_t>(count);
        if (take > queue_.size() - next_) {
            take = queue_.size() - next_;
        }
        Text taken = queue_.substr(next_, take);
        next_ += take;
        return taken;
    }

    void writeLine(const Text& text) override {
        written.push_back(text);
        if (onWrite) {
            onWrite(text, *this);
        }
    }

    int64_t pendingCount() override {
        if (lost_) {
            return 0;
        }
        size_t sent = queue_.size();
        for (const size_t pause : pauses_) {
            if (pause >= next_ && pause < sent) {
                sent = pause;
            }
        }
        return static_cast<int64_t>(sent - next_);
    }

    bool waitForInput(int32_t milliseconds) override {
        ++waits;
        waitedMilliseconds += milliseconds;
        if (lost_ || next_ < queue_.size()) {
            return true;
        }
        return !silent;
    }

    WakeWait waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) override {
        ++wakeWaits;
        if (wakeReady && !wake.empty() && wakeReady(wake)) {
            return WakeWait::other;
        }
        return waitForInput(milliseconds) ? WakeWait::own : WakeWait::timedOut;
    }

    bool isLost() const override { return lost_; }

    // Bytes not read yet.
    Text unread() const { return queue_.substr(next_); }

    // Every line written to the board, without its line end, in order.
    std::vector<Text> written;
    int byteReads = 0;
    int bulkReads = 0;
    int waits = 0;
    int wakeWaits = 0;
    int64_t waitedMilliseconds = 0;

  private:
    Text queue_;
    size_t next_ = 0;
    bool lost_ = false;
    std::vector<size_t> pauses_;
};

// The GUI's side of a wait on a scripted board: each wake-up comes once the board has handed
// out so many bytes through readByte, and gets its answer; after the last one nothing wakes.
class ScriptedListener final : public WaitListener {
  public:
    struct Wake {
        int afterBytes;
        Answer answer;
    };
    static constexpr WakeHandle kHandle = 2000;

    ScriptedListener(ScriptedBoard& board, std::vector<Wake> wakes)
        : board_(board), wakes_(std::move(wakes)) {
        board_.wakeReady = [this](const WakeHandles& wake) {
            return wake == WakeHandles{kHandle} && next_ < wakes_.size() &&
                   board_.byteReads >= wakes_[next_].afterBytes;
        };
    }

    const WakeHandles& wakeHandles() override { return handles_; }
    Answer woken() override {
        // Bytes read when each wake-up was taken in.
        wokenAt.push_back(board_.byteReads);
        return wakes_[next_++].answer;
    }

    std::vector<int> wokenAt;

  private:
    ScriptedBoard& board_;
    std::vector<Wake> wakes_;
    size_t next_ = 0;
    WakeHandles handles_{kHandle};
};

// Board sessions served from a list of scripted games, one per open, as the port of the
// settings would serve them: each game says how its greeting goes and what its board sends
// afterwards. A greeted session writes "info string " + its identification (when it has one);
// a game that cannot be opened writes "Cannot initialise comport"; an open past the last game
// is one that cannot be opened. Closing a greeted session runs the real close (queue emptied,
// CLOSE) on its board. Opens and closes are counted and listed in order in `events`.
class ScriptedSessions final : public BoardSessionOpener {
  public:
    struct Game {
        SessionStart start = SessionStart::greeted;
        Text boardBytes;           // sent by the board once greeted
        Text identification;       // the greeting's "info string" text; none when empty
        bool silentAfter = false;  // once its bytes are read the board is quiet, not gone
    };

    // The no-answer line of every silent board here.
    static constexpr char kNoAnswerLine[] = "info string The board did not answer";
    // Why a port cannot be opened here.
    static constexpr char kNoPortReason[] = "no such device";

    explicit ScriptedSessions(std::vector<Game> games) : games_(std::move(games)) {
        for (const Game& game : games_) {
            boards_.push_back(std::make_unique<ScriptedBoard>(game.boardBytes));
            boards_.back()->silent = game.silentAfter;
        }
    }

    // The listener of the last open (the greeting's), for tests that play the GUI meanwhile.
    WaitListener* lastListener = nullptr;
    // When set, called at every open with its number (1 for the first), before the greeting.
    std::function<void(int openNumber, WaitListener* listener)> onOpen;

    // When set, asked at every wait without a board session: true when the listener's handles
    // are ready (the listener then takes in what came). Without it such a wait just times out.
    std::function<bool()> idleWakeReady;
    // Waits without a board session beyond this many throw: a loop that tries a port again and
    // again with nothing to end it.
    int idleWaitLimit = 100;

    WakeWait waitWithoutBoard(int32_t milliseconds, WaitListener& listener,
                              WaitListener::Answer& answer) override {
        idleWaits.push_back(milliseconds);
        if (static_cast<int>(idleWaits.size()) > idleWaitLimit) {
            throw std::runtime_error("the port was tried again and again with nothing to end it");
        }
        events.push_back("wait " + std::to_string(milliseconds));
        while (idleWakeReady && idleWakeReady()) {
            answer = listener.woken();
            if (answer != WaitListener::Answer::goOn) {
                return WakeWait::other;
            }
        }
        return WakeWait::timedOut;
    }

    SessionOpening openSession(const StartupSettings& settings, ConsoleOutput& output,
                               WaitListener* listener) override {
        ++opens;
        lastListener = listener;
        portNames.push_back(settings.portName);
        if (onOpen) {
            onOpen(opens, listener);
        }
        events.push_back("open");
        if (next_ >= games_.size()) {
            SessionOpening none{SessionStart::cannotOpen, nullptr, {}, {}};
            none.reason = kNoPortReason;
            return none;
        }
        const size_t index = next_++;
        const Game& game = games_[index];
        SessionOpening opening;
        opening.start = game.start;
        switch (game.start) {
            case SessionStart::cannotOpen:
                opening.reason = kNoPortReason;
                return opening;
            case SessionStart::greeted:
                if (!game.identification.empty()) {
                    output.writeConsoleLine("info string " + game.identification);
                }
                break;
            case SessionStart::noAnswer:
                opening.noAnswerLine = kNoAnswerLine;
                break;
            case SessionStart::lost:
                boards_[index]->lose();
                break;
            case SessionStart::interrupted:
                break;
        }
        opening.session = std::make_unique<Session>(
            *this, *boards_[index],
            game.start == SessionStart::greeted || game.start == SessionStart::interrupted);
        return opening;
    }

    // The board of game `index` (0 first).
    ScriptedBoard& board(size_t index) { return *boards_[index]; }
    // Sessions open right now.
    int openNow() const { return opens - closes - failedOpens(); }

    int opens = 0;
    int closes = 0;
    std::vector<Text> events;
    // The port name of every open, in order.
    std::vector<Text> portNames;
    // The milliseconds of every wait without a board session, in order.
    std::vector<int32_t> idleWaits;

  private:
    class Session final : public BoardSession {
      public:
        Session(ScriptedSessions& owner, ScriptedBoard& board, bool greeted)
            : owner_(owner), board_(board), greeted_(greeted) {}
        BoardLink& link() override { return board_; }
        void close() override {
            if (closed_) {
                return;
            }
            closed_ = true;
            if (greeted_) {
                boardClose(board_);
            }
            ++owner_.closes;
            owner_.events.push_back("close");
        }

      private:
        ScriptedSessions& owner_;
        ScriptedBoard& board_;
        bool greeted_;
        bool closed_ = false;
    };

    int failedOpens() const {
        int failed =
            opens > static_cast<int>(games_.size()) ? opens - static_cast<int>(games_.size()) : 0;
        for (size_t i = 0; i < next_; ++i) {
            failed += games_[i].start == SessionStart::cannotOpen ? 1 : 0;
        }
        return failed;
    }

    std::vector<Game> games_;
    std::vector<std::unique_ptr<ScriptedBoard>> boards_;
    size_t next_ = 0;
};

// A board link whose received bytes come in chunks: the first chunk is waiting from the start
// and every readBytes call lets the next chunk arrive, as bytes still on the line would while
// the queue is being emptied. With `loseAfterChunks` set, the line is found gone once that
// many chunks have been read. Every call is logged in order in `events`.
class TricklingBoard final : public BoardLink {
  public:
    explicit TricklingBoard(std::vector<Text> chunks) : chunks_(std::move(chunks)) { arriveNext(); }

    // 0: never lost. Otherwise the line goes once this many readBytes calls returned bytes.
    int loseAfterChunks = 0;

    Text readByte() override {
        events.push_back("readByte");
        if (lost_ || waiting_.empty()) {
            return Text();
        }
        Text byte = waiting_.substr(0, 1);
        waiting_.erase(0, 1);
        received += byte;
        return byte;
    }

    Text readBytes(int64_t count) override {
        events.push_back("readBytes " + std::to_string(count));
        if (lost_ || count <= 0) {
            return Text();
        }
        if (count > static_cast<int64_t>(waiting_.size())) {
            overlongReads += 1;
            count = static_cast<int64_t>(waiting_.size());
        }
        Text taken = waiting_.substr(0, static_cast<size_t>(count));
        waiting_.erase(0, static_cast<size_t>(count));
        received += taken;
        if (!taken.empty()) {
            ++chunkReads_;
            if (loseAfterChunks > 0 && chunkReads_ >= loseAfterChunks) {
                lost_ = true;
                waiting_.clear();
                return taken;
            }
        }
        arriveNext();
        return taken;
    }

    void writeLine(const Text& text) override {
        events.push_back("writeLine " + text);
        written.push_back(text);
    }

    int64_t pendingCount() override {
        int64_t count = lost_ ? 0 : static_cast<int64_t>(waiting_.size());
        events.push_back("pendingCount " + std::to_string(count));
        return count;
    }

    bool waitForInput(int32_t) override {
        events.push_back("waitForInput");
        return lost_ || !waiting_.empty();
    }

    bool isLost() const override { return lost_; }

    // True when every chunk has arrived and been read.
    bool drained() const { return waiting_.empty() && nextChunk_ == chunks_.size(); }

    std::vector<Text> events;
    std::vector<Text> written;
    // Every byte handed out, in order.
    Text received;
    // readBytes calls that asked for more than was waiting.
    int overlongReads = 0;

  private:
    void arriveNext() {
        if (nextChunk_ < chunks_.size()) {
            waiting_ += chunks_[nextChunk_++];
        }
    }

    std::vector<Text> chunks_;
    size_t nextChunk_ = 0;
    Text waiting_;
    int chunkReads_ = 0;
    bool lost_ = false;
};

// What a recording sink was given; kept apart from the sink, which the log gives up when a
// write fails.
struct SinkRecord {
    std::vector<Text> entries;
    int appends = 0;
    int failFrom = 0;  // 0: never fails
    // When set, called with each entry before it is kept.
    std::function<void(const Text& entry)> onAppend;
};

// Keeps every entry; can be told to refuse from a given append on.
class RecordingSink final : public LogSink {
  public:
    explicit RecordingSink(SinkRecord& record) : record_(record) {}
    bool append(const Text& bytes, std::string& error) override {
        ++record_.appends;
        if (record_.failFrom > 0 && record_.appends >= record_.failFrom) {
            error = "disk full";
            return false;
        }
        if (record_.onAppend) {
            record_.onAppend(bytes);
        }
        record_.entries.push_back(bytes);
        return true;
    }

  private:
    SinkRecord& record_;
};

// An active log on a recording sink, with a clock the test sets and the warnings kept.
struct TestLog {
    TestLog()
        : log([this] { return now; }, [this](const std::string& m) { warnings.push_back(m); }) {
        log.attach(std::make_unique<RecordingSink>(record), "test.log");
        log.nameBytes(boardByteNames());
    }
    // The texts of the entries (after time and source), in order.
    std::vector<Text> texts() const {
        std::vector<Text> result;
        for (const Text& entry : record.entries) {
            result.push_back(entry.size() > 20 ? entry.substr(20, entry.size() - 21) : "");
        }
        return result;
    }
    // The entries without their time and line end: source and text.
    std::vector<Text> withoutTimes() const {
        std::vector<Text> result;
        for (const Text& entry : record.entries) {
            result.push_back(entry.substr(9, entry.size() - 10));
        }
        return result;
    }
    int64_t now = 0;
    std::vector<std::string> warnings;
    SinkRecord record;
    DialogueLog log;
};

}  // namespace zeph::test
