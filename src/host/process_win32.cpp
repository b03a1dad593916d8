#include <windows.h>

#include "host/process.hpp"

namespace zeph {

const char* devicePathPrefix() {
    return "\\\\.\\";
}

void pauseMilliseconds(int32_t milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    // Sleep may wake a little early on a coarse timer; sleep on until the whole time is over.
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
        Sleep(static_cast<DWORD>(until - now));
    }
}

void ignoreBrokenPipe() {
    // A write to a closed pipe fails with ERROR_NO_DATA here; no signal ends the process.
}

void treatHangupAsEndOfInput() {
    // Windows has no terminal hangup signal: a GUI that goes away closes the input pipe, and the
    // console read then meets the end of input by itself.
}

void endProgram(int status) {
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace zeph
