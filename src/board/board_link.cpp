// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/board_link.hpp"

#include "board/board_dialogue.hpp"
#include "host/deadline.hpp"

namespace zeph {

void PortLink::writeLine(const Text& text) {
    port_.writeBytes(text + dialogue::kLineEnd);
}

WakeWait waitListening(BoardLink& link, int32_t milliseconds, WaitListener* listener,
                       WaitListener::Answer* answer) {
    if (listener == nullptr) {
        return link.waitForInput(milliseconds) ? WakeWait::own : WakeWait::timedOut;
    }
    const Deadline deadline = Deadline::in(milliseconds);
    for (;;) {
        const WakeWait ready =
            link.waitForInputOrWake(deadline.remainingMs(), listener->wakeHandles());
        if (ready != WakeWait::other) {
            return ready;
        }
        const WaitListener::Answer said = listener->woken();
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
