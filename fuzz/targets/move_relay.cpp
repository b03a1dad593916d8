// Move notation, the report-line helpers and the search info relay on arbitrary texts.
//
// Input: one byte whose low bit is blackToMove and whose next two bits choose how the relay
// writes variations (0: UCI moves from the side of blackToMove, 1: UCI moves from an unknown
// side, 2 and 3: the board's own text), then texts separated by LF. Every text goes through
// translateBoardMove, applyCaptureMark, isGameEndReport and extractMoveText, and then to one
// SearchInfoRelay that lives for the whole input, as over one "go". Each result is compared with
// a model of the notation and column rules; the relay must write at most one line per report,
// built from the fixed pieces, with a variation of UCI moves only (unless it keeps the board's
// text), and remember exactly the last board text it wrote.

#include <cstdlib>
#include <vector>

#include "relay/pv_notation.hpp"

#include "check.hpp"
#include "relay/move_notation.hpp"
#include "relay/report_reader.hpp"
#include "relay/search_info.hpp"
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

UciMove modelTranslation(Text text, uint16_t blackToMove) {
    UciMove result;
    size_t p = text.find("++");
    if (p != Text::npos) {
        text.erase(p, 2);
        result.mate = true;
    }
    p = text.find('+');
    if (p != Text::npos) {
        text.erase(p, 1);
    }
    p = text.find("/ep");
    if (p == Text::npos) {
        p = text.find("/EP");
    }
    if (p != Text::npos) {
        text.erase(p, 3);
    }
    p = text.find('/');
    if (p != Text::npos) {
        text = text.substr(0, p) + referenceLower(text.substr(p + 1, 1));
    }
    if (text.find("O-O-O") != Text::npos) {
        text = blackToMove != 0 ? "e8c8" : "e1c1";
    }
    if (text.find("O-O") != Text::npos) {
        text = blackToMove != 0 ? "e8g8" : "e1g1";
    }
    p = text.find('-');
    if (p != Text::npos) {
        // The from-square is the two characters before the "-", when there are two.
        text = (p >= 2 ? text.substr(p - 2, 2) : Text()) + text.substr(p + 1);
    }
    result.move = text;
    return result;
}

void checkMoveHelpers(const Text& text, uint16_t blackToMove, Checker& check) {
    const bool ends = text.find("1-0") != Text::npos || text.find("0-1") != Text::npos ||
                      text.find(".5-.5") != Text::npos || text.find("New ") != Text::npos;
    check.expect(isGameEndReport(text) == ends, "isGameEndReport");

    // Found positions are 16-bit: these helpers only ever get texts within the reader's bound.
    if (text.size() > kMaxReportLineBytes) {
        return;
    }
    const UciMove uci = translateBoardMove(text, blackToMove);
    const UciMove model = modelTranslation(text, blackToMove);
    check.expectEqual(uci.move, model.move, "translateBoardMove");
    check.expect(uci.mate == model.mate, "translateBoardMove mate flag");

    Text marked = text;
    const size_t x = marked.find('x');
    if (x != Text::npos) {
        marked[x] = '-';
    }
    check.expectEqual(applyCaptureMark(text), referenceTrim(marked), "applyCaptureMark");

    const MoveLine move = extractMoveText(text);
    const Text shortened =
        referenceTrim(text.size() > 5 ? text.substr(0, text.size() - 5) : Text());
    const size_t dot = shortened.find('.');
    check.expectEqual(move.moveText,
                      dot == Text::npos ? shortened : referenceTrim(shortened.substr(dot + 1)),
                      "extractMoveText move text");
    check.expectEqual(move.blackToMove, dot == Text::npos ? 1 : 0, "extractMoveText blackToMove");
}

bool modelIsUciMove(const Text& move) {
    static const Text kFiles = "abcdefgh";
    static const Text kRanks = "12345678";
    static const Text kPromotions = "qrbn";
    return (move.size() == 4 || move.size() == 5) && kFiles.find(move[0]) != Text::npos &&
           kRanks.find(move[1]) != Text::npos && kFiles.find(move[2]) != Text::npos &&
           kRanks.find(move[3]) != Text::npos &&
           (move.size() == 4 || kPromotions.find(move[4]) != Text::npos);
}

// The variation in UCI moves: tokens between spaces, each with its first "x" made "-" (and
// trimmed, as the capture mark does), translated with its ply's colour; a token whose
// translation depends on the colour ends the variation when the side is unknown.
Text modelPv(const Text& pv, SideToMove firstSide) {
    Text result;
    int side = firstSide == SideToMove::unknown ? -1 : firstSide == SideToMove::black ? 1 : 0;
    size_t begin = 0;
    while (begin < pv.size()) {
        size_t end = pv.find(' ', begin);
        if (end == Text::npos) {
            end = pv.size();
        }
        Text token = pv.substr(begin, end - begin);
        begin = end + 1;
        if (token.empty()) {
            continue;
        }
        const size_t x = token.find('x');
        if (x != Text::npos) {
            token[x] = '-';
        }
        token = referenceTrim(token);
        const Text asWhite = modelTranslation(token, 0).move;
        const Text asBlack = modelTranslation(token, 1).move;
        if (side < 0 && asWhite != asBlack) {
            break;
        }
        const Text move = side == 1 ? asBlack : asWhite;
        if (!modelIsUciMove(move)) {
            break;
        }
        result += (result.empty() ? "" : " ") + move;
        if (side >= 0) {
            side = 1 - side;
        }
    }
    return result;
}

// One report through the relay; `lastPv` is the model's memory of the last PV written.
void checkRelay(SearchInfoRelay& relay, const PvView& view, const Text& text, Text& lastPv,
                Checker& check) {
    WriteLog log;
    relay.relaySearchInfo(text, log);

    const Text pv = text.size() > 28 ? text.substr(28) : Text();
    const Text depth = referenceTrim(text.size() > 17 ? text.substr(17, 2) : Text());
    const Text score = referenceTrim(text.size() > 20 ? text.substr(20, 6) : Text());
    const int64_t scoreValue = parseIntPrefix(score);
    // The score column is too narrow to overflow; the whole text reaches further.
    static_cast<void>(parseIntPrefix(text));
    const bool shallow = depth == "1" && std::llabs(scoreValue) > 100 && pv.size() < 11;
    std::vector<WriteLog::Write> expected;
    if (pv != lastPv && !shallow) {
        Text line = "info depth " + depth + " score cp " + score;
        if (view.notation == PvNotation::board) {
            line += " pv " + pv;
        } else {
            const Text moves = modelPv(pv, view.firstSide);
            line += moves.empty() ? Text() : " pv " + moves;
        }
        expected = {{true, line}};
        lastPv = pv;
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

    // Whatever the model says: in UCI notation every word after " pv " is a UCI move.
    if (view.notation == PvNotation::uci && !log.writes.empty()) {
        const Text& line = log.writes.back().text;
        const size_t pvAt = line.find(" pv ");
        if (pvAt != Text::npos) {
            Text moves = line.substr(pvAt + 4);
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
    SearchInfoRelay relay(view);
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
        // Report lines reach the relay within the reader's bound; the move rules count positions
        // in 16 bits, so the translated variation of a longer text is not the model's business.
        if (view.notation == PvNotation::board || text.size() <= kMaxReportLineBytes) {
            checkRelay(relay, view, text, lastPv, check);
        }
        check.addContext("text " + std::to_string(number) + " \"" + printable(text) + "\": ");
        begin = end + 1;
    }
    return check.verdict();
}

}  // namespace zeph::fuzz
