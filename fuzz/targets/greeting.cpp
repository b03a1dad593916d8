// SPDX-License-Identifier: GPL-3.0-or-later
// The board's replies to the greeting, then the close.
//
// The input is everything the board sends from "OPEN" on. It is played twice: once by a board
// that falls silent when the bytes are used up (the greeting's answer time-out), once by one
// whose line is then gone. The console line, the commands sent and the outcome are compared with
// what the protocol's rules give for those bytes.

#include <vector>

#include "board/greeting.hpp"
#include "check.hpp"
#include "fakes.hpp"
#include "targets.hpp"

namespace zeph::fuzz {

namespace {

int pauseCalls = 0;
int32_t pausedFor = 0;

WakeWait recordPause(const WakeHandles&, int32_t milliseconds) {
    ++pauseCalls;
    pausedFor = milliseconds;
    return WakeWait::timedOut;
}

int64_t outcomeCode(GreetingOutcome outcome) {
    switch (outcome) {
        case GreetingOutcome::greeted:
            return 0;
        case GreetingOutcome::noAnswer:
            return 1;
        case GreetingOutcome::lost:
            return 2;
        case GreetingOutcome::interrupted:
            return 3;
    }
    return -1;
}

Text joined(const std::vector<Text>& lines) {
    Text all;
    for (const Text& line : lines) {
        all += line;
        all += '|';
    }
    return all;
}

void greetOnce(const Text& bytes, bool silentAtEnd, Checker& check) {
    test::ScriptedBoard board(bytes);
    board.silent = silentAtEnd;
    test::RecordingConsole console;
    pauseCalls = 0;
    pausedFor = 0;
    const GreetingOutcome outcome = boardGreeting(board, console, recordPause);

    // The model: the identification is every byte above 31 but ">" before the first ETB; the
    // reply to SENDINFO ON runs to the next ETB.
    const GreetingOutcome endedEarly =
        silentAtEnd ? GreetingOutcome::noAnswer : GreetingOutcome::lost;
    GreetingOutcome expectedOutcome = endedEarly;
    std::vector<Text> expectedWritten = {"ENGLISH", "OPEN"};
    Text expectedOutput;
    Text expectedUnread;
    const size_t openEnd = bytes.find('\x17');
    if (openEnd != Text::npos) {
        Text info;
        for (size_t i = 0; i < openEnd; ++i) {
            if (static_cast<unsigned char>(bytes[i]) > 31 && bytes[i] != '>') {
                info += bytes[i];
            }
        }
        expectedOutput = "info string " + referenceTrim(info) + kConsoleLineEnd;
        expectedWritten.push_back("SENDINFO ON");
        const size_t sendInfoEnd = bytes.find('\x17', openEnd + 1);
        if (sendInfoEnd != Text::npos) {
            expectedOutcome = GreetingOutcome::greeted;
            expectedUnread = bytes.substr(sendInfoEnd + 1);
        }
    }

    check.expectEqual(outcomeCode(outcome), outcomeCode(expectedOutcome),
                      "outcome (0 greeted, 1 no answer, 2 lost)");
    check.expectEqual(console.output, expectedOutput, "console output");
    check.expectEqual(joined(board.written), joined(expectedWritten), "lines sent to the board");
    check.expectEqual(board.unread(), expectedUnread, "bytes left after the greeting");
    check.expectEqual(pauseCalls, 1, "pauses");
    check.expectEqual(pausedFor, 250, "pause length");

    // The close throws away what is left and says CLOSE, unless the line is already gone.
    boardClose(board);
    if (expectedOutcome != GreetingOutcome::lost) {
        expectedWritten.push_back("CLOSE");
    }
    check.expectEqual(joined(board.written), joined(expectedWritten),
                      "lines sent to the board after the close");
    check.expect(board.isLost() || board.unread().empty(), "the close left bytes unread");
    check.expectEqual(console.output, expectedOutput, "console output after the close");
}

}  // namespace

Verdict greeting(const uint8_t* data, size_t size) {
    const Text bytes = bytesOf(data, size);
    Checker check;
    greetOnce(bytes, true, check);
    check.addContext("board silent at the end: ");
    if (!check.failed()) {
        greetOnce(bytes, false, check);
        check.addContext("board lost at the end: ");
    }
    return check.verdict();
}

}  // namespace zeph::fuzz
