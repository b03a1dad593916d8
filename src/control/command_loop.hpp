// The UCI command loop and the program's start-up and shutdown order.
#pragma once

#include "control/settings.hpp"
#include "host/console.hpp"
#include "port/board_link.hpp"
#include "relay/pv_notation.hpp"

namespace zeph {

// The line the GUI sees when the port cannot be opened; nothing else is written then.
inline constexpr char kCannotOpenPort[] = "Cannot initialise comport";

// Writes the answer to "uci": the id lines, the OwnBook option and "uciok".
void answerUci(const StartupSettings& settings, ConsoleOutput& console);

enum class LoopEnd {
    quit,       // "quit" read, the game ended on the board, or the GUI's input ended
    boardLost,  // the line to the board went away during a "go"
};

// For a "position" command (the first word of `commandText`): the side to move in the position
// it sets: White after "startpos", the second field of the FEN after "fen", flipped by every move
// after "moves"; unknown when the command does not say. Returns false, leaving `side` as it is,
// for any other command. The board never hears of it: this only names the colours of the
// board's variations.
bool readPositionCommand(const Text& commandText, SideToMove& side);

// Reads and answers command lines until "quit", the end of the game on the board, the end of
// the GUI's input, or the loss of the board.
LoopEnd runCommandLoop(const StartupSettings& settings, BoardLink& port, ConsoleInput& input,
                       ConsoleOutput& output);

// After a greeting the board did not answer: keeps answering "uci" and "isready", so that a GUI
// can still register the engine and show `noAnswerLine`, until "quit" or the end of the GUI's
// input. A "go" cannot be answered without the board: it gets `noAnswerLine` once more (an
// "info string" line, no "bestmove") and ends the loop. The board is not touched.
void runWithoutBoard(const StartupSettings& settings, ConsoleInput& input, ConsoleOutput& output,
                     const Text& noAnswerLine);

}  // namespace zeph
