// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/logged_board_link.hpp"

#include "board/board_dialogue.hpp"

namespace zeph {

ByteNames boardByteNames() {
    return {{dialogue::ETB, "ETB"}};
}

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kUnfinished[] = " [unfinished]";
constexpr char kContinued[] = "[continued]";

}  // namespace

Text LoggedBoardLink::readByte() {
    // The read would wait anyway; waiting in two steps changes nothing for the caller, and a
    // line that stopped half-way reaches the log while the program waits for the rest.
    if ((!piece_.empty() || leftOut_ > 0) && !link_.waitForInput(kUnfinishedLineMs)) {
        showUnfinished();
    }
    Text byte = link_.readByte();
    take(byte);
    checkLost();
    return byte;
}

Text LoggedBoardLink::readBytes(int64_t count) {
    Text bytes = link_.readBytes(count);
    take(bytes);
    checkLost();
    return bytes;
}

void LoggedBoardLink::writeLine(const Text& text) {
    showUnfinished();
    log_.record(kToBoard, text);
    link_.writeLine(text);
}

bool LoggedBoardLink::waitForInput(int32_t milliseconds) {
    const bool ready = link_.waitForInput(milliseconds);
    if (!ready) {
        // The caller is about to act on the silence.
        showUnfinished();
    }
    checkLost();
    return ready;
}

WakeWait LoggedBoardLink::waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) {
    // As in readByte: a line that stopped half-way reaches the log while the wait goes on.
    if ((!piece_.empty() || leftOut_ > 0) &&
        (milliseconds < 0 || milliseconds > kUnfinishedLineMs)) {
        const WakeWait first = link_.waitForInputOrWake(kUnfinishedLineMs, wake);
        if (first != WakeWait::timedOut) {
            checkLost();
            return first;
        }
        showUnfinished();
        milliseconds = milliseconds < 0 ? milliseconds : milliseconds - kUnfinishedLineMs;
    }
    const WakeWait ready = link_.waitForInputOrWake(milliseconds, wake);
    if (ready == WakeWait::timedOut) {
        // The caller is about to act on the silence.
        showUnfinished();
    }
    checkLost();
    return ready;
}

void LoggedBoardLink::finish() {
    showUnfinished();
}

void LoggedBoardLink::take(const Text& bytes) {
    for (char byte : bytes) {
        if (byte == dialogue::kLineFeed) {
            if (lastWasCr_) {
                // CR LF is the usual line end and is not shown.
                if (leftOut_ > 0) {
                    --leftOut_;
                } else if (!piece_.empty()) {
                    piece_.pop_back();
                }
                endLine("");
            } else {
                endLine(escapeForLog(Text(1, byte), log_.byteNames()));
            }
        } else if (byte == dialogue::ETB) {
            endLine(escapeForLog(Text(1, byte), log_.byteNames()));
        } else if (overlong_) {
            ++leftOut_;
        } else {
            piece_ += byte;
            if (piece_.size() >= kLogLineLimit) {
                // The head of an overlong line is shown now; the rest is only counted.
                showUnfinished();
                overlong_ = true;
            }
        }
        lastWasCr_ = byte == kCarriageReturn;
    }
}

void LoggedBoardLink::showPiece(const Text& ending) {
    Text shown = continued_ ? kContinued : "";
    auto add = [&shown](const Text& part) {
        if (!shown.empty()) {
            shown += ' ';
        }
        shown += part;
    };
    if (!piece_.empty()) {
        add(escapeForLog(piece_, log_.byteNames()));
    }
    if (leftOut_ > 0) {
        add(leftOutNote(leftOut_));
    }
    shown += ending;
    log_.recordShown(kFromBoard, shown);
    piece_.clear();
    leftOut_ = 0;
}

void LoggedBoardLink::endLine(const Text& ending) {
    showPiece(ending);
    continued_ = false;
    overlong_ = false;
}

void LoggedBoardLink::showUnfinished() {
    if (piece_.empty() && leftOut_ == 0) {
        return;
    }
    showPiece(kUnfinished);
    continued_ = true;
}

void LoggedBoardLink::checkLost() {
    if (!lostNoted_ && link_.isLost()) {
        lostNoted_ = true;
        showUnfinished();
        log_.note("the line to the board is gone");
    }
}

}  // namespace zeph
