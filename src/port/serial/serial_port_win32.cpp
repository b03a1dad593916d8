// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on the Win32 communications functions.
//
// The device is opened for synchronous transfers, its queues, time-outs and line settings are
// set up, and bytes are then read with ReadFile once the receive queue says they have come.
// A device that no longer answers (an unplugged adapter, a removed driver) makes the port
// remember it and answer every later read at once with nothing, so that no caller can spin on
// a dead device.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/system_message.hpp"
#include "host/wake.hpp"
#include "port/serial/serial_device_port.hpp"
#include "port/serial_port.hpp"

namespace zeph {

namespace {

// Queue size asked for when the port reports neither a current nor a maximum size.
constexpr DWORD kFallbackQueueSize = 16384;
// Step between two looks at the receive queue while waiting for bytes.
constexpr DWORD kPollStepMs = 10;

DWORD queueSize(DWORD current, DWORD maximum) {
    if (current != 0) {
        return current;
    }
    return maximum != 0 ? maximum : kFallbackQueueSize;
}

}  // namespace

struct SerialDevicePort::Platform {
    explicit Platform(HANDLE device) : handle(device) {}
    ~Platform() { release(); }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    void release() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }

    // The number of received bytes waiting, or nothing when the device no longer answers.
    std::optional<DWORD> receiveQueue() const {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle, &errors, &status)) {
            return std::nullopt;
        }
        return status.cbInQue;
    }

    // Watches the receive queue until bytes wait or `milliseconds` have passed (negative: no
    // limit), or one of `wake` is signalled (then `woken` is set and 0 returned). Gives the count
    // waiting (0 when the time passed first), or nothing when the device no longer answers.
    //
    // Waiting is done here rather than inside ReadFile: a read already waiting does not return
    // on every driver when the device goes away (under wine it never does), while asking for the
    // queue fails at once. The queue has no event of its own under wine, so it is looked at
    // every kPollStepMs; the other sources end the step at once, being waited on in it.
    std::optional<DWORD> awaitBytes(int64_t milliseconds, const WakeHandles& wake = {},
                                    bool* woken = nullptr) const {
        HANDLE others[MAXIMUM_WAIT_OBJECTS];
        DWORD otherCount = 0;
        for (const WakeHandle source : wake) {
            if (source != -1 && otherCount < MAXIMUM_WAIT_OBJECTS) {
                others[otherCount++] = reinterpret_cast<HANDLE>(source);
            }
        }
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            std::optional<DWORD> waiting = receiveQueue();
            if (!waiting || *waiting > 0) {
                return waiting;
            }
            DWORD step = kPollStepMs;
            if (milliseconds >= 0) {
                const ULONGLONG passed = GetTickCount64() - start;
                if (passed >= static_cast<ULONGLONG>(milliseconds)) {
                    return 0;
                }
                step = static_cast<DWORD>(
                    std::min<ULONGLONG>(step, static_cast<ULONGLONG>(milliseconds) - passed));
            }
            if (otherCount == 0) {
                Sleep(step);
            } else if (WaitForMultipleObjects(otherCount, others, FALSE, step) != WAIT_TIMEOUT) {
                if (woken != nullptr) {
                    *woken = true;
                }
                return 0;
            }
        }
    }

    HANDLE handle;
};

SerialDevicePort::SerialDevicePort(std::unique_ptr<Platform> platform, Text devicePath)
    : platform_(std::move(platform)), devicePath_(std::move(devicePath)) {}

SerialDevicePort::~SerialDevicePort() {
    close();
}

Text portDevicePath(uint32_t portNumber, const PortTable& table) {
    auto entry = table.find(portNumber);
    if (entry != table.end()) {
        return entry->second;
    }
    // The device namespace reaches every port; the plain name "COMn" works only up to COM9.
    return "\\\\.\\COM" + std::to_string(portNumber);
}

std::unique_ptr<Port> openSerialDevice(const Text& path, uint32_t speed, std::string* error) {
    auto fail = [error](const std::string& reason) -> std::unique_ptr<Port> {
        if (error != nullptr) {
            *error = reason;
        }
        return nullptr;
    };

    if (path.find('\0') != Text::npos) {
        return fail("not a device name: \"" + path + "\"");
    }

    // No sharing: the port is this program's alone, so a second program on the same board
    // (a GUI that starts the engine twice) is refused instead of mixing its commands and taking
    // the board's bytes. A COM port already held answers "access denied" (a sharing violation
    // where the device goes through the file system's sharing rules).
    HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            return fail(path + ": in use by another program (" + systemMessage(code) + ")");
        }
        return fail(path + ": cannot open: " + systemMessage(code));
    }
    // From here the handle is owned, so every early return below releases it.
    auto platform = std::make_unique<SerialDevicePort::Platform>(device);
    auto stepFailed = [&](const char* what) {
        const DWORD code = GetLastError();
        return fail(path + ": " + what + ": " + systemMessage(code));
    };

    COMMPROP properties{};
    if (!GetCommProperties(device, &properties)) {
        return stepFailed("cannot read port properties");
    }
    if (!SetupComm(device, queueSize(properties.dwCurrentRxQueue, properties.dwMaxRxQueue),
                   queueSize(properties.dwCurrentTxQueue, properties.dwMaxTxQueue))) {
        return stepFailed("queue sizes refused");
    }

    // The time-outs are written back as found. Reads here take only bytes that are already
    // waiting, so whatever read time-outs the port carries never cut a read short.
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(device, &timeouts)) {
        return stepFailed("cannot read time-outs");
    }
    if (!SetCommTimeouts(device, &timeouts)) {
        return stepFailed("time-outs refused");
    }

    // 8N1 at the asked speed, no flow control, modem status lines ignored, every byte passed
    // unchanged. Members not named here (XON/XOFF characters and limits, error, end-of-file and
    // event characters, fTXContinueOnXoff, fErrorChar) keep the port's own values.
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(device, &settings)) {
        return stepFailed("cannot read line settings");
    }
    settings.BaudRate = speed;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fParity = FALSE;
    settings.fBinary = TRUE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDsrSensitivity = FALSE;
    settings.fDtrControl = DTR_CONTROL_DISABLE;
    settings.fRtsControl = RTS_CONTROL_DISABLE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fNull = FALSE;
    settings.fAbortOnError = FALSE;
    if (!SetCommState(device, &settings)) {
        return stepFailed("line settings refused");
    }

    // DTR is raised by hand (DTR control is off so that it stays where it is put). Some devices
    // and drivers have no DTR line to raise; the board does not need it, so a refusal is fine.
    EscapeCommFunction(device, SETDTR);

    return std::make_unique<SerialDevicePort>(std::move(platform), path);
}

Text SerialDevicePort::readBytes(int64_t count) {
    Text bytes;
    if (lost_ || !platform_->isOpen() || count <= 0) {
        return bytes;
    }
    const std::optional<DWORD> waiting = platform_->awaitBytes(-1);
    if (!waiting) {
        lost_ = true;
        return bytes;
    }
    bytes.resize(static_cast<size_t>(std::min<int64_t>(count, *waiting)));
    DWORD got = 0;
    if (!ReadFile(platform_->handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got,
                  nullptr) ||
        got == 0) {
        // With fAbortOnError off a line error does not fail a read, and bytes were waiting: a read
        // that fails or brings nothing means the device is gone (unplugged adapter, driver
        // removed). Remembering it keeps callers from spinning on a dead port.
        lost_ = true;
        bytes.clear();
        return bytes;
    }
    bytes.resize(got);
    return bytes;
}

void SerialDevicePort::writeBytes(const Text& bytes) {
    if (!platform_->isOpen() || bytes.empty()) {
        return;
    }
    // One synchronous write; a failure is not reported.
    DWORD written = 0;
    WriteFile(platform_->handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int64_t SerialDevicePort::pendingCount() {
    if (lost_ || !platform_->isOpen()) {
        return 0;
    }
    return platform_->receiveQueue().value_or(0);
}

bool SerialDevicePort::waitForInput(int32_t milliseconds) {
    if (!platform_->isOpen()) {
        return false;
    }
    if (lost_) {
        return true;
    }
    // A device that no longer answers counts as input: the next read finds it gone.
    const std::optional<DWORD> waiting = platform_->awaitBytes(milliseconds);
    return !waiting || *waiting > 0;
}

bool SerialDevicePort::hasBufferedInput() const {
    // Every read takes bytes from the system's queue: none are kept here.
    return false;
}

WakeWait SerialDevicePort::waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) {
    if (!platform_->isOpen()) {
        return WakeWait::timedOut;
    }
    if (lost_) {
        return WakeWait::own;
    }
    bool woken = false;
    const std::optional<DWORD> waiting = platform_->awaitBytes(milliseconds, wake, &woken);
    if (!waiting || *waiting > 0) {
        return WakeWait::own;
    }
    return woken ? WakeWait::other : WakeWait::timedOut;
}

void SerialDevicePort::close() {
    platform_->release();
}

std::optional<LineSettings> SerialDevicePort::readLineSettings() const {
    if (!platform_->isOpen()) {
        return std::nullopt;
    }
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(platform_->handle, &now)) {
        return std::nullopt;
    }
    LineSettings line;
    line.speed = now.BaudRate;
    line.dataBits = now.ByteSize;
    switch (now.Parity) {
        case ODDPARITY:
            line.parity = "odd";
            break;
        case EVENPARITY:
            line.parity = "even";
            break;
        case MARKPARITY:
            line.parity = "mark";
            break;
        case SPACEPARITY:
            line.parity = "space";
            break;
        default:
            line.parity = "none";
            break;
    }
    line.stopBits = now.StopBits == TWOSTOPBITS ? "2" : now.StopBits == ONE5STOPBITS ? "1.5" : "1";
    Text flow;
    auto add = [&flow](const char* kind) { flow += flow.empty() ? kind : Text(" and ") + kind; };
    if (now.fOutxCtsFlow || now.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        add("RTS/CTS");
    }
    if (now.fOutxDsrFlow || now.fDtrControl == DTR_CONTROL_HANDSHAKE) {
        add("DTR/DSR");
    }
    if (now.fOutX || now.fInX) {
        add("XON/XOFF");
    }
    line.flowControl = flow.empty() ? "none" : flow;
    return line;
}

}  // namespace zeph
