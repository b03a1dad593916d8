// The board's report stream through awaitBoardMove.
//
// The input is everything the board sends after the greeting. A scripted board plays it back
// and counts as lost once it is used up, so every input ends; it stays silent rather than lost
// while the reader waits for a move after a game end, so that time-out is taken too. "go"
// follows "go" until the board is lost, and every one is compared, output and bytes consumed,
// with a model of the reading rules written from the protocol's description.

#include <utility>

#include "check.hpp"
#include "fakes.hpp"
#include "relay/move_notation.hpp"
#include "relay/report_reader.hpp"
#include "relay/search_info.hpp"
#include "targets.hpp"

namespace zeph::fuzz {

namespace {

enum class ModelOutcome { moved, gameOver, lost };

// The board's bytes as the model reads them.
class ModelStream {
  public:
    explicit ModelStream(Text bytes) : bytes_(std::move(bytes)) {}

    size_t position() const { return position_; }

    // One report line: up to the first LF or ETB. A line ended by LF loses the byte before the
    // LF too; bytes past the reader's bound are not kept. False when the bytes run out first.
    bool readLine(Text& lineText) {
        const size_t end = bytes_.find_first_of(Text("\n\x17", 2), position_);
        if (end == Text::npos) {
            position_ = bytes_.size();
            return false;
        }
        Text content = bytes_.substr(position_, end - position_);
        if (content.size() > kMaxReportLineBytes) {
            content.resize(kMaxReportLineBytes);
        }
        if (bytes_[end] == '\n' && !content.empty()) {
            content.pop_back();
        }
        position_ = end + 1;
        lineText = referenceTrim(content);
        return true;
    }

  private:
    Text bytes_;
    size_t position_ = 0;
};

Text captureMarked(Text text) {
    const size_t x = text.find('x');
    if (x != Text::npos) {
        text[x] = '-';
    }
    return referenceTrim(text);
}

bool gameEnds(const Text& lineText) {
    return lineText.find("1-0") != Text::npos || lineText.find("0-1") != Text::npos ||
           lineText.find(".5-.5") != Text::npos || lineText.find("New ") != Text::npos;
}

MoveLine moveOf(const Text& lineText) {
    const Text shortened =
        referenceTrim(lineText.size() > 5 ? lineText.substr(0, lineText.size() - 5) : Text());
    const size_t dot = shortened.find('.');
    if (dot == Text::npos) {
        return MoveLine{shortened, 1};
    }
    return MoveLine{referenceTrim(shortened.substr(dot + 1)), 0};
}

// One "go" by the protocol's rules. Search reports and move notation go through the program's
// own relay and translation: their rules are checked by the move_relay target.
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
        lineText = captureMarked(lineText);
        if (gameEnds(lineText)) {
            stopRequested = true;
        }
        if (lineText.compare(0, 8, "Sendinfo") == 0) {
            relay.relaySearchInfo(lineText, console);
            lineText.clear();
        }
        if (lineText.find("Ready") != Text::npos) {
            Text moveLine;
            if (!stream.readLine(moveLine)) {
                return ranOut();
            }
            move = moveOf(captureMarked(moveLine));
            lineText.clear();
        }
        if (lineText.find('-') != Text::npos && lineText.find(':') != Text::npos) {
            move = moveOf(lineText);
        }
        if (move.moveText.size() >= 3) {
            break;
        }
    }
    const UciMove uci = translateBoardMove(move.moveText, move.blackToMove);
    console.writeConsoleText("bestmove ");
    console.writeConsoleLine(uci.move);
    return stopRequested || uci.mate ? ModelOutcome::gameOver : ModelOutcome::moved;
}

int64_t outcomeCode(MoveWaitOutcome outcome) {
    switch (outcome) {
        case MoveWaitOutcome::moved:
            return 0;
        case MoveWaitOutcome::gameOver:
            return 1;
        case MoveWaitOutcome::boardLost:
            return 2;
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
