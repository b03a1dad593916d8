// SPDX-License-Identifier: GPL-3.0-or-later
// The board's part of one game: a board session.
//
// A board session holds the port from its open and the greeting to CLOSE and the port's
// close. The program opens one at start-up and, after a game has ended, another at the next
// "go"; between two sessions the port is free for other programs. What the GUI has told the
// program (the settings, the side to move) lives in the command loop and outlasts sessions.
#pragma once

#include <memory>

#include "board/board_link.hpp"
#include "control/settings.hpp"
#include "host/console.hpp"
#include "host/text.hpp"

namespace zeph {

// An open port to a board that has been greeted (or did not answer the greeting).
class BoardSession {
  public:
    virtual ~BoardSession() = default;

    // The line to the board while the session lasts.
    virtual BoardLink& link() = 0;

    // Ends the session: after a greeting the board answered, what it sent and nobody read is
    // dropped and CLOSE is sent (not on a lost line); then the port is closed. Idempotent.
    virtual void close() = 0;
};

enum class SessionStart {
    greeted,      // the identification line was written; the board waits for a "go"
    cannotOpen,   // the port could not be opened; nothing was written (the reason in `reason`)
    noAnswer,     // the board stayed silent; nothing was written yet
    lost,         // the line went away during the greeting; nothing was written yet
    interrupted,  // the listener ended the greeting (quit, the end of input, a request to end)
};

struct SessionOpening {
    SessionStart start = SessionStart::cannotOpen;
    // The open port after greeted, noAnswer and interrupted; null otherwise. Closing it after an
    // interrupted greeting sends CLOSE, as the board has been addressed.
    std::unique_ptr<BoardSession> session;
    // After noAnswer: the "info string" line that names the port, device and speed.
    Text noAnswerLine;
    // After cannotOpen: why, naming the device (for diagnostics).
    Text reason;
};

// Where board sessions come from: the port of the settings for the program, scripted boards
// for tests.
class BoardSessionOpener {
  public:
    virtual ~BoardSessionOpener() = default;

    // Opens the port and greets the board, writing the identification line to `output`. While
    // the greeting waits for the board, `listener` (when given) hears of the GUI's input and
    // may end it.
    // The port, its speed and the log come from `settings`, which the GUI's options may have
    // changed since the last session.
    virtual SessionOpening openSession(const StartupSettings& settings, ConsoleOutput& output,
                                       WaitListener* listener) = 0;

    // Waits `milliseconds` with no board session open, handing every wake-up of the listener's
    // handles to it: timedOut when the time passed, other when the listener ended the wait (its
    // answer in `answer`). Between two tries of a port that cannot be had.
    virtual WakeWait waitWithoutBoard(int32_t milliseconds, WaitListener& listener,
                                      WaitListener::Answer& answer) = 0;
};

}  // namespace zeph
