// SPDX-License-Identifier: GPL-3.0-or-later
// The UCI command loop and the program's start-up and shutdown order.
#pragma once

#include "board/board_link.hpp"
#include "control/board_session.hpp"
#include "control/settings.hpp"
#include "host/clock.hpp"
#include "host/console.hpp"
#include "relay/pv_notation.hpp"

namespace zeph {

// The program's first line when the port cannot be opened at start-up (the reason goes to
// standard error); the program stays, so that the GUI can register it and the player can set
// the Port option.
inline constexpr char kCannotOpenPort[] = "Cannot initialise comport";

// The line the GUI sees when the line to the board went away (device unplugged, connection
// closed): the program waits for it to come back.
Text boardLostLine(const StartupSettings& settings);

// The line the GUI sees when the board is back after a lost line, after its identification.
Text boardBackLine(const StartupSettings& settings);

// The line the GUI sees once per "go" that waits for a port that cannot be opened.
Text waitingForPortLine(const StartupSettings& settings, const Text& reason);

// Between two tries of a port that cannot be opened, or that went away.
inline constexpr int32_t kTryPortAgainAfterMs = 1000;

// Writes the answer to "uci": the id lines, the OwnBook option, the options of the settings the
// GUI can change (uci_options.hpp) and "uciok".
void answerUci(const StartupSettings& settings, ConsoleOutput& console);

enum class LoopEnd {
    quit,  // "quit" read, the GUI's input ended or a request to end came: the only way out
};

// For a "position" command (the first word of `commandText`): the side to move in the position
// it sets: White after "startpos", the second field of the FEN after "fen", flipped by every move
// after "moves"; unknown when the command does not say. Returns false, leaving `side` as it is,
// for any other command. The board never hears of it: this only names the colours of the
// board's variations.
bool readPositionCommand(const Text& commandText, SideToMove& side);

// After a silent board at the greeting that a "go" began, the pause before the board is greeted
// again (the greeting itself waits kBoardAnswerTimeoutMs on top).
inline constexpr int32_t kGreetAgainAfterMs = 2000;

// The program from the first greeting on: opens a board session at once, then reads and answers
// command lines until "quit" or the end of the GUI's input; nothing else ends it. A game that
// ends on the board (a game-end report or a mating move) ends its session after the "bestmove":
// CLOSE, and the port is closed; the next "go" opens a new session (open, greeting,
// identification line) before it waits for the board's move. A session still open at "quit" or
// at the end of input is closed the same way.
//
// The board's connection is waited for, never given up: a port that cannot be opened at start-up
// writes kCannotOpenPort, a silent board its no-answer line, and the loop goes on answering the
// GUI. A "go" without a session tries the port again every kTryPortAgainAfterMs (every
// kGreetAgainAfterMs after a silent greeting) until the board answers (its move answers the
// "go"), "stop" comes (the null move) or "quit" does; what stands in the way is said once. A line
// lost during a "go" (or found lost at one) writes boardLostLine, is tried again the same way,
// and the board's next move, after boardBackLine, answers the waiting "go".
//
// The GUI's options (uci_options.hpp) change `settings` as the loop holds it; a change of the
// port or its speed closes an open session at once, so that the next "go" opens the new port.
// During a "go" a "setoption" waits for its "bestmove", unless the "go" is waiting for the port.
//
// The GUI is listened to while the board is awaited. During a "go": "isready" and "uci" are
// answered at once; "quit" and the end of input close the session and end the loop at once;
// "stop" answers a "go" the board will not answer (its side to move is not the colour the
// board plays in this session) at once with the null move, as the end of that go's "movetime"
// does, and is otherwise left to the board's move, which cannot be stopped; every other line
// waits, in order, until the "go" is answered. During the greeting at start-up every line waits,
// but "quit" and the end of input end it. A kept move (a board move of the other colour) answers
// a "go" of its colour only after what the board has sent since has been read. The time of each
// search report, in milliseconds since its "go" was read, comes from `clock`.
LoopEnd runCommandLoop(const StartupSettings& settings, BoardSessionOpener& sessions,
                       ConsoleInput& input, ConsoleOutput& output,
                       const MonotonicClock& clock = steadyClock());

}  // namespace zeph
