// In-memory stand-ins for the console and the board link, shared by the unit tests.
//
// Every fake here is deterministic and can never block: a board whose scripted bytes are used
// up reports its line as gone, and a console input whose lines are used up reports the end of
// input, so a test of a loop that forgets to stop still terminates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board/board_link.hpp"
#include "host/console.hpp"
#include "host/text.hpp"

namespace zeph::test {

// Records everything written to it as one byte string, exactly as a reader of standard output
// would see it (CR LF after every line).
class RecordingConsole final : public ConsoleOutput {
  public:
    void writeConsoleText(const Text& text) override {
        output += text;
        ++textWrites;
    }
    void writeConsoleLine(const Text& text) override {
        output += text;
        output += kLineEnd;
        ++lineWrites;
    }

    // The output split into lines at CR LF. Bytes after the last CR LF (a line not finished
    // with writeConsoleLine) form a last element of their own.
    std::vector<Text> lines() const {
        std::vector<Text> result;
        size_t begin = 0;
        for (;;) {
            size_t end = output.find(kLineEnd, begin);
            if (end == Text::npos) {
                break;
            }
            result.push_back(output.substr(begin, end - begin));
            begin = end + 2;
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

// Hands out scripted command lines; when they are used up the input has ended.
class ScriptedConsoleInput final : public ConsoleInput {
  public:
    ScriptedConsoleInput() = default;
    explicit ScriptedConsoleInput(std::vector<Text> lines) : lines_(std::move(lines)) {}

    // Lines still to come are handed out after the ones already queued.
    void addLine(const Text& line) { lines_.push_back(line); }

    Text readConsoleLine() override {
        ++reads;
        if (next_ < lines_.size()) {
            return lines_[next_++];
        }
        ended_ = true;
        return Text();
    }
    bool atEndOfInput() const override { return ended_; }

    // How many lines have not been read yet.
    size_t remaining() const { return lines_.size() - next_; }

    int reads = 0;

  private:
    std::vector<Text> lines_;
    size_t next_ = 0;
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
    // Marks the line as gone, as an unplugged device would be.
    void lose() { lost_ = true; }

    // When set, called after every writeLine with the line written; a test can answer a
    // command by pushing the board's reply from here.
    std::function<void(const Text& line, ScriptedBoard& board)> onWrite;

    // With an empty queue, waitForInput returns false instead of true.
    bool silent = false;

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
        return lost_ ? 0 : static_cast<int64_t>(queue_.size() - next_);
    }

    bool waitForInput(int32_t milliseconds) override {
        ++waits;
        waitedMilliseconds += milliseconds;
        if (lost_ || next_ < queue_.size()) {
            return true;
        }
        return !silent;
    }

    bool isLost() const override { return lost_; }

    // Bytes not read yet.
    Text unread() const { return queue_.substr(next_); }

    // Every line written to the board, without its line end, in order.
    std::vector<Text> written;
    int byteReads = 0;
    int bulkReads = 0;
    int waits = 0;
    int64_t waitedMilliseconds = 0;

  private:
    Text queue_;
    size_t next_ = 0;
    bool lost_ = false;
};

}  // namespace zeph::test
