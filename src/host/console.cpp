// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/console.hpp"

namespace zeph {

void ConsoleChannel::openConsoleInput() {
    inputOpen_ = true;
}

void ConsoleChannel::closeConsoleInput() {
    inputOpen_ = false;
}

Text ConsoleChannel::readConsoleLine() {
    Text line;
    if (!inputOpen_ || ended_) {
        return line;
    }
    char buffer[4096];
    while (!lines_.takeLine(line)) {
        const size_t got = readInputChunk(buffer, sizeof buffer);
        if (got == 0) {
            // End of input: the bytes left without LF are the last line.
            ended_ = true;
            lines_.takeLastLine(line);
            return line;
        }
        lines_.feed(buffer, got);
    }
    return line;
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
