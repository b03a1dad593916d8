// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <algorithm>

#include "host/console.hpp"

namespace zeph {

// Windows GUIs read lines that end in CR LF, the host's own convention.
const char kConsoleLineEnd[] = "\r\n";

// Standard input and output are used through their handles with ReadFile and WriteFile, never
// through the C runtime's streams: those translate LF to CR LF in text mode, which would turn the
// CR LF this program writes into CR CR LF, and would eat CRs and stop at a 0x1A on input.
struct ConsoleChannel::Platform {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
};

ConsoleChannel::ConsoleChannel() : platform_(std::make_unique<Platform>()) {}

ConsoleChannel::~ConsoleChannel() = default;

size_t ConsoleChannel::writeOutputChunk(const char* data, size_t size) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(platform_->output, data, chunk, &written, nullptr)) {
        return 0;
    }
    return written;
}

size_t ConsoleChannel::readInputChunk(char* buffer, size_t size) {
    // End of input: 0 bytes from a file or console, ERROR_BROKEN_PIPE from a pipe whose writer
    // has gone, or an input that can no longer be read.
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!ReadFile(platform_->input, buffer, wanted, &got, nullptr)) {
        return 0;
    }
    return got;
}

}  // namespace zeph
