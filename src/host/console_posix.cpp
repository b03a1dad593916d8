// SPDX-License-Identifier: GPL-3.0-or-later
#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include "host/console.hpp"
#include "host/wake.hpp"

namespace zeph {

// GUIs on POSIX hosts read lines that end in LF alone; some keep a CR as part of the move.
const char kConsoleLineEnd[] = "\n";

struct ConsoleChannel::Platform {
    static constexpr int kInput = STDIN_FILENO;
    static constexpr int kOutput = STDOUT_FILENO;
};

ConsoleChannel::ConsoleChannel() : platform_(std::make_unique<Platform>()) {}

ConsoleChannel::~ConsoleChannel() = default;

void ConsoleChannel::startInputReader() {
    // Standard input is watched directly: the waits poll its descriptor.
}

WakeHandle ConsoleChannel::inputHandle() const {
    return Platform::kInput;
}

size_t ConsoleChannel::writeOutputChunk(const char* data, size_t size) {
    for (;;) {
        const ssize_t written = ::write(Platform::kOutput, data, size);
        if (written > 0) {
            return static_cast<size_t>(written);
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard output was made non-blocking by whoever shares it: wait for room.
            pollfd waiter{Platform::kOutput, POLLOUT, 0};
            ::poll(&waiter, 1, -1);
            continue;
        }
        return 0;
    }
}

int64_t ConsoleChannel::readInputChunk(char* buffer, size_t size, bool wait) {
    const WakeHandles endRequest{endRequestHandle()};
    for (;;) {
        if (!endRequestName().empty()) {
            return 0;
        }
        // Standard input and the end request in one wait; without `wait` only a look.
        const WakeWait ready = waitForEither(Platform::kInput, endRequest, wait ? -1 : 0);
        if (ready == WakeWait::timedOut) {
            return -1;
        }
        if (ready == WakeWait::other) {
            return 0;
        }
        const ssize_t got = ::read(Platform::kInput, buffer, size);
        if (got > 0) {
            return got;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Interrupted, or a non-blocking input with nothing yet: wait again (or say so).
            if (!wait) {
                return -1;
            }
            continue;
        }
        return 0;
    }
}

}  // namespace zeph
