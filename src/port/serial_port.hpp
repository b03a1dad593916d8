// The port to the board.
//
// The port is opened from one open text: a port name ("COM1:", "SER:", ...), the speed, and the
// fixed options ",N,8,1,CS0,DS0,CD0,RS,BIN", joined without separators. The line is then 8N1,
// no flow control of any kind, modem status lines ignored, DTR on, RTS off, every byte passed
// unchanged, and reads wait without a time-out until a byte has come.
//
// One serial device implementation per operating system (serial_port_posix.cpp,
// serial_port_win32.cpp); the open-text rules and the choice between a device and a network port
// in serial_port.cpp are shared. Network ports are in network_port.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/text.hpp"
#include "port/board_link.hpp"

namespace zeph {

// Port number -> device to open, filled from the settings file ("com2=/dev/ttyUSB0").
using PortTable = std::map<uint32_t, Text>;

// The port number named by an open text, or nothing when the text is not accepted. Case is
// ignored. "SER:..." is port 1; "COM" + decimal digits + ":" is that number (no digits give 0);
// any other text of 4 or more characters with a ":" somewhere is port 0. Port 0 opens port 1.
std::optional<uint32_t> selectPortNumber(const Text& openText);

// The line speed from the option part (everything after the first ":"), or nothing when the
// options do not fit: field 1 the speed (empty gives 300; optional sign, digits, modulo 2^32),
// fields 2..9 exactly N,8,1,CS0,DS0,CD0,RS,BIN (case ignored). Blanks and tabs around a field
// do not count.
std::optional<uint32_t> parsePortOptions(const Text& optionPart);

// The device path that port `portNumber` (1 or more) opens: the table entry when there is one,
// otherwise the platform's own name for that port.
Text portDevicePath(uint32_t portNumber, const PortTable& table);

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

// The open port to the board: a serial device of this machine, or a serial port served over the
// network (a port table entry "socket://HOST:PORT" or "rfc2217://HOST:PORT").
class BoardPort : public BoardLink {
  public:
    ~BoardPort() override = default;
    BoardPort(const BoardPort&) = delete;
    BoardPort& operator=(const BoardPort&) = delete;

    // Opens and sets up the port that the open text selects, through the port table. On failure
    // returns null and, when `error` is given, puts there a one-line reason naming the device
    // (for diagnostics only).
    static std::unique_ptr<BoardPort> openPort(const Text& openText, const PortTable& table,
                                               std::string* error = nullptr);

    // Releases the port: nothing is sent, discarded or changed on the line. Idempotent.
    virtual void closePort() = 0;

    // The line settings the system (or the server of a network port) reports for the open
    // port; nothing when the port is closed or cannot be asked.
    virtual std::optional<LineSettings> readLineSettings() const = 0;

    // The device (or network address) this port was opened on.
    virtual const Text& devicePath() const = 0;

    // A line worth telling the user about the open port (for diagnostics only); empty when
    // there is nothing to tell.
    virtual std::string openNote() const { return {}; }

  protected:
    BoardPort() = default;
};

// Opens a serial device of this machine at `speed` bits per second, 8N1, no flow control, DTR
// on, RTS off, for this program alone. One implementation per operating system.
std::unique_ptr<BoardPort> openSerialDevice(const Text& device, uint32_t speed, std::string* error);

}  // namespace zeph
