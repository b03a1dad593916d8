// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_reports.hpp"

#include <algorithm>
#include <cstdio>

namespace boardsim {

// Formats the board's clock, search, move and game-end reports as text, adding no line end and
// keeping no state between calls.
std::string clockText(int64_t milliseconds) {
    const int64_t seconds = std::max<int64_t>(0, milliseconds) / 1000;
    const int minutes = static_cast<int>(std::min<int64_t>(99, seconds / 60));
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes, static_cast<int>(seconds % 60));
    return text;
}

std::string searchReport(int depth, int score, const std::string& principalVariation,
                         const std::string& clock) {
    depth = std::clamp(depth, 0, 99);
    // Both limits print as six characters, so %6d keeps its column width and the head fits its
    // buffer.
    score = std::clamp(score, -99999, 999999);
    char head[40];
    std::snprintf(head, sizeof head, "Sendinfo %5.5s   %2d %6d  ", clock.c_str(), depth, score);
    return head + principalVariation;
}

std::string moveLine(const std::string& move, bool white, int number, const std::string& clock) {
    // Black's move goes without a number, since moveLineOf takes a line with no "." as Black's.
    if (!white) {
        return move + " " + clock;
    }
    char head[16];
    std::snprintf(head, sizeof head, "%2d. ", number);
    return head + move + " " + clock;
}

std::string gameEndReport(const std::string& result) {
    // isGameEnd looks for ".5-.5", not "1/2-1/2"; other results pass unchanged.
    return "Game over " + (result == "1/2-1/2" ? std::string(".5-.5") : result);
}

}  // namespace boardsim
