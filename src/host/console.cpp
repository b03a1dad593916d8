#include "host/console.hpp"

namespace zeph {

namespace {

// Drops one CR that stands directly before the line end.
void dropLineEndCr(Text& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
}

}  // namespace

void LineAssembler::feed(const char* data, size_t size) {
    // Compact once the handed-out front outweighs what is left, so a long burst of short lines
    // costs linear time.
    if (start_ > 0 && start_ >= pending_.size() - start_) {
        pending_.erase(0, start_);
        start_ = 0;
    }
    pending_.append(data, size);
}

bool LineAssembler::takeLine(Text& line) {
    size_t lf = pending_.find('\n', start_ + scanned_);
    if (lf == Text::npos) {
        scanned_ = pending_.size() - start_;
        return false;
    }
    line.assign(pending_, start_, lf - start_);
    dropLineEndCr(line);
    start_ = lf + 1;
    scanned_ = 0;
    if (start_ == pending_.size()) {
        pending_.clear();
        start_ = 0;
    }
    return true;
}

bool LineAssembler::takeLastLine(Text& line) {
    if (takeLine(line)) {
        return true;
    }
    if (start_ == pending_.size()) {
        return false;
    }
    line.assign(pending_, start_, Text::npos);
    dropLineEndCr(line);
    pending_.clear();
    start_ = 0;
    scanned_ = 0;
    return true;
}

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
