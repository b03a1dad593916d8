#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "host/process.hpp"

namespace zeph {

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

extern "C" void onHangup(int) {
    hangup = 1;
}

}  // namespace

void treatHangupAsEndOfInput() {
    struct sigaction action {};
    action.sa_handler = onHangup;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a console read waiting for input returns, sees the hangup and ends.
    action.sa_flags = 0;
    ::sigaction(SIGHUP, &action, nullptr);
}

bool hangupReceived() {
    return hangup != 0;
}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void endProgram(int status) {
    ::_exit(status);
}

}  // namespace zeph
