// In-memory stand-ins for the command loop and close tests: a console input that can end on a
// line without LF and lets a test look around before every read, and a board link whose bytes
// keep arriving while its receive queue is emptied.
//
// Like the shared fakes, neither can block or run forever: the input throws once it has been
// read far more often than any test needs, so a loop that misses the end of input fails
// instead of hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "board/board_link.hpp"
#include "host/console.hpp"
#include "host/text.hpp"

namespace zeph::test {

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

    // Lines not handed out yet.
    size_t remaining() const { return lines_.size() - next_; }

    int reads = 0;

  private:
    std::vector<Text> lines_;
    size_t next_ = 0;
    bool lastLineHasLineEnd_ = true;
    bool ended_ = false;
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

}  // namespace zeph::test
