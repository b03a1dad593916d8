// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the board's reports during a "go" until it reports its move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "board/board_link.hpp"
#include "host/console.hpp"
#include "host/text.hpp"
#include "relay/move_notation.hpp"
#include "relay/pv_notation.hpp"
#include "relay/search_info.hpp"

namespace zeph {

// Longest report line kept; further bytes up to the line's terminator are dropped. The board's
// lines are a few dozen bytes long: the bound only keeps a board that never ends its line from
// filling memory. It is 65,535 because the board's move rules, as first written, count found
// positions in 16 bits: up to this length every position fits, so the translation here gives
// exactly what those rules give (the move relay fuzz target checks it against them).
inline constexpr size_t kMaxReportLineBytes = 65535;

// The UCI null move: the answer to a "go" that gets no move from the board.
inline constexpr char kNullMove[] = "0000";

// After a game-end report, a board that stays silent this long will not send a move: the wait
// ends with the null move "0000".
inline constexpr int32_t kMoveAfterGameEndTimeoutMs = 3000;

// One report line from the board: bytes up to and including the first LF or ETB. A line ending
// in LF loses the LF and the byte before it (taken to be CR); a line ending in ETB loses the ETB;
// then it is trimmed. Returns what was read so far when the line is lost.
Text readBoardLine(BoardLink& port);

// The first "x" becomes "-"; the result is trimmed.
Text applyCaptureMark(Text text);

// True when the line contains "1-0", "0-1", ".5-.5" or "New ".
bool isGameEndReport(std::string_view lineText);

struct MoveLine {
    Text moveText;
    uint16_t blackToMove = 0;
    uint32_t moveNumber = 0;  // the digits before White's "."; 0 when there are none
};

// Cuts the last five characters; the move text follows the first "." (White's move), or is the
// whole rest when there is no "." (Black's move). What stands before the "." is White's move
// number when it is digits alone (after trimming). A number followed by three dots, the first
// two of them after the "." ("12... e7-e5", "12. ... e7-e5"), marks Black's move: its text
// follows the dots, and the number is not kept.
MoveLine extractMoveText(std::string_view lineText);

enum class MoveWaitOutcome {
    moved,        // "bestmove" written; the game goes on
    gameOver,     // "bestmove" written; a game-end report or a mate was seen: the game is over
    boardLost,    // the line to the board went away; nothing written for this "go"
    interrupted,  // the listener ended the wait; nothing written, the board's line left as it is
};

// The board's answer to one "go".
struct BoardMove {
    MoveWaitOutcome outcome = MoveWaitOutcome::boardLost;
    bool hasMove = false;  // false when the board is lost, or the game ended without a move
    UciMove uci;           // the move, translated
    SideToMove colour = SideToMove::unknown;  // white when the move line had a ".", else black
    uint32_t number = 0;                      // White's move number from the move line; 0 when none
    // The move as the board wrote it, its capture mark and all ("Nb1xc3", "e7-e8/Q+"): what its
    // marks say is checked against the GUI's position.
    Text boardText;
    bool newGame = false;  // the board reported a new game ("New ") during this wait
    // The board reported the end of its game (or a new one) during this wait, also when the
    // wait was then ended by the listener.
    bool gameEnded = false;
};

// Waits for the board's move: relays search reports (their variations as `pvView` says, their
// time from `searchClock`) and returns the move, without writing it. A board that ends the game and
// then stays silent for `gameEndSilenceMs` gives no move. While it waits, `listener` (when given)
// hears of the GUI's input; when it ends the wait, the outcome is interrupted. An end it asks for
// at a line's start comes only between two of the board's reports (never inside a line, nor
// between "Ready" and its move line), so that the next read begins with a whole report; with
// `unfinished` given it comes at once instead, however far the board's line has come: the bytes
// of the report begun ("Ready" and its move line begun, too) are left in `unfinished`, and the
// next call given the same text reads them first, so that nothing of the board's is lost or
// glued onto another line.
BoardMove readBoardMove(BoardLink& port, ConsoleOutput& console,
                        int32_t gameEndSilenceMs = kMoveAfterGameEndTimeoutMs,
                        const PvView& pvView = PvView(), const SearchClock& searchClock = {},
                        WaitListener* listener = nullptr, Text* unfinished = nullptr);

// readBoardMove, then exactly one "bestmove " line (the null move "0000" when the game ended
// without a move; nothing when the board is lost); tells whether the program should close down.
MoveWaitOutcome awaitBoardMove(BoardLink& port, ConsoleOutput& console,
                               int32_t gameEndSilenceMs = kMoveAfterGameEndTimeoutMs,
                               const PvView& pvView = PvView(),
                               const SearchClock& searchClock = {});

}  // namespace zeph
