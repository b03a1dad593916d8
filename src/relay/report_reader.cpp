#include "relay/report_reader.hpp"

#include "board/board_dialogue.hpp"
#include "relay/move_notation.hpp"
#include "relay/search_info.hpp"

namespace zeph {

namespace {

// The UCI null move: the answer to a "go" when the game ended and the board will not move.
constexpr char kNoMove[] = "0000";

// A move text needs at least this many characters ("O-O" is the shortest).
constexpr size_t kShortestMove = 3;

// The move line ends in five characters that are not part of the move (the board's clock).
constexpr int32_t kMoveLineTail = 5;

bool isLineEnd(char byte) {
    return byte == dialogue::kLineFeed || byte == dialogue::ETB;
}

}  // namespace

namespace {

// Reads one report line. With a silence limit (>= 0), a board that sends nothing for that long
// ends the read: `silent` is set and the text read so far is returned.
Text readLineWithin(BoardLink& port, int32_t silenceMs, bool& silent) {
    Text line;
    silent = false;
    for (;;) {
        if (silenceMs >= 0 && !port.waitForInput(silenceMs)) {
            silent = true;
            break;
        }
        Text byte = port.readByte();
        if (byte.empty()) {
            if (port.isLost()) {
                break;
            }
            continue;
        }
        if (isLineEnd(byte[0])) {
            line += byte;
            break;
        }
        // Bytes past the bound are dropped up to the terminator.
        if (line.size() < kMaxReportLineBytes) {
            line += byte;
        }
    }
    const int32_t length = static_cast<int32_t>(line.size());
    // A line ending in LF is taken to end in CR LF: both go, whatever the byte before LF was.
    if (!line.empty() && line.back() == dialogue::kLineFeed) {
        line = leftChars(line, length - 2);
    }
    if (!line.empty() && line.back() == dialogue::ETB) {
        line = leftChars(line, static_cast<int32_t>(line.size()) - 1);
    }
    return trimSpaces(line);
}

}  // namespace

Text readBoardLine(BoardLink& port) {
    bool silent = false;
    return readLineWithin(port, -1, silent);
}

Text applyCaptureMark(Text text) {
    const uint16_t x = static_cast<uint16_t>(findText(text, "x"));
    if (x != 0) {
        overwriteChar(text, x, 1, "-");
    }
    return trimSpaces(text);
}

bool isGameEndReport(const Text& lineText) {
    return findText(lineText, dialogue::kWhiteWins) != 0 ||
           findText(lineText, dialogue::kBlackWins) != 0 ||
           findText(lineText, dialogue::kDraw) != 0 || findText(lineText, dialogue::kNewGame) != 0;
}

MoveLine extractMoveText(const Text& lineText) {
    const Text shortened =
        trimSpaces(leftChars(lineText, static_cast<int32_t>(lineText.size()) - kMoveLineTail));
    // A move number with "." marks White's move; Black's move line carries none.
    const uint16_t dot = static_cast<uint16_t>(findText(shortened, "."));
    if (dot != 0) {
        return MoveLine{trimSpaces(midChars(shortened, dot + 1)), 0};
    }
    return MoveLine{shortened, 1};
}

MoveWaitOutcome awaitBoardMove(BoardLink& port, ConsoleOutput& console, int32_t gameEndSilenceMs,
                               const PvView& pvView) {
    SearchInfoRelay relay(pvView);
    bool stopRequested = false;
    MoveLine move;
    // Once the game is over the board may still send its last move; if it falls silent it has
    // none to send, and the GUI must not wait forever.
    bool silent = false;
    auto endWithoutMove = [&console]() {
        console.writeConsoleLine(Text("bestmove ") + kNoMove);
        return MoveWaitOutcome::gameOver;
    };
    for (;;) {
        move = MoveLine{};
        Text lineText =
            applyCaptureMark(readLineWithin(port, stopRequested ? gameEndSilenceMs : -1, silent));
        if (port.isLost()) {
            return MoveWaitOutcome::boardLost;
        }
        if (silent) {
            return endWithoutMove();
        }
        if (isGameEndReport(lineText)) {
            stopRequested = true;
        }
        if (leftChars(lineText, 8) == dialogue::kSearchReportMark) {
            relay.relaySearchInfo(lineText, console);
            lineText.clear();
        }
        if (findText(lineText, dialogue::kMoveAnnounced) != 0) {
            // The next line is the move line, whatever it holds.
            const Text moveLine = applyCaptureMark(
                readLineWithin(port, stopRequested ? gameEndSilenceMs : -1, silent));
            if (port.isLost()) {
                return MoveWaitOutcome::boardLost;
            }
            if (silent) {
                return endWithoutMove();
            }
            move = extractMoveText(moveLine);
            lineText.clear();
        }
        if (findText(lineText, "-") != 0 && findText(lineText, ":") != 0) {
            move = extractMoveText(lineText);
        }
        if (move.moveText.size() >= kShortestMove) {
            break;
        }
    }
    const UciMove uci = translateBoardMove(move.moveText, move.blackToMove);
    if (uci.mate) {
        stopRequested = true;
    }
    console.writeConsoleLine("bestmove " + uci.move);
    return stopRequested ? MoveWaitOutcome::gameOver : MoveWaitOutcome::moved;
}

}  // namespace zeph
