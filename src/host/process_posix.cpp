// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "host/deadline.hpp"
#include "host/process.hpp"
#include "host/wake.hpp"

namespace zeph {

const char* devicePathPrefix() {
    return "/";
}

SystemFamily systemFamily() {
    return SystemFamily::posix;
}

Text environmentVariable(const Text& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? Text() : Text(value);
}

Text programFolder() {
    return Text();
}

void pauseMilliseconds(int32_t milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    // nanosleep reports what is left when a signal cuts it short; sleep on until none is.
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {

// The self-pipe: the handler writes one byte to its write end, and every wait watches its read
// end, which stays readable from then on (nothing ever reads it).
int endPipe[2] = {-1, -1};
volatile std::sig_atomic_t endSignal = 0;

extern "C" void onEndSignal(int signalNumber) {
    const int savedErrno = errno;
    if (endSignal == 0) {
        endSignal = signalNumber;
        const char byte = 1;
        (void)!::write(endPipe[1], &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

void catchEndRequests() {
    if (endPipe[0] >= 0 || ::pipe(endPipe) != 0) {
        return;
    }
    for (const int end : endPipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call that a signal cuts short comes back to its loop, which
    // then sees the request.
    action.sa_flags = 0;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

Text endRequestName() {
    switch (endSignal) {
        case 0:
            return "";
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(static_cast<int>(endSignal));
    }
}

WakeHandle endRequestHandle() {
    return endPipe[0];
}

WakeWait waitForEither(WakeHandle own, const WakeHandles& others, int32_t milliseconds) {
    pollfd waiters[8];
    nfds_t count = 0;
    waiters[count++] = pollfd{static_cast<int>(own), POLLIN, 0};
    for (const WakeHandle other : others) {
        if (other >= 0 && count < sizeof waiters / sizeof waiters[0]) {
            waiters[count++] = pollfd{static_cast<int>(other), POLLIN, 0};
        }
    }
    const Deadline deadline = Deadline::in(milliseconds);
    for (;;) {
        const int ready = ::poll(waiters, count, deadline.remainingMs());
        if (ready > 0) {
            // Any event on the own descriptor (data, its end, an error) is for its reader.
            return waiters[0].revents != 0 ? WakeWait::own : WakeWait::other;
        }
        if (ready == 0) {
            return WakeWait::timedOut;
        }
        if (errno != EINTR) {
            // The wait itself failed; let the own source's read decide.
            return WakeWait::own;
        }
        // A signal: its request, if it was one, shows on the self-pipe at the next turn.
    }
}

bool anyReady(const WakeHandles& handles) {
    for (const WakeHandle handle : handles) {
        if (handle < 0) {
            continue;
        }
        pollfd waiter{static_cast<int>(handle), POLLIN, 0};
        if (::poll(&waiter, 1, 0) > 0) {
            return true;
        }
    }
    return false;
}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void endProgram(int status) {
    ::_exit(status);
}

}  // namespace zeph
