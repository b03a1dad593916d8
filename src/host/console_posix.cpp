#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include "host/console.hpp"
#include "host/console_wait_posix.hpp"

namespace zeph {

struct ConsoleChannel::Platform {
    static constexpr int kInput = STDIN_FILENO;
    static constexpr int kOutput = STDOUT_FILENO;
};

ConsoleChannel::ConsoleChannel() : platform_(std::make_unique<Platform>()) {}

ConsoleChannel::~ConsoleChannel() = default;

void ConsoleChannel::writeConsoleText(const Text& text) {
    // Nothing is buffered here: when this returns the bytes are with the host. A write the host
    // takes in part goes on with the rest; a refused one (the GUI closed its end) drops the rest.
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(Platform::kOutput, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Standard output was made non-blocking by whoever shares it: wait for room.
                pollfd waiter{Platform::kOutput, POLLOUT, 0};
                ::poll(&waiter, 1, -1);
                continue;
            }
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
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
