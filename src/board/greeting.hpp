// SPDX-License-Identifier: GPL-3.0-or-later
// The board's opening and closing exchanges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/board_link.hpp"
#include "host/clock.hpp"
#include "host/console.hpp"

namespace zeph {

enum class GreetingOutcome {
    greeted,      // both replies ended by ETB; the identification line was written
    noAnswer,     // the board stayed silent for the whole answer time-out, or did not end its
                  // replies within kGreetingDeadlineMs
    lost,         // the line to the board went away
    interrupted,  // the listener ended the greeting (the GUI's quit, or a request to end)
};

// A board that sends nothing at all for this long while a reply is awaited is taken as not
// answering. Common GUIs give an engine about 5 s for "uciok", so the message must come first.
inline constexpr int32_t kBoardAnswerTimeoutMs = 3000;

// The whole greeting, from ENGLISH to the end of the last reply, takes no longer than this: a
// board that keeps sending without ever ending its reply counts as not answering.
inline constexpr int32_t kGreetingDeadlineMs = 6000;

// The identification keeps at most this many bytes, the rest up to its ETB dropped: a board's
// name is a few dozen, and a line that floods the greeting until its deadline must not fill
// memory (a pseudo-terminal carries megabytes in that time).
inline constexpr size_t kMaxIdentificationBytes = 65535;

// Waits the whole of `milliseconds`, or until one of `wake` is ready first (then other);
// waitForAny when none is given.
using PauseFunction = WakeWait (*)(const WakeHandles& wake, int32_t milliseconds);

// Sends ENGLISH, pauses 250 ms, sends OPEN, collects the identification
// (bytes of code 32 and more except ">") up to ETB and writes it as one "info string " line,
// then sends SENDINFO ON and discards its reply up to ETB. Writes nothing but the
// identification line; on noAnswer, lost or interrupted the caller reports. While it pauses
// and while it waits for the board, `listener` (when given) hears of the GUI's input and may
// end the greeting; the board's bytes wait through the pause. The deadline is counted on
// `clock`.
GreetingOutcome boardGreeting(BoardLink& port, ConsoleOutput& console,
                              PauseFunction pause = nullptr,
                              int32_t answerTimeoutMs = kBoardAnswerTimeoutMs,
                              WaitListener* listener = nullptr,
                              int32_t deadlineMs = kGreetingDeadlineMs,
                              const MonotonicClock& clock = steadyClock());

// Reads and drops every byte waiting on the line, asking anew before every read (bytes that
// arrive meanwhile go too); returns how many went. Before a greeting it clears what came
// before the session (the end of an earlier one, noise while the port was free), which would
// otherwise be glued onto the identification.
int64_t dropWaitingInput(BoardLink& port);

// Empties the receive queue (dropWaitingInput) and sends CLOSE. Does not close the port. Sends
// nothing when the line is already lost.
void boardClose(BoardLink& port);

}  // namespace zeph
