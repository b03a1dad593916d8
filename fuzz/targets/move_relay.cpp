// SPDX-License-Identifier: GPL-3.0-or-later
// Move notation, the report-line helpers and the search info relay on arbitrary texts.
//
// Input: one byte whose low bit is blackToMove and whose next two bits choose how the relay
// writes variations (0: UCI moves from the side of blackToMove, 1: UCI moves from an unknown
// side, 2 and 3: the board's own text), then texts separated by LF. Every text goes through
// translateBoardMove, applyCaptureMark, isGameEndReport and extractMoveText, and then to one
// SearchInfoRelay that lives for the whole input, as over one "go". Each result is compared with
// the notation and column rules written out step by step with the text primitives, as the rules
// are stated: 1-based positions, found positions held in 16 bits. So the idiomatic code is
// checked against the rules as written. The relay must write at most one line per report, built
// from the fixed pieces, with a variation of UCI moves only (unless it keeps the board's text),
// and remember exactly the last board text it wrote.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "relay/pv_notation.hpp"

#include "check.hpp"
#include "relay/move_notation.hpp"
#include "relay/report_reader.hpp"
#include "relay/search_info.hpp"
#include "relay_rules.hpp"
#include "targets.hpp"

namespace zeph::fuzz {

namespace {

// Records every write separately, so the pieces of a line can be checked.
class WriteLog final : public ConsoleOutput {
  public:
    struct Write {
        bool endsLine;
        Text text;
    };
    void writeConsoleText(const Text& text) override { writes.push_back({false, text}); }
    void writeConsoleLine(const Text& text) override { writes.push_back({true, text}); }
    std::vector<Write> writes;
};

void checkMoveHelpers(const Text& text, uint16_t blackToMove, Checker& check) {
    check.expect(isGameEndReport(text) == rules::isGameEnd(text), "isGameEndReport");

    // The rules are the measure only within the reader's bound (relay_rules.hpp).
    if (text.size() > kMaxReportLineBytes) {
        return;
    }
    const UciMove uci = translateBoardMove(text, blackToMove);
    const UciMove model = rules::translateMove(text, blackToMove);
    check.expectEqual(uci.move, model.move, "translateBoardMove");
    check.expect(uci.mate == model.mate, "translateBoardMove mate flag");
    check.expect(uci.castling == model.castling, "translateBoardMove castling flag");

    check.expectEqual(applyCaptureMark(text), rules::captureMark(text), "applyCaptureMark");

    const MoveLine move = extractMoveText(text);
    const MoveLine modelMove = rules::moveLineOf(text);
    check.expectEqual(move.moveText, modelMove.moveText, "extractMoveText move text");
    check.expectEqual(move.blackToMove, modelMove.blackToMove, "extractMoveText blackToMove");
}

// A number of a UCI "info" line: one to nine digits, after a "+" or "-" when `sign` allows,
// written without its "+" and its leading zeros; none for any other text.
std::optional<Text> numberText(const Text& text, bool sign) {
    Text digits = text;
    bool negative = false;
    if (sign && (leftChars(digits, 1) == "-" || leftChars(digits, 1) == "+")) {
        negative = leftChars(digits, 1) == "-";
        digits = midChars(digits, 2);
    }
    if (digits.empty() || digits.size() > 9) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return std::to_string(negative ? -value : value);
}

// The time the relay reads, set by the target before each text.
class FuzzClock final : public MonotonicClock {
  public:
    int64_t nowMs() const override { return now; }
    int64_t now = 0;
};

// One report through the relay; `lastPv` is the model's memory of the last PV written.
void checkRelay(SearchInfoRelay& relay, const PvView& view, const Text& text, Text& lastPv,
                int64_t elapsedMs, Checker& check) {
    WriteLog log;
    relay.relaySearchInfo(text, log);

    // The columns, counted from 1: depth 18-19, score 21-26, the variation from 29 on.
    const Text pv = midChars(text, 29);
    const Text depth = trimSpaces(midChars(text, 18, 2));
    const Text score = trimSpaces(midChars(text, 21, 6));
    const int64_t scoreValue = parseIntPrefix(score);
    // The score column is too narrow to overflow; the whole text reaches further.
    static_cast<void>(parseIntPrefix(text));
    const bool shallow =
        depth == "1" && std::llabs(scoreValue) > 100 && static_cast<int32_t>(pv.size()) < 11;
    std::vector<WriteLog::Write> expected;
    if (pv != lastPv && !shallow) {
        if (view.notation == PvNotation::board) {
            expected = {{true, "info depth " + depth + " score cp " + score + " pv " + pv}};
        } else {
            // In UCI the depth is digits and the score digits after at most one sign, written
            // as the numbers they are; either is left out when it is not, and the report when
            // neither is and no move of its variation is left.
            const Text moves = rules::pvInUci(pv, view.firstSide);
            const std::optional<Text> uciDepth = numberText(depth, false);
            const std::optional<Text> uciScore = numberText(score, true);
            if (uciDepth || uciScore || !moves.empty()) {
                Text line = "info";
                line += uciDepth ? " depth " + *uciDepth : Text();
                line += uciScore ? " score cp " + *uciScore : Text();
                line += " time " + std::to_string(elapsedMs) + " nodes 1";
                line += moves.empty() ? Text() : " pv " + moves;
                expected = {{true, line}};
            }
        }
        if (!expected.empty()) {
            lastPv = pv;
        }
    }

    size_t lineWrites = 0;
    for (size_t i = 0; i < log.writes.size(); ++i) {
        if (log.writes[i].endsLine) {
            ++lineWrites;
            check.expect(i + 1 == log.writes.size(), "the relay wrote after ending its line");
        }
    }
    check.expect(lineWrites <= 1, "the relay wrote more than one line for one report");
    check.expect(log.writes.empty() || lineWrites == 1, "the relay left a line unfinished");
    check.expectEqual(static_cast<int64_t>(log.writes.size()),
                      static_cast<int64_t>(expected.size()), "relay writes");
    for (size_t i = 0; i < log.writes.size() && i < expected.size(); ++i) {
        check.expectEqual(log.writes[i].text, expected[i].text, "relay line piece");
        check.expect(log.writes[i].endsLine == expected[i].endsLine, "relay line end placement");
    }
    check.expectEqual(relay.lastReportedPv(), lastPv, "lastReportedPv");

    // Whatever the model says: in UCI notation every word after " pv " is a UCI move. The " pv "
    // is looked for after the score: the depth and score columns may hold those letters too.
    if (view.notation == PvNotation::uci && !log.writes.empty()) {
        const Text& line = log.writes.back().text;
        const Text nodes = " time " + std::to_string(elapsedMs) + " nodes 1";
        const size_t fixedEnd = line.find(nodes);
        if (fixedEnd != Text::npos && line.compare(fixedEnd + nodes.size(), 4, " pv ") == 0) {
            const Text moves = line.substr(fixedEnd + nodes.size() + 4);
            size_t begin = 0;
            while (begin <= moves.size()) {
                size_t end = moves.find(' ', begin);
                if (end == Text::npos) {
                    end = moves.size();
                }
                check.expect(isUciMove(moves.substr(begin, end - begin)),
                             "a word of the written variation is no UCI move");
                begin = end + 1;
            }
        }
    }
}

}  // namespace

Verdict moveRelay(const uint8_t* data, size_t size) {
    if (size == 0) {
        return Verdict();
    }
    const uint16_t blackToMove = data[0] & 1;
    PvView view;
    switch ((data[0] >> 1) & 3) {
        case 0:
            view =
                PvView{PvNotation::uci, blackToMove != 0 ? SideToMove::black : SideToMove::white};
            break;
        case 1:
            view = PvView{PvNotation::uci, SideToMove::unknown};
            break;
        default:
            view = PvView{PvNotation::board, SideToMove::unknown};
            break;
    }
    const Text texts = bytesOf(data + 1, size - 1);
    // Each text comes 7 ms after the one before it, the "go" read 1000 ms before the first.
    FuzzClock clock;
    SearchInfoRelay relay(view, SearchClock{&clock, -1000});
    Text lastPv;
    Checker check;
    size_t begin = 0;
    for (size_t number = 1; begin <= texts.size() && !check.failed(); ++number) {
        size_t end = texts.find('\n', begin);
        if (end == Text::npos) {
            end = texts.size();
        }
        const Text text = texts.substr(begin, end - begin);
        checkMoveHelpers(text, blackToMove, check);
        // A translated variation is held to the rules only within the reader's bound.
        if (view.notation == PvNotation::board || text.size() <= kMaxReportLineBytes) {
            clock.now = static_cast<int64_t>(number) * 7;
            checkRelay(relay, view, text, lastPv, 1000 + clock.now, check);
        }
        check.addContext("text " + std::to_string(number) + " \"" + printable(text) + "\": ");
        begin = end + 1;
    }
    return check.verdict();
}

}  // namespace zeph::fuzz
