// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/console.hpp"
#include "host/wake.hpp"

namespace zeph {

// Windows GUIs read lines that end in CR LF, the host's own convention.
const char kConsoleLineEnd[] = "\r\n";

// Standard input and output are used through their handles with ReadFile and WriteFile, never
// through the C runtime's streams: those translate LF to CR LF in text mode, which would turn the
// CR LF this program writes into CR CR LF, and would eat CRs and stop at a 0x1A on input.
//
// A pipe (what GUIs give their engines) cannot be waited on beside the serial port, and a read
// on it cannot be given up half-way; so a thread of its own reads standard input ahead, into a
// queue, and an event says while the queue holds bytes or the input has ended. The program's
// waits watch that event.
struct ConsoleChannel::Platform {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set: bytes queued, or the end
    HANDLE thread = nullptr;
    CRITICAL_SECTION lock;
    std::string queue;
    bool ended = false;

    Platform() { InitializeCriticalSection(&lock); }
    // The reader thread may be blocked in ReadFile for good: it is left to the process's end,
    // and so are the lock and the event it uses.
    ~Platform() = default;

    static DWORD WINAPI readAhead(void* self) {
        Platform& platform = *static_cast<Platform*>(self);
        char buffer[4096];
        for (;;) {
            // End of input: 0 bytes from a file or console, ERROR_BROKEN_PIPE from a pipe whose
            // writer has gone, or an input that can no longer be read.
            DWORD got = 0;
            const bool read = ReadFile(platform.input, buffer, sizeof buffer, &got, nullptr);
            EnterCriticalSection(&platform.lock);
            if (read && got > 0) {
                platform.queue.append(buffer, got);
            } else {
                platform.ended = true;
            }
            SetEvent(platform.ready);
            LeaveCriticalSection(&platform.lock);
            if (!read || got == 0) {
                // The thread is not ended here but left waiting for the process's end: under
                // wine a thread that ends while the program closes down can take the whole
                // process down with SIGKILL, its exit status lost.
                Sleep(INFINITE);
            }
        }
    }

    // Takes up to `size` queued bytes: -1 when none are queued and the input goes on, 0 at its
    // end.
    int64_t take(char* buffer, size_t size) {
        EnterCriticalSection(&lock);
        int64_t taken = -1;
        if (!queue.empty()) {
            const size_t n = std::min(size, queue.size());
            std::memcpy(buffer, queue.data(), n);
            queue.erase(0, n);
            taken = static_cast<int64_t>(n);
        } else if (ended) {
            taken = 0;
        }
        if (queue.empty() && !ended) {
            ResetEvent(ready);
        }
        LeaveCriticalSection(&lock);
        return taken;
    }
};

ConsoleChannel::ConsoleChannel() : platform_(std::make_unique<Platform>()) {}

ConsoleChannel::~ConsoleChannel() {
    // A reader thread still running keeps using the platform part: it stays to the end.
    if (platform_->thread != nullptr) {
        (void)platform_.release();
    }
}

void ConsoleChannel::startInputReader() {
    if (platform_->thread == nullptr) {
        platform_->thread =
            CreateThread(nullptr, 0, &Platform::readAhead, platform_.get(), 0, nullptr);
    }
}

WakeHandle ConsoleChannel::inputHandle() const {
    return reinterpret_cast<WakeHandle>(platform_->ready);
}

size_t ConsoleChannel::writeOutputChunk(const char* data, size_t size) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(platform_->output, data, chunk, &written, nullptr)) {
        return 0;
    }
    return written;
}

int64_t ConsoleChannel::readInputChunk(char* buffer, size_t size, bool wait) {
    const WakeHandles endRequest{endRequestHandle()};
    for (;;) {
        if (!endRequestName().empty()) {
            return 0;
        }
        const int64_t taken = platform_->take(buffer, size);
        if (taken >= 0 || !wait) {
            return taken;
        }
        if (waitForEither(inputHandle(), endRequest, -1) == WakeWait::other) {
            return 0;
        }
    }
}

}  // namespace zeph
