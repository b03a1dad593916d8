#include <windows.h>

#include <algorithm>

#include "host/console.hpp"

namespace zeph {

// Standard input and output are used through their handles with ReadFile and WriteFile, never
// through the C runtime's streams: those translate LF to CR LF in text mode, which would turn the
// CR LF this program writes into CR CR LF, and would eat CRs and stop at a 0x1A on input.
struct ConsoleChannel::Platform {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
};

ConsoleChannel::ConsoleChannel() : platform_(std::make_unique<Platform>()) {}

ConsoleChannel::~ConsoleChannel() = default;

void ConsoleChannel::writeConsoleText(const Text& text) {
    // Nothing is buffered here: when this returns the bytes are with the host. A write the host
    // takes in part goes on with the rest; a refused one (the GUI closed its end) drops the rest.
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(platform_->output, data, chunk, &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        left -= written;
    }
}

Text ConsoleChannel::readConsoleLine() {
    Text line;
    if (!inputOpen_ || ended_) {
        return line;
    }
    char buffer[4096];
    while (!lines_.takeLine(line)) {
        DWORD got = 0;
        if (ReadFile(platform_->input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            lines_.feed(buffer, got);
            continue;
        }
        // End of input: 0 bytes from a file or console, ERROR_BROKEN_PIPE from a pipe whose writer
        // has gone, or an input that can no longer be read. The rest is the last line.
        ended_ = true;
        lines_.takeLastLine(line);
        return line;
    }
    return line;
}

}  // namespace zeph
