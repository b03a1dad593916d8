// SPDX-License-Identifier: GPL-3.0-or-later
// The board's opening and closing exchanges.
#pragma once

#include <cstdint>

#include "board/board_link.hpp"
#include "host/console.hpp"

namespace zeph {

enum class GreetingOutcome {
    greeted,   // both replies ended by ETB; the identification line was written
    noAnswer,  // the board stayed silent for the whole answer time-out
    lost,      // the line to the board went away
};

// A board that sends nothing at all for this long while a reply is awaited is taken as not
// answering. Common GUIs give an engine about 5 s for "uciok", so the message must come first.
inline constexpr int32_t kBoardAnswerTimeoutMs = 3000;

using PauseFunction = void (*)(int32_t milliseconds);

// Sends ENGLISH, pauses 250 ms, sends OPEN, collects the identification (bytes of code 32 and
// more except ">") up to ETB and writes it as one "info string " line, then sends SENDINFO ON
// and discards its reply up to ETB. Writes nothing but the identification line; on noAnswer or
// lost the caller reports.
GreetingOutcome boardGreeting(BoardLink& port, ConsoleOutput& console,
                              PauseFunction pause = nullptr,
                              int32_t answerTimeoutMs = kBoardAnswerTimeoutMs);

// Empties the receive queue (asking anew before every read) and sends CLOSE. Does not close the
// port. Sends nothing when the line is already lost.
void boardClose(BoardLink& port);

}  // namespace zeph
