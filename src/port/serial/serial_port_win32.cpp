// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on the Win32 communications functions.
//
// The device is opened for overlapped transfers, its queues, time-outs and line settings are
// set up, and the board's bytes are awaited by a read of one byte that stays pending while the
// program waits: its event is watched in the same WaitForMultipleObjects as the GUI's input and
// the requests to end, so that waiting costs no wake-up at all. Once that byte has come, the rest
// of what the receive queue holds is taken too (a read of that count, which finishes at once),
// and reads are served from those bytes. A device that no longer answers (an unplugged adapter,
// a removed driver) ends the pending read with an error, or fails the look at the receive queue
// that a long wait makes every few seconds for drivers that leave the read pending instead; the
// port then remembers it and answers every later read at once with nothing, so that no caller
// can spin on a dead device.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/deadline.hpp"
#include "host/system_message.hpp"
#include "host/wake.hpp"
#include "port/serial/serial_device_port.hpp"
#include "port/serial_port.hpp"

namespace zeph {

namespace {

// Queue size asked for when the port reports neither a current nor a maximum size.
constexpr DWORD kFallbackQueueSize = 16384;
// Longest wait without a look at the receive queue: a driver that leaves the read pending when
// its device goes away is found out at the latest after this long.
constexpr DWORD kQueueLookMs = 3000;
// After a read that finished without a byte (which the time-outs set here rule out) no read is
// started again at once: the queue is looked at after this long, as a driver that did so every
// time would otherwise make the wait spin.
constexpr DWORD kEmptyReadStepMs = 10;

DWORD queueSize(DWORD current, DWORD maximum) {
    if (current != 0) {
        return current;
    }
    return maximum != 0 ? maximum : kFallbackQueueSize;
}

}  // namespace

struct SerialDevicePort::Platform {
    // How a wait for the board's bytes ended.
    enum class Await { bytes, gone, woken, timedOut };

    explicit Platform(HANDLE device) : handle(device) {
        reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Platform() {
        release();
        for (HANDLE event : {reading.hEvent, writing.hEvent}) {
            if (event != nullptr) {
                CloseHandle(event);
            }
        }
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // The pending read is cancelled and finished before the handle goes, so nothing is left
    // running on it.
    void release() {
        if (handle != INVALID_HANDLE_VALUE) {
            cancelRead();
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    bool hasEvents() const { return reading.hEvent != nullptr && writing.hEvent != nullptr; }

    // The number of received bytes in the system's queue, or nothing when the device no longer
    // answers. A pending read's byte is not in it once the read has taken it.
    std::optional<DWORD> receiveQueue() const {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle, &errors, &status)) {
            return std::nullopt;
        }
        return status.cbInQue;
    }

    // Starts the read of one byte; it may finish at once.
    void startRead() {
        readPending = true;
        if (ReadFile(handle, &readByte, 1, nullptr, &reading)) {
            finishRead(true, false);
        } else if (GetLastError() != ERROR_IO_PENDING) {
            readPending = false;
            gone = true;
        }
    }

    // Takes the pending read's outcome, waiting for it with `wait`; false while it still runs.
    // Any failure means the device is gone (109 and 21 when it is unplugged), except the abort
    // of a read that was `cancelled` here.
    bool finishRead(bool wait, bool cancelled) {
        DWORD got = 0;
        if (!GetOverlappedResult(handle, &reading, &got, wait ? TRUE : FALSE)) {
            const DWORD code = GetLastError();
            if (code == ERROR_IO_INCOMPLETE && !wait) {
                return false;
            }
            readPending = false;
            if (!(cancelled && code == ERROR_OPERATION_ABORTED)) {
                gone = true;
            }
            return true;
        }
        readPending = false;
        if (got > 0) {
            received += readByte;
        } else if (!cancelled) {
            emptyRead = true;
        }
        return true;
    }

    // Ends the pending read, if any: its byte is kept when it had one.
    void cancelRead() {
        if (readPending) {
            CancelIoEx(handle, &reading);
            finishRead(true, true);
        }
    }

    // Takes the `count` bytes that the receive queue holds; no read may be pending. They are
    // there, so the read finishes at once; one that fails or brings nothing means the device is
    // gone.
    void takeQueued(DWORD count) {
        if (count == 0) {
            return;
        }
        Text bytes(count, '\0');
        DWORD got = 0;
        if ((!ReadFile(handle, bytes.data(), count, nullptr, &reading) &&
             GetLastError() != ERROR_IO_PENDING) ||
            !GetOverlappedResult(handle, &reading, &got, TRUE) || got == 0) {
            gone = true;
            return;
        }
        bytes.resize(got);
        received += bytes;
    }

    // After the read's byte: the rest of what has come.
    void takeTheRest() {
        const std::optional<DWORD> waiting = receiveQueue();
        if (!waiting) {
            gone = true;
            return;
        }
        takeQueued(*waiting);
    }

    // Waits until bytes have been received (kept in `received`) or `milliseconds` have passed
    // (negative: no limit), or one of `wake` is signalled. The read's event comes first in the
    // wait, so the board's bytes win when both are ready.
    Await awaitBytes(int32_t milliseconds, const WakeHandles& wake) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        handles[count++] = reading.hEvent;
        for (const WakeHandle source : wake) {
            if (source != -1 && count < MAXIMUM_WAIT_OBJECTS) {
                handles[count++] = reinterpret_cast<HANDLE>(source);
            }
        }
        const Deadline deadline = Deadline::in(milliseconds);
        for (;;) {
            if (!received.empty()) {
                return Await::bytes;
            }
            if (gone) {
                return Await::gone;
            }
            if (!readPending && !emptyRead) {
                startRead();
                if (!received.empty()) {
                    takeTheRest();
                }
                continue;
            }
            DWORD step = emptyRead ? kEmptyReadStepMs : kQueueLookMs;
            if (milliseconds >= 0) {
                const int32_t left = deadline.remainingMs();
                step = std::min<DWORD>(step, left == 0 && !deadline.passed() ? 1 : left);
            }
            // Without a pending read its event says nothing and is left out.
            const DWORD first = readPending ? 0 : 1;
            DWORD result = WAIT_TIMEOUT;
            if (count > first) {
                result = WaitForMultipleObjects(count - first, handles + first, FALSE, step);
            } else {
                Sleep(step);
            }
            if (result < WAIT_OBJECT_0 + count - first) {
                if (result - WAIT_OBJECT_0 + first > 0) {
                    return Await::woken;
                }
                if (finishRead(false, false) && !received.empty()) {
                    takeTheRest();
                }
                continue;
            }
            if (result == WAIT_FAILED) {
                Sleep(kEmptyReadStepMs);
            }
            // The slow look: a device that is gone fails it; bytes that a pending read has not
            // taken (a driver that does not end it) are taken here.
            const std::optional<DWORD> waiting = receiveQueue();
            if (!waiting) {
                gone = true;
                continue;
            }
            emptyRead = false;
            if (*waiting > 0) {
                // The read may take one of them while it is cancelled: the count is asked anew.
                cancelRead();
                takeTheRest();
                continue;
            }
            if (deadline.passed()) {
                return Await::timedOut;
            }
        }
    }

    // Hands out up to `count` of the received bytes.
    Text take(int64_t count) {
        const size_t n = std::min(received.size(), static_cast<size_t>(count));
        Text bytes = received.substr(0, n);
        received.erase(0, n);
        return bytes;
    }

    HANDLE handle;
    OVERLAPPED reading{};
    OVERLAPPED writing{};
    char readByte = 0;
    bool readPending = false;  // the read of one byte runs
    bool emptyRead = false;    // the last read finished without a byte
    bool gone = false;         // the device no longer answers
    Text received;             // taken from the system, not handed out yet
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
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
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
    if (!platform->hasEvents()) {
        return stepFailed("cannot create the port's events");
    }

    COMMPROP properties{};
    if (!GetCommProperties(device, &properties)) {
        return stepFailed("cannot read port properties");
    }
    if (!SetupComm(device, queueSize(properties.dwCurrentRxQueue, properties.dwMaxRxQueue),
                   queueSize(properties.dwCurrentTxQueue, properties.dwMaxTxQueue))) {
        return stepFailed("queue sizes refused");
    }

    // No read time-outs: a read waits until its count has come. The read of one byte then stays
    // pending until a byte comes (the wait's own time limit lies elsewhere), and every other
    // read asks for bytes that are already waiting. Under wine any interval time-out would make
    // a read wait for its whole count. The write time-outs are kept as found.
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(device, &timeouts)) {
        return stepFailed("cannot read time-outs");
    }
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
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
    if (lost_ || !platform_->isOpen() || count <= 0) {
        return Text();
    }
    platform_->awaitBytes(-1, {});
    Text bytes = platform_->take(count);
    if (bytes.empty()) {
        // Without a limit the wait ends only with bytes or with the device gone. Remembering it
        // keeps callers from spinning on a dead port.
        lost_ = true;
    }
    return bytes;
}

void SerialDevicePort::writeBytes(const Text& bytes) {
    if (!platform_->isOpen() || bytes.empty()) {
        return;
    }
    // One write, waited for to its end as before the handle was overlapped; a failure is not
    // reported.
    DWORD written = 0;
    if (!WriteFile(platform_->handle, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                   &platform_->writing) &&
        GetLastError() == ERROR_IO_PENDING) {
        GetOverlappedResult(platform_->handle, &platform_->writing, &written, TRUE);
    }
}

int64_t SerialDevicePort::pendingCount() {
    if (lost_ || !platform_->isOpen()) {
        return 0;
    }
    Platform& port = *platform_;
    if (port.readPending) {
        port.finishRead(false, false);
    }
    // Bytes in the system's queue are taken into the port first, the pending read cancelled, so
    // that no read is left that might take one of the bytes counted here.
    if (!port.gone) {
        const std::optional<DWORD> waiting = port.receiveQueue();
        if (waiting && *waiting > 0) {
            port.cancelRead();
            port.takeTheRest();
        }
    }
    return static_cast<int64_t>(port.received.size());
}

bool SerialDevicePort::waitForInput(int32_t milliseconds) {
    if (!platform_->isOpen()) {
        return false;
    }
    if (lost_) {
        return true;
    }
    // A device that no longer answers counts as input: the next read finds it gone.
    return platform_->awaitBytes(milliseconds, {}) != Platform::Await::timedOut;
}

bool SerialDevicePort::hasBufferedInput() const {
    return !platform_->received.empty();
}

WakeWait SerialDevicePort::waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) {
    if (!platform_->isOpen()) {
        return WakeWait::timedOut;
    }
    if (lost_) {
        return WakeWait::own;
    }
    switch (platform_->awaitBytes(milliseconds, wake)) {
        case Platform::Await::woken:
            return WakeWait::other;
        case Platform::Await::timedOut:
            return WakeWait::timedOut;
        default:
            return WakeWait::own;
    }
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
