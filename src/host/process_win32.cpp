// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <atomic>
#include <vector>

#include "host/process.hpp"
#include "host/wake.hpp"

namespace zeph {

const char* devicePathPrefix() {
    return "\\\\.\\";
}

SystemFamily systemFamily() {
    return SystemFamily::windows;
}

// The narrow (ANSI) forms, as the files are opened with the C library's narrow functions.
Text environmentVariable(const Text& name) {
    std::vector<char> value(256);
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableA(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return Text();
        }
        if (length < value.size()) {
            return Text(value.data(), length);
        }
        // Too small: the length asked for counts the terminating NUL.
        value.resize(length);
    }
}

Text programFolder() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return Text();
        }
        if (length < path.size()) {
            const Text file(path.data(), length);
            const size_t separator = file.find_last_of("\\/");
            return separator == Text::npos ? Text() : file.substr(0, separator);
        }
        // Cut short: try again with room for a longer path.
        path.resize(path.size() * 2);
    }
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

namespace {

HANDLE endEvent = nullptr;
std::atomic<DWORD> endControl{~DWORD{0}};

// Runs on a thread of its own that the system starts for the event: it notes the request and
// wakes the program's waits. For the console's close (and the session's end) the process ends
// when the handler returns, so it waits there for the program to close down and exit. For
// Ctrl-C and Ctrl-Break it waits for the process's end too: under wine a thread that ends while
// the program closes down can take the whole process down with SIGKILL, its exit status lost.
BOOL WINAPI onControlEvent(DWORD control) {
    DWORD none = ~DWORD{0};
    endControl.compare_exchange_strong(none, control);
    SetEvent(endEvent);
    if (control == CTRL_CLOSE_EVENT || control == CTRL_LOGOFF_EVENT ||
        control == CTRL_SHUTDOWN_EVENT) {
        Sleep(10000);
    } else {
        Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

void catchEndRequests() {
    if (endEvent != nullptr) {
        return;
    }
    endEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onControlEvent, TRUE);
}

Text endRequestName() {
    switch (endControl.load()) {
        case ~DWORD{0}:
            return "";
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "the console's close";
        case CTRL_LOGOFF_EVENT:
            return "the user's logoff";
        case CTRL_SHUTDOWN_EVENT:
            return "the system's shutdown";
        default:
            return "a console control event";
    }
}

WakeHandle endRequestHandle() {
    return endEvent == nullptr ? -1 : reinterpret_cast<WakeHandle>(endEvent);
}

WakeWait waitForEither(WakeHandle own, const WakeHandles& others, int32_t milliseconds) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    handles[count++] = reinterpret_cast<HANDLE>(own);
    for (const WakeHandle other : others) {
        if (other != -1 && count < MAXIMUM_WAIT_OBJECTS) {
            handles[count++] = reinterpret_cast<HANDLE>(other);
        }
    }
    const DWORD result =
        WaitForMultipleObjects(count, handles, FALSE, milliseconds < 0 ? INFINITE : milliseconds);
    if (result == WAIT_TIMEOUT) {
        return WakeWait::timedOut;
    }
    if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
        return WakeWait::other;
    }
    // The own handle, or a failed wait, which the own source's read then finds out about.
    return WakeWait::own;
}

bool anyReady(const WakeHandles& handles) {
    for (const WakeHandle handle : handles) {
        if (handle != -1 &&
            WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0) {
            return true;
        }
    }
    return false;
}

void endProgram(int status) {
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace zeph
