// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/greeting.hpp"

#include "board/board_dialogue.hpp"
#include "host/process.hpp"

namespace zeph {

namespace {

enum class ReplyEnd { etb, silent, lost };

// Reads one reply of the board up to and including its ETB, handing every byte to `take`.
// A board that sends nothing for `timeoutMs` is not answering.
template <typename Take>
ReplyEnd readReply(BoardLink& port, int32_t timeoutMs, Take take) {
    for (;;) {
        if (!port.waitForInput(timeoutMs)) {
            return ReplyEnd::silent;
        }
        Text byte = port.readByte();
        if (byte.empty()) {
            if (port.isLost()) {
                return ReplyEnd::lost;
            }
            continue;
        }
        take(byte);
        if (byte[0] == dialogue::ETB) {
            return ReplyEnd::etb;
        }
    }
}

GreetingOutcome outcomeOf(ReplyEnd end) {
    return end == ReplyEnd::silent ? GreetingOutcome::noAnswer : GreetingOutcome::lost;
}

}  // namespace

GreetingOutcome boardGreeting(BoardLink& port, ConsoleOutput& console, PauseFunction pause,
                              int32_t answerTimeoutMs) {
    if (pause == nullptr) {
        pause = pauseMilliseconds;
    }
    port.writeLine(dialogue::kEnglish);
    pause(dialogue::kEnglishToOpenPauseMs);
    port.writeLine(dialogue::kOpen);

    // The identification keeps printable bytes (128 and up included) but no ">" prompt; line
    // breaks and the ETB itself vanish.
    Text boardInfoText;
    ReplyEnd end = readReply(port, answerTimeoutMs, [&](const Text& byte) {
        if (firstCharCode(byte) > 31 && byte != ">") {
            boardInfoText += byte;
        }
    });
    if (end != ReplyEnd::etb) {
        return outcomeOf(end);
    }
    Text line = "info string ";
    line += trimSpaces(boardInfoText);
    console.writeConsoleLine(line);

    port.writeLine(dialogue::kSendInfoOn);
    end = readReply(port, answerTimeoutMs, [](const Text&) {});
    if (end != ReplyEnd::etb) {
        return outcomeOf(end);
    }
    return GreetingOutcome::greeted;
}

void boardClose(BoardLink& port) {
    if (port.isLost()) {
        return;
    }
    // Whatever the board sent and nobody read is thrown away; bytes arriving meanwhile too.
    for (int64_t waiting = port.pendingCount(); waiting > 0; waiting = port.pendingCount()) {
        if (port.readBytes(waiting).empty()) {
            break;
        }
    }
    if (port.isLost()) {
        return;
    }
    port.writeLine(dialogue::kClose);
}

}  // namespace zeph
