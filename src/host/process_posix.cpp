#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "host/console_wait_posix.hpp"
#include "host/process.hpp"

namespace zeph {

const char* devicePathPrefix() {
    return "/";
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

volatile std::sig_atomic_t hangup = 0;

// The signal mask to wait for console input with: the process's own mask without SIGHUP.
sigset_t consoleWaitMask;
bool hangupHeldBack = false;

extern "C" void onHangup(int) {
    hangup = 1;
}

}  // namespace

void treatHangupAsEndOfInput() {
    struct sigaction action {};
    action.sa_handler = onHangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGHUP, &action, nullptr);
    // A hangup is let in only while the console waits for input, so it can never land between
    // the check of the flag and a read that would then block.
    sigset_t hangupOnly;
    sigemptyset(&hangupOnly);
    sigaddset(&hangupOnly, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &hangupOnly, &consoleWaitMask) == 0) {
        sigdelset(&consoleWaitMask, SIGHUP);
        hangupHeldBack = true;
    }
}

bool waitForConsoleInput(int fd) {
    pollfd waiter{fd, POLLIN, 0};
    for (;;) {
        if (hangup != 0) {
            return false;
        }
        const int ready = hangupHeldBack ? ::ppoll(&waiter, 1, nullptr, &consoleWaitMask)
                                         : ::poll(&waiter, 1, -1);
        if (ready >= 0 || errno != EINTR) {
            // Readable, at its end, or failing: the read that follows tells which.
            return hangup == 0;
        }
    }
}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void endProgram(int status) {
    ::_exit(status);
}

}  // namespace zeph
