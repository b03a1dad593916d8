// SPDX-License-Identifier: GPL-3.0-or-later
// Game mode: the board plays its side of a game file.
//
// It answers the greeting, then for each of its own moves: once the adapter has read all that
// came before (the previous move, or the greeting), it sends its first search report; once the
// adapter has read that one too (a "go" is waiting), it thinks for the think time, spreading
// the other search reports over it, and sends the move report. The move reports alternate
// between the two forms (a "Ready" line followed by the move line, and the move line alone)
// unless one form is chosen. The last search report of each move ends with ETB instead of
// CR LF. The opponent's moves are not waited for: the adapter never passes them on.
//
// When the game file gives a result, the board reports the end of the game with its last
// move, or, when the opponent moved last, as soon as the adapter has read the board's last
// move. It ends (status 0) when "CLOSE" comes, and fails (status 1) when the adapter closes the
// line without it. With more than one game to play, the board keeps its line after a CLOSE
// that is not the last: it lets the adapter close and reopen the line, and plays the same game
// again from its greeting.
#pragma once

#include <string>

#include "game_record.hpp"
#include "pty_line.hpp"
#include "sim_log.hpp"

namespace boardsim {

enum class ReportForm { alternate, ready, shape };

struct GameOptions {
    bool boardIsWhite = true;
    int thinkMs = 0;
    int reportsPerMove = 3;
    ReportForm form = ReportForm::alternate;
    std::string openReply;
    int games = 1;  // the game is played this many times, each ended by CLOSE
};

// Returns the exit status; on failure `error` says why.
int runGame(PtyLine& line, SimLog& log, const GameRecord& game, const GameOptions& options,
            std::string* error);

}  // namespace boardsim
