// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_reports.hpp"

#include <algorithm>
#include <cstdio>

namespace boardsim {

std::string clockText(long milliseconds) {
    // Negative times count as zero. Only the minutes are capped, so the seconds keep running past
    // the cap: 6005000 ms is 6005 s, which gives "99:05".
    const long seconds = std::max(0L, milliseconds) / 1000;
    const long minutes = std::min(99L, seconds / 60);
    char text[8];
    std::snprintf(text, sizeof text, "%02ld:%02ld", minutes, seconds % 60);
    return text;
}

std::string searchReport(int depth, int score, const std::string& principalVariation,
                         const std::string& clock) {
    // The clamps, and the %5.5s that pads or cuts the clock to five characters, hold the fields at
    // their widths: 9+5+3+2+1+6+2 is 28 characters, so the variation starts in column 29.
    depth = std::clamp(depth, 0, 99);
    score = std::clamp(score, -99999, 999999);
    char head[40];
    std::snprintf(head, sizeof head, "Sendinfo %5.5s   %2d %6d  ", clock.c_str(), depth, score);
    return head + principalVariation;
}

std::string moveLine(const std::string& move, bool white, int number, const std::string& clock) {
    if (!white) {
        return move + " " + clock;
    }
    char head[16];
    std::snprintf(head, sizeof head, "%2d. ", number);
    return head + move + " " + clock;
}

std::string gameEndReport(const std::string& result) {
    return "Game over " + (result == "1/2-1/2" ? std::string(".5-.5") : result);
}

}  // namespace boardsim
