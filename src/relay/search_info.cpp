// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/search_info.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace zeph {

namespace {

// Column layout of a search report, counted from the "S" of "Sendinfo".
constexpr int32_t kDepthColumn = 18;
constexpr int32_t kDepthWidth = 2;
constexpr int32_t kScoreColumn = 21;
constexpr int32_t kScoreWidth = 6;
constexpr int32_t kPvColumn = 29;

// Shallow reports with a lopsided score and a short PV are the board's first guesses; they are
// not worth showing.
constexpr int64_t kShallowScoreLimit = 100;
constexpr size_t kShortPvLength = 11;

// The board counts no nodes, but GUIs judge an "info" line by its node count: some drop a line
// without one, some drop a line whose count is 0. A count of 1 stands for "not counted".
constexpr const char* kUncountedNodes = "1";

// A UCI number: digits, after at most one sign; the text a UCI "score cp" or "depth" may carry,
// in the form GUIs read (no sign kept but "-", no leading zeros); none for any other text.
std::optional<Text> uciNumber(const Text& text, bool signAllowed) {
    size_t digitsAt = 0;
    if (signAllowed && !text.empty() && (text[0] == '-' || text[0] == '+')) {
        digitsAt = 1;
    }
    const Text digits = text.substr(digitsAt);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != Text::npos) {
        return std::nullopt;
    }
    const int64_t value = std::stoll(digits);
    return std::to_string(text[0] == '-' ? -value : value);
}

}  // namespace

void SearchInfoRelay::relaySearchInfo(const Text& lineText, ConsoleOutput& console) {
    const Text pv = midChars(lineText, kPvColumn);
    if (pv == lastReportedPv_) {
        return;
    }
    const Text depth = trimSpaces(midChars(lineText, kDepthColumn, kDepthWidth));
    const Text score = trimSpaces(midChars(lineText, kScoreColumn, kScoreWidth));
    const int64_t scoreValue = parseIntPrefix(score);
    if (depth == "1" && std::llabs(scoreValue) > kShallowScoreLimit && pv.size() < kShortPvLength) {
        return;
    }
    if (view_.otherSideFound != nullptr && !view_.otherSidesSearch &&
        view_.notation == PvNotation::uci && view_.position != nullptr) {
        if (const std::optional<chess::Colour> side = variationSide(pv, *view_.position)) {
            view_.otherSidesSearch = *side != view_.position->sideToMove();
            if (view_.otherSidesSearch) {
                *view_.otherSideFound = true;
            }
            view_.otherSideFound = nullptr;  // judged once
        }
    }
    // One write per line: a flood of reports costs one system call each.
    Text info = "info";
    if (view_.notation == PvNotation::board) {
        info += " depth " + depth + " score cp " + score + " pv " + pv;
    } else {
        // In UCI a depth and a score are numbers: a field that is none is left out, and a
        // report with nothing sound in it is not relayed.
        const std::optional<Text> uciDepth = uciNumber(depth, false);
        if (uciDepth) {
            info += " depth " + *uciDepth;
        }
        if (view_.otherSidesSearch) {
            // The board thinks about a move the GUI has not asked for yet, in a position the
            // GUI does not have: its score would be read as the side to move's and its variation
            // is not legal here. The GUI still sees that the board is thinking, and for how
            // long.
            if (!uciDepth) {
                return;
            }
            info += " time " + std::to_string(clock_.elapsedMs()) + " nodes " + kUncountedNodes;
        } else {
            Text moves;
            Text scoreField;
            if (const std::optional<Text> cp = uciNumber(score, true)) {
                scoreField = " score cp " + *cp;
            }
            if (view_.position != nullptr) {
                const LegalPv legal = translatePvFrom(pv, *view_.position);
                moves = legal.moves;
                if (legal.mateIn) {
                    scoreField = " score mate " + std::to_string(*legal.mateIn);
                }
            } else {
                moves = translatePv(pv, view_.firstSide);
            }
            if (!uciDepth && scoreField.empty() && moves.empty()) {
                return;
            }
            info += scoreField + " time " + std::to_string(clock_.elapsedMs()) + " nodes " +
                    kUncountedNodes;
            if (!moves.empty()) {
                info += " pv " + moves;
            }
        }
    }
    console.writeConsoleLine(info);
    lastReportedPv_ = pv;
}

}  // namespace zeph
