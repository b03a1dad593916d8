// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/board_link.hpp"

#include "board/board_dialogue.hpp"
#include "host/deadline.hpp"

namespace zeph {

void PortLink::writeLine(const Text& text) {
    // An empty text still goes out, as a bare CR LF.
    port_.writeBytes(text + dialogue::kLineEnd);
}

WakeWait NoLine::waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) {
    // The request to end stands in as the wait's own source; it is the listener's to take in,
    // as every other wake-up.
    const WakeWait ready = waitForEither(endRequestHandle(), wake, milliseconds);
    return ready == WakeWait::own ? WakeWait::other : ready;
}

WakeWait waitListening(BoardLink& link, int32_t milliseconds, WaitListener* listener,
                       WaitListener::Answer* answer) {
    if (listener == nullptr) {
        return link.waitForInput(milliseconds) ? WakeWait::own : WakeWait::timedOut;
    }
    const Deadline deadline = Deadline::in(milliseconds);
    for (;;) {
        int32_t wait = deadline.remainingMs();
        const int32_t untilEnd = listener->msUntilEnd();
        const bool listenersTime = untilEnd >= 0 && (wait < 0 || untilEnd < wait);
        if (listenersTime) {
            wait = untilEnd;
        }
        // The listener's time, once come, is told even while the board keeps sending.
        const WakeWait ready = listenersTime && wait == 0
                                   ? WakeWait::timedOut
                                   : link.waitForInputOrWake(wait, listener->wakeHandles());
        WaitListener::Answer said = WaitListener::Answer::goOn;
        if (ready == WakeWait::timedOut && listenersTime) {
            said = listener->timeUp();
        } else if (ready == WakeWait::other) {
            said = listener->woken();
        } else if (ready == WakeWait::own && link.othersReady(listener->wakeHandles())) {
            // Both are ready: the GUI first; then the byte waiting is the line's.
            said = listener->woken();
            if (said == WaitListener::Answer::goOn) {
                return WakeWait::own;
            }
        } else {
            return ready;
        }
        if (said != WaitListener::Answer::goOn) {
            if (answer != nullptr) {
                *answer = said;
            }
            return WakeWait::other;
        }
        if (deadline.passed()) {
            return WakeWait::timedOut;
        }
    }
}

}  // namespace zeph
