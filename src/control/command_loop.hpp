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

// The line the GUI sees when the port cannot be opened; nothing else is written then.
inline constexpr char kCannotOpenPort[] = "Cannot initialise comport";

// The line the GUI sees when the line to the board went away during a greeting or a "go".
inline constexpr char kBoardLostLine[] =
    "info string The connection to the board was lost; check the cable and that the board is "
    "switched on, then restart the engine";

// Writes the answer to "uci": the id lines, the OwnBook option and "uciok".
void answerUci(const StartupSettings& settings, ConsoleOutput& console);

enum class LoopEnd {
    quit,        // "quit" read or the GUI's input ended
    boardLost,   // the line to the board went away during a greeting or a "go"
    cannotOpen,  // the port could not be opened, at start-up or for a later game
    noAnswer,    // the board did not answer a greeting; the loop without the board has ended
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
// command lines until "quit", the end of the GUI's input, the loss of the board, or a board
// session that cannot be had. A game that ends on the board (a game-end report or a mating
// move) ends its session after the "bestmove": CLOSE, and the port is closed; the loop goes
// on, and the next "go" opens a new session (open, greeting, identification line) before it
// waits for the board's move. A session still open at "quit" or at the end of input is closed
// the same way. The loss of the board writes kBoardLostLine; a silent board at start-up writes
// its no-answer line and goes on as runWithoutBoard.
//
// The GUI is listened to while the board is awaited. During a "go": "isready" and "uci" are
// answered at once; "quit" and the end of input close the session and end the loop at once;
// "stop" answers a "go" the board will not answer (its side to move is not the colour the
// board plays in this session) at once with the null move, as the end of that go's "movetime"
// does, and is otherwise left to the board's move, which cannot be stopped; every other line waits,
// in order, until the "go" is answered. During the greeting at start-up every line waits, but
// "quit" and the end of input end it. A silent board at the greeting a "go" began gets its
// no-answer line once and is then greeted again every kGreetAgainAfterMs until it answers (its move
// answers the "go"), "stop" comes (the null move) or "quit" does. The time of each search report,
// in milliseconds since its "go" was read, comes from `clock`.
LoopEnd runCommandLoop(const StartupSettings& settings, BoardSessionOpener& sessions,
                       ConsoleInput& input, ConsoleOutput& output,
                       const MonotonicClock& clock = steadyClock());

// After a greeting the board did not answer: keeps answering "uci" and "isready", so that a GUI
// can still register the engine and show `noAnswerLine`, until "quit" or the end of the GUI's
// input. A "go" cannot be answered without the board: it gets `noAnswerLine` once more (an
// "info string" line, no "bestmove") and ends the loop. The board is not touched.
void runWithoutBoard(const StartupSettings& settings, ConsoleInput& input, ConsoleOutput& output,
                     const Text& noAnswerLine);

}  // namespace zeph
