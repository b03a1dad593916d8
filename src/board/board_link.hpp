// SPDX-License-Identifier: GPL-3.0-or-later
// What the board logic needs from the line to the board: bytes in, lines out.
//
// `PortLink` is the line over an open port, and the one place where a line gets its CR LF;
// tests and fuzz targets use in-memory links.
#pragma once

#include <cstdint>

#include "host/text.hpp"
#include "host/wake.hpp"
#include "port/port.hpp"

namespace zeph {

class BoardLink {
  public:
    virtual ~BoardLink() = default;

    // Waits until a byte has come and returns it as a one-byte text. Returns the empty text
    // when no byte could be read; when the line is gone, isLost() is true from then on and
    // every further read returns the empty text at once.
    virtual Text readByte() = 0;
    // Returns up to `count` bytes; meant for a count that is already waiting (pendingCount).
    virtual Text readBytes(int64_t count) = 0;
    // Writes the text and CR LF. Failures are not reported.
    virtual void writeLine(const Text& text) = 0;
    // Received bytes that no read has taken yet; 0 when it cannot be asked.
    virtual int64_t pendingCount() = 0;
    // Waits up to `milliseconds` for a byte. True when a byte is waiting or the line is gone
    // (the next read tells which); false when the time passed with nothing received.
    virtual bool waitForInput(int32_t milliseconds) = 0;
    // True once the line has been found gone (device unplugged, other side closed).
    virtual bool isLost() const = 0;
    // Waits as waitForInput does, and until one of `wake` is ready too, in one wait: own when a
    // byte is waiting or the line is gone, other when one of `wake` was ready first, timedOut
    // when neither came in time. Links that cannot watch anything else wait for the line alone.
    virtual WakeWait waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) {
        (void)wake;
        return waitForInput(milliseconds) ? WakeWait::own : WakeWait::timedOut;
    }
    // Whether bytes already wait in the process (a wait would return at once without looking
    // at anything else); false when the link cannot tell.
    virtual bool hasBufferedInput() const { return false; }
    // Whether one of `wake` is ready now, without waiting; false when the link cannot tell. A
    // wait that finds both the line and one of `wake` ready says own, so a board that sends
    // without pause would win every wait: waitListening asks this to let the others go first.
    virtual bool othersReady(const WakeHandles& wake) {
        (void)wake;
        return false;
    }
};

// What a wait for the board listens to besides the board: the GUI's input and the requests to
// end the program.
class WaitListener {
  public:
    enum class Answer {
        goOn,  // the wait goes on
        end,   // the wait ends now
        // the wait ends without cutting a line of the board: at once where the reader keeps a
        // line begun for its next read, else before the next line of the board is begun
        endAtLineStart,
    };
    virtual ~WaitListener() = default;
    // The sources to watch beside the line; asked before every wait, so kept at hand.
    virtual const WakeHandles& wakeHandles() = 0;
    // One of them was ready: takes in (and answers) what came, and says whether the wait goes
    // on. A source that stays ready must not get goOn, or the wait would never sleep.
    virtual Answer woken() = 0;
    // Milliseconds until the wait is to end by the listener's own time; negative: no such time.
    virtual int32_t msUntilEnd() { return -1; }
    // That time has come: says whether the wait goes on. It must not be asked again (its
    // msUntilEnd is negative from then on), or the wait would never sleep.
    virtual Answer timeUp() { return Answer::goOn; }
};

// Waits up to `milliseconds` (negative: no limit) for a byte as link.waitForInput does, handing
// every wake-up in between, and the listener's own time when it comes first, to `listener`
// (none: the line alone): own when a byte is waiting or the line is gone, timedOut when the time
// passed, other when the listener ended the wait (its answer in `answer`). When the line and
// one of the listener's sources are ready together, the listener is heard first, so that a board
// that never pauses cannot keep the GUI waiting.
WakeWait waitListening(BoardLink& link, int32_t milliseconds, WaitListener* listener,
                       WaitListener::Answer* answer = nullptr);

// No line at all: nothing comes on it and it never goes away; a wait on it waits for the
// other sources alone (the GUI's input and the requests to end). Stands in for the board while
// a port cannot be had.
class NoLine final : public BoardLink {
  public:
    Text readByte() override { return Text(); }
    Text readBytes(int64_t) override { return Text(); }
    void writeLine(const Text&) override {}
    int64_t pendingCount() override { return 0; }
    bool waitForInput(int32_t milliseconds) override {
        return waitForInputOrWake(milliseconds, {}) != WakeWait::timedOut;
    }
    WakeWait waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) override;
    bool isLost() const override { return false; }
};

// The board's line over an open port: reads pass through, and each line written goes out with
// its CR LF in one write, so that it travels in one piece.
class PortLink final : public BoardLink {
  public:
    explicit PortLink(Port& port) : port_(port) {}

    Text readByte() override { return port_.readBytes(1); }
    Text readBytes(int64_t count) override { return port_.readBytes(count); }
    void writeLine(const Text& text) override;
    int64_t pendingCount() override { return port_.pendingCount(); }
    bool waitForInput(int32_t milliseconds) override { return port_.waitForInput(milliseconds); }
    WakeWait waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) override {
        return port_.waitForInputOrWake(milliseconds, wake);
    }
    bool hasBufferedInput() const override { return port_.hasBufferedInput(); }
    bool othersReady(const WakeHandles& wake) override { return anyReady(wake); }
    bool isLost() const override { return port_.isLost(); }

  private:
    Port& port_;
};

}  // namespace zeph
