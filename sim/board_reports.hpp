// SPDX-License-Identifier: GPL-3.0-or-later
// The lines the simulated board sends while it plays, in the layout the adapter reads.
//
// Search report, columns counted from 1:
//
//     Sendinfo 00:03   3     41  Ng1-f3 Nb8-c6 Bf1-b5
//     1-8 "Sendinfo", 10-14 the board's clock, 18-19 depth, 21-26 score (centipawns, right
//     aligned), 29 on the principal variation in the board's notation, as in the game file
//     ("Ng1-f3 Nb8-c6 Bf1xc6", with "O-O-O", "e5xd6/ep", "e7-e8/Q+", "Rd1-d8++").
//
// Move line: White's move follows its move number and a "."; Black's has no "." at all; both
// end with five characters the adapter cuts off unread, here the board's clock "mm:ss" (its ":"
// is what makes the line a move report by shape). Nothing in these lines may contain "1-0",
// "0-1", ".5-.5" or "New ", which would read as the end of the game, nor an "x" in front of the
// move, as the adapter turns only the first "x" of a line into "-".
#pragma once

#include <cstdint>
#include <string>

namespace boardsim {

// "mm:ss" of the board's thinking time so far; minutes stop at 99.
std::string clockText(int64_t milliseconds);

// One search report, without its line end.
std::string searchReport(int depth, int score, const std::string& principalVariation,
                         const std::string& clock);

// One move line, without its line end: " 9. Bc1-g5 00:04" or "b7-b5 00:04".
std::string moveLine(const std::string& move, bool white, int number, const std::string& clock);

// The board's end-of-game report for a result "1-0", "0-1" or "1/2-1/2".
std::string gameEndReport(const std::string& result);

}  // namespace boardsim
