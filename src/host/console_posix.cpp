// SPDX-License-Identifier: GPL-3.0-or-later
#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include "host/console.hpp"
#include "host/console_wait_posix.hpp"

namespace zeph {

// GUIs on POSIX hosts read lines that end in LF alone; some keep a CR as part of the move.
const char kConsoleLineEnd[] = "\n";

struct ConsoleChannel::Platform {
    static constexpr int kInput = STDIN_FILENO;
    static constexpr int kOutput = STDOUT_FILENO;
};

ConsoleChannel::ConsoleChannel() : platform_(std::make_unique<Platform>()) {}

ConsoleChannel::~ConsoleChannel() = default;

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

size_t ConsoleChannel::readInputChunk(char* buffer, size_t size) {
    for (;;) {
        if (!waitForConsoleInput(Platform::kInput)) {
            return 0;  // the terminal hung up: nothing more will come
        }
        const ssize_t got = ::read(Platform::kInput, buffer, size);
        if (got > 0) {
            return static_cast<size_t>(got);
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Interrupted, or a non-blocking input with nothing yet: wait again.
            continue;
        }
        return 0;
    }
}

}  // namespace zeph
