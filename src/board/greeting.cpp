// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/greeting.hpp"

#include <algorithm>

#include "board/board_dialogue.hpp"
#include "host/deadline.hpp"
#include "host/wake.hpp"

namespace zeph {

namespace {

enum class ReplyEnd { etb, silent, lost, interrupted };

// The end of the greeting on the clock it is counted on, when it has one.
struct GreetingEnd {
    const MonotonicClock& clock;
    int64_t atMs;  // negative: no end

    bool passed() const { return atMs >= 0 && clock.nowMs() >= atMs; }
    // Whole milliseconds left, 0 once the time has passed; -1 without an end.
    int32_t remainingMs() const {
        if (atMs < 0) {
            return -1;
        }
        return static_cast<int32_t>(std::clamp<int64_t>(atMs - clock.nowMs(), 0, INT32_MAX));
    }
};

// Reads one reply of the board up to and including its ETB, handing every byte to `take`.
// A board that sends nothing for `timeoutMs`, or has not ended its reply by `deadline`, is not
// answering.
template <typename Take>
ReplyEnd readReply(BoardLink& port, int32_t timeoutMs, const GreetingEnd& deadline,
                   WaitListener* listener, Take take) {
    for (;;) {
        if (deadline.passed()) {
            return ReplyEnd::silent;
        }
        const int32_t left = deadline.remainingMs();
        const int32_t wait = left < 0 ? timeoutMs : std::min(timeoutMs, left);
        const WakeWait ready = waitListening(port, wait, listener);
        if (ready == WakeWait::other) {
            return ReplyEnd::interrupted;
        }
        if (ready == WakeWait::timedOut) {
            return ReplyEnd::silent;
        }
        Text byte = port.readByte();
        if (byte.empty()) {
            if (port.isLost()) {
                return ReplyEnd::lost;
            }
            continue;
        }
        take(byte);
        if (byte[0] == dialogue::ETB) {
            return ReplyEnd::etb;
        }
    }
}

// The pause between ENGLISH and OPEN, hearing the listener as the waits for the board do: true
// once the whole time has passed, false when the listener ended it.
bool pauseListening(PauseFunction pause, int32_t milliseconds, WaitListener* listener) {
    static const WakeHandles kNone;
    const Deadline end = Deadline::in(milliseconds);
    for (int32_t left = milliseconds;; left = end.remainingMs()) {
        int32_t wait = left;
        const int32_t untilEnd = listener != nullptr ? listener->msUntilEnd() : -1;
        const bool listenersTime = untilEnd >= 0 && untilEnd < wait;
        if (listenersTime) {
            wait = untilEnd;
        }
        const WakeWait ready = pause(listener != nullptr ? listener->wakeHandles() : kNone, wait);
        WaitListener::Answer said = WaitListener::Answer::goOn;
        if (ready == WakeWait::other && listener != nullptr) {
            said = listener->woken();
        } else if (listenersTime) {
            said = listener->timeUp();
        } else {
            return true;
        }
        if (said != WaitListener::Answer::goOn) {
            return false;
        }
        if (end.passed()) {
            return true;
        }
    }
}

GreetingOutcome outcomeOf(ReplyEnd end) {
    switch (end) {
        case ReplyEnd::silent:
            return GreetingOutcome::noAnswer;
        case ReplyEnd::interrupted:
            return GreetingOutcome::interrupted;
        default:
            return GreetingOutcome::lost;
    }
}

}  // namespace

GreetingOutcome boardGreeting(BoardLink& port, ConsoleOutput& console, PauseFunction pause,
                              int32_t answerTimeoutMs, WaitListener* listener, int32_t deadlineMs,
                              const MonotonicClock& clock) {
    if (pause == nullptr) {
        pause = waitForAny;
    }
    const GreetingEnd deadline{clock, deadlineMs < 0 ? -1 : clock.nowMs() + deadlineMs};
    port.writeLine(dialogue::kEnglish);
    if (!pauseListening(pause, dialogue::kEnglishToOpenPauseMs, listener)) {
        return GreetingOutcome::interrupted;
    }
    port.writeLine(dialogue::kOpen);

    // The identification keeps printable bytes (128 and up included) but no ">" prompt; line
    // breaks and the ETB itself vanish.
    Text boardInfoText;
    ReplyEnd end = readReply(port, answerTimeoutMs, deadline, listener, [&](const Text& byte) {
        if (firstCharCode(byte) > 31 && byte != ">" &&
            boardInfoText.size() < kMaxIdentificationBytes) {
            boardInfoText += byte;
        }
    });
    if (end != ReplyEnd::etb) {
        return outcomeOf(end);
    }
    Text line = "info string ";
    line += trimSpaces(boardInfoText);
    console.writeConsoleLine(line);

    port.writeLine(dialogue::kSendInfoOn);
    end = readReply(port, answerTimeoutMs, deadline, listener, [](const Text&) {});
    if (end != ReplyEnd::etb) {
        return outcomeOf(end);
    }
    return GreetingOutcome::greeted;
}

int64_t dropWaitingInput(BoardLink& port) {
    int64_t dropped = 0;
    for (int64_t waiting = port.pendingCount(); waiting > 0; waiting = port.pendingCount()) {
        const Text bytes = port.readBytes(waiting);
        if (bytes.empty()) {
            break;
        }
        dropped += static_cast<int64_t>(bytes.size());
    }
    return dropped;
}

void boardClose(BoardLink& port) {
    if (port.isLost()) {
        return;
    }
    // Whatever the board sent and nobody read is thrown away; bytes arriving meanwhile too.
    dropWaitingInput(port);
    if (port.isLost()) {
        return;
    }
    port.writeLine(dialogue::kClose);
}

}  // namespace zeph
