// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/console.hpp"

namespace zeph {

void ConsoleChannel::openConsoleInput() {
    inputOpen_ = true;
    startInputReader();
}

void ConsoleChannel::closeConsoleInput() {
    inputOpen_ = false;
}

Text ConsoleChannel::readConsoleLine() {
    Text line;
    if (!inputOpen_ || ended_) {
        return line;
    }
    // A request to end the program stops the reading at once, lines taken in or not.
    if (!endRequestName().empty()) {
        ended_ = true;
        return line;
    }
    if (!readyLines_.empty()) {
        line = std::move(readyLines_.front());
        readyLines_.pop_front();
        return line;
    }
    char buffer[4096];
    while (!lines_.takeLine(line)) {
        const int64_t got = inputAtEnd_ ? 0 : readInputChunk(buffer, sizeof buffer, true);
        if (got <= 0) {
            // End of input: the bytes left without LF are the last line.
            ended_ = true;
            if (endRequestName().empty() && lines_.takeLastLine(line)) {
                noteCutLine();
            }
            return line;
        }
        lines_.feed(buffer, static_cast<size_t>(got));
    }
    noteCutLine();
    return line;
}

void ConsoleChannel::noteCutLine() {
    if (lines_.lastLineCut()) {
        writeConsoleLine(kCutLineNote);
    }
}

bool ConsoleChannel::lineReady() {
    if (!inputOpen_ || ended_ || !readyLines_.empty() || !endRequestName().empty()) {
        return true;
    }
    char buffer[4096];
    for (;;) {
        Text line;
        while (lines_.takeLine(line)) {
            noteCutLine();
            readyLines_.push_back(std::move(line));
        }
        if (!readyLines_.empty()) {
            return true;
        }
        const int64_t got = readInputChunk(buffer, sizeof buffer, false);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            // The end (or a request to end) is there: the next read meets it at once.
            inputAtEnd_ = true;
            return true;
        }
        lines_.feed(buffer, static_cast<size_t>(got));
    }
}

WakeHandles ConsoleChannel::wakeHandles() const {
    WakeHandles handles;
    if (inputOpen_ && !ended_) {
        handles.push_back(inputHandle());
    }
    if (endRequestHandle() != -1) {
        handles.push_back(endRequestHandle());
    }
    return handles;
}

bool ConsoleChannel::atEndOfInput() const {
    return ended_;
}

void ConsoleChannel::writeConsoleText(const Text& text) {
    // Nothing is buffered here: when this returns the bytes are with the host. A write the host
    // takes in part goes on with the rest; a refused one (the GUI closed its end) drops the rest.
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const size_t written = writeOutputChunk(data, left);
        if (written == 0) {
            return;
        }
        data += written;
        left -= written;
    }
}

void ConsoleChannel::writeConsoleLine(const Text& text) {
    // Text and line end in one write, so the reader never sees a line without its end.
    writeConsoleText(text + kConsoleLineEnd);
}

void closeAllChannels(ConsoleChannel& console) {
    console.closeConsoleInput();
}

}  // namespace zeph
