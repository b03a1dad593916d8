// SPDX-License-Identifier: GPL-3.0-or-later
// The board's report stream through awaitBoardMove.
//
// The input is everything the board sends after the greeting. A scripted board plays it back
// and counts as lost once it is used up, so every input ends; it stays silent rather than lost
// while the reader waits for a move after a game end, so that time-out is taken too. "go"
// follows "go" until the board is lost, and every one is compared, output and bytes consumed,
// with the reading rules written out step by step with the text primitives, as they are stated.

#include <utility>

#include "check.hpp"
#include "fakes.hpp"
#include "relay/report_reader.hpp"
#include "relay/search_info.hpp"
#include "relay_rules.hpp"
#include "targets.hpp"

namespace zeph::fuzz {

namespace {

enum class ModelOutcome { moved, gameOver, lost };

// The board's bytes as the model reads them.
class ModelStream {
  public:
    explicit ModelStream(Text bytes) : bytes_(std::move(bytes)) {}

    size_t position() const { return position_; }

    // One report line as the reading rules state it: bytes are appended up to and including the
    // first LF or ETB (those past the reader's bound are not kept, the terminator always is).
    // A text ending in LF loses its last two bytes, one ending in ETB its last byte; then it is
    // trimmed. False when the bytes run out first.
    bool readLine(Text& lineText) {
        Text text;
        for (;;) {
            if (position_ >= bytes_.size()) {
                return false;
            }
            const Text byte = midChars(bytes_, static_cast<int32_t>(position_) + 1, 1);
            ++position_;
            const bool terminator = byte == "\n" || byte == "\x17";
            if (terminator || text.size() < kMaxReportLineBytes) {
                text += byte;
            }
            if (terminator) {
                break;
            }
        }
        const int32_t length = static_cast<int32_t>(text.size());
        if (rightmostIs(text, "\n")) {
            text = leftChars(text, length - 2);
        } else if (rightmostIs(text, "\x17")) {
            text = leftChars(text, length - 1);
        }
        lineText = trimSpaces(text);
        return true;
    }

  private:
    static bool rightmostIs(const Text& text, const Text& byte) {
        return midChars(text, static_cast<int32_t>(text.size()), 1) == byte;
    }

    Text bytes_;
    size_t position_ = 0;
};

// One "go" by the rules as stated, step by step with the text primitives. Search reports go
// through the program's own relay: its rules are checked by the move_relay target.
ModelOutcome modelAwait(ModelStream& stream, ConsoleOutput& console) {
    SearchInfoRelay relay;
    bool stopRequested = false;
    // The bytes ran out before a line was complete: before a game end the board is lost; after
    // one it has fallen silent, has no move to send, and the "go" ends with the null move.
    auto ranOut = [&]() {
        if (!stopRequested) {
            return ModelOutcome::lost;
        }
        console.writeConsoleText("bestmove ");
        console.writeConsoleLine("0000");
        return ModelOutcome::gameOver;
    };
    MoveLine move;
    for (;;) {
        move = MoveLine{};
        Text lineText;
        if (!stream.readLine(lineText)) {
            return ranOut();
        }
        lineText = rules::captureMark(lineText);
        if (rules::isGameEnd(lineText)) {
            stopRequested = true;
        }
        if (leftChars(lineText, 8) == "Sendinfo") {
            relay.relaySearchInfo(lineText, console);
            lineText = Text();
        }
        if (findText(lineText, "Ready") != 0) {
            Text moveLine;
            if (!stream.readLine(moveLine)) {
                return ranOut();
            }
            move = rules::moveLineOf(rules::captureMark(moveLine));
            lineText = Text();
        }
        if (findText(lineText, "-") != 0 && findText(lineText, ":") != 0) {
            move = rules::moveLineOf(lineText);
        }
        if (move.moveText.size() >= 3) {
            break;
        }
    }
    const UciMove uci = rules::translateMove(move.moveText, move.blackToMove);
    if (uci.mate) {
        stopRequested = true;
    }
    console.writeConsoleText("bestmove ");
    console.writeConsoleLine(uci.move);
    return stopRequested ? ModelOutcome::gameOver : ModelOutcome::moved;
}

int64_t outcomeCode(MoveWaitOutcome outcome) {
    switch (outcome) {
        case MoveWaitOutcome::moved:
            return 0;
        case MoveWaitOutcome::gameOver:
            return 1;
        case MoveWaitOutcome::boardLost:
            return 2;
        case MoveWaitOutcome::interrupted:
            return 3;
    }
    return -1;
}

int64_t outcomeCode(ModelOutcome outcome) {
    switch (outcome) {
        case ModelOutcome::moved:
            return 0;
        case ModelOutcome::gameOver:
            return 1;
        case ModelOutcome::lost:
            return 2;
    }
    return -1;
}

}  // namespace

Verdict reportStream(const uint8_t* data, size_t size) {
    const Text bytes = bytesOf(data, size);
    test::ScriptedBoard board(bytes);
    board.silent = true;
    test::RecordingConsole console;
    test::RecordingConsole expected;
    ModelStream model(bytes);
    Checker check;

    // Every "go" but the last reads at least one byte, or it is the time-out after a game end,
    // which only comes once the bytes are used up.
    const size_t mostCalls = size + 2;
    for (size_t call = 1;; ++call) {
        if (!check.expect(call <= mostCalls, "awaitBoardMove keeps returning without reading")) {
            break;
        }
        const size_t outputBefore = console.output.size();
        const MoveWaitOutcome outcome = awaitBoardMove(board, console, kMoveAfterGameEndTimeoutMs);
        const ModelOutcome modelOutcome = modelAwait(model, expected);

        check.expectEqual(outcomeCode(outcome), outcomeCode(modelOutcome),
                          "outcome (0 moved, 1 game over, 2 board lost)");
        check.expectEqual(console.output, expected.output, "console output");
        check.expectEqual(static_cast<int64_t>(size - board.unread().size()),
                          static_cast<int64_t>(model.position()), "bytes consumed");
        // Whatever the model says: a "go" that returns with a move has written its "bestmove"
        // line last. Report lines hold no LF, so the console line end stands only at line ends.
        if (outcome != MoveWaitOutcome::boardLost) {
            const Text written = console.output.substr(outputBefore);
            const Text lineEnd = kConsoleLineEnd;
            const size_t endSize = lineEnd.size();
            const bool ended = written.size() >= endSize &&
                               written.compare(written.size() - endSize, endSize, lineEnd) == 0;
            const size_t lastStart = written.size() > endSize
                                         ? written.rfind(lineEnd, written.size() - endSize - 1)
                                         : Text::npos;
            const size_t lastLine = lastStart == Text::npos ? 0 : lastStart + endSize;
            check.expect(ended && written.compare(lastLine, 9, "bestmove ") == 0,
                         "a finished go did not end with its bestmove line");
        }
        if (check.failed()) {
            check.addContext("go #" + std::to_string(call) + ": ");
            break;
        }
        if (outcome == MoveWaitOutcome::boardLost) {
            check.expect(board.isLost() && board.unread().empty(),
                         "board reported lost before its bytes were used up");
            break;
        }
    }
    return check.verdict();
}

}  // namespace zeph::fuzz
