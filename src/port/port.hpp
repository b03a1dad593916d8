// SPDX-License-Identifier: GPL-3.0-or-later
// An open port: bytes to and from the board's line, whatever carries them.
//
// The transports (a serial device of this machine, a serial port served over the network) move
// bytes and know nothing of the board's lines; the board layer frames those (board_link.hpp).
// open_port.hpp opens one by its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/text.hpp"
#include "host/wake.hpp"

namespace zeph {

// The line as the system reports it.
struct LineSettings {
    uint32_t speed = 0;  // bits per second
    int dataBits = 0;
    Text parity;       // "none", "even", "odd", "mark" or "space"
    Text stopBits;     // "1", "1.5" or "2"
    Text flowControl;  // "none", or those in use of "RTS/CTS", "DTR/DSR", "XON/XOFF"
};

// For example "1200 baud, 8 data bits, parity none, 1 stop bit, flow control none".
Text describeLineSettings(const LineSettings& settings);

class Port {
  public:
    virtual ~Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Returns up to `count` bytes: waits until the first one has come, then takes only what
    // has already come. Returns the empty text when no byte could be read; when the line is
    // gone, isLost() is true from then on and every further read returns the empty text at
    // once.
    virtual Text readBytes(int64_t count) = 0;
    // Writes the bytes as they are, in one piece where the transport allows. Failures are not
    // reported.
    virtual void writeBytes(const Text& bytes) = 0;
    // Received bytes that no read has taken yet; 0 when it cannot be asked.
    virtual int64_t pendingCount() = 0;
    // Waits up to `milliseconds` (negative: no limit) for a byte. True when a byte is waiting
    // or the line is gone (the next read tells which); false when the time passed with nothing
    // received.
    virtual bool waitForInput(int32_t milliseconds) = 0;
    // Whether received bytes wait in the port's own buffer, so that a read needs no system call
    // and a wait would return at once; false when the port keeps none.
    virtual bool hasBufferedInput() const { return false; }
    // Waits as waitForInput does, and until one of `wake` is ready as well, in the same wait:
    // own when a byte is waiting or the line is gone, other when one of `wake` was ready first
    // (nothing is read then), timedOut when the time passed with neither.
    virtual WakeWait waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) {
        (void)wake;
        return waitForInput(milliseconds) ? WakeWait::own : WakeWait::timedOut;
    }
    // True once the line has been found gone (device unplugged, other side closed).
    virtual bool isLost() const = 0;

    // Releases the port: nothing is sent, discarded or changed on the line. Idempotent.
    virtual void close() = 0;

    // The line settings the system (or the server of a network port) reports for the open
    // port; nothing when the port is closed or cannot be asked.
    virtual std::optional<LineSettings> readLineSettings() const = 0;

    // The device (or network address) this port was opened on.
    virtual const Text& devicePath() const = 0;

    // A line worth telling the user about the open port (for diagnostics only); empty when
    // there is nothing to tell.
    virtual std::string openNote() const { return {}; }

  protected:
    Port() = default;
};

}  // namespace zeph
