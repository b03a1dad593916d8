// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input and output swapped for pipes, signals that interrupt blocking calls, and the
// count of open descriptors: what the host layer's tests need around real descriptors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#ifdef __GLIBC__
#include <stdio_ext.h>
#endif

#include "host/text.hpp"

namespace zeph::test {

// A line of `size` bytes that uses every byte value except LF and CR.
inline Text patternLine(size_t size) {
    Text line;
    line.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(i * 7 % 256);
        if (c == '\n' || c == '\r') {
            c = 'z';
        }
        line.push_back(c);
    }
    return line;
}

inline int openDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

class Pipe {
  public:
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void closeRead() {
        if (readEnd >= 0) {
            close(readEnd);
            readEnd = -1;
        }
    }
    void closeWrite() {
        if (writeEnd >= 0) {
            close(writeEnd);
            writeEnd = -1;
        }
    }

    int readEnd = -1;
    int writeEnd = -1;
};

inline void writeAll(int fd, const Text& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Whatever the pipe holds right now, without waiting.
inline Text readAvailable(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    Text bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    fcntl(fd, F_SETFL, flags);
    return bytes;
}

// Puts a descriptor in place of standard input or output until restore() or destruction.
// Nothing may be printed while standard output is replaced, so a test records what it sees and
// checks it after the swap is undone.
class StdioSwap {
  public:
    StdioSwap(int target, int replacement) : target_(target) {
        std::fflush(stdout);
        saved_ = dup(target);
        dup2(replacement, target);
    }
    ~StdioSwap() { restore(); }
    StdioSwap(const StdioSwap&) = delete;
    StdioSwap& operator=(const StdioSwap&) = delete;

    void restore() {
        if (saved_ < 0) {
            return;
        }
        std::fflush(stdout);
        dup2(saved_, target_);
        close(saved_);
        saved_ = -1;
        // Forget any end-of-file or read-ahead the stdio stream may have picked up from the
        // replacement.
        std::clearerr(stdin);
#ifdef __GLIBC__
        __fpurge(stdin);
#endif
    }

  private:
    int target_;
    int saved_ = -1;
};

inline std::atomic<int> signalsCaught[65];

inline void countSignal(int signal) {
    if (signal >= 0 && signal < 65) {
        signalsCaught[signal].fetch_add(1);
    }
}

// Installs a counting handler without SA_RESTART, so a signal interrupts blocking calls with
// EINTR (or a short count); the previous action comes back on destruction.
class SignalCatcher {
  public:
    explicit SignalCatcher(int signal) : signal_(signal) {
        signalsCaught[signal].store(0);
        struct sigaction action {};
        action.sa_handler = &countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal, &action, &saved_);
    }
    ~SignalCatcher() { sigaction(signal_, &saved_, nullptr); }
    SignalCatcher(const SignalCatcher&) = delete;
    SignalCatcher& operator=(const SignalCatcher&) = delete;

    int caught() const { return signalsCaught[signal_].load(); }

  private:
    int signal_;
    struct sigaction saved_ {};
};

class SavedSignalAction {
  public:
    explicit SavedSignalAction(int signal) : signal_(signal) {
        sigaction(signal, nullptr, &saved_);
    }
    ~SavedSignalAction() { sigaction(signal_, &saved_, nullptr); }
    SavedSignalAction(const SavedSignalAction&) = delete;
    SavedSignalAction& operator=(const SavedSignalAction&) = delete;

  private:
    int signal_;
    struct sigaction saved_ {};
};

}  // namespace zeph::test
