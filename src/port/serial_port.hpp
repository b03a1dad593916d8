// SPDX-License-Identifier: GPL-3.0-or-later
// The port to the board.
//
// The port is opened from one open text: a port name ("COM1:", "SER:", ...), the speed, and the
// fixed options ",N,8,1,CS0,DS0,CD0,RS,BIN", joined without separators. The line is then 8N1,
// no flow control of any kind, modem status lines ignored, DTR on, RTS off, every byte passed
// unchanged, and reads wait without a time-out until a byte has come.
//
// One serial device implementation per operating system (serial/serial_port_posix.cpp,
// serial/serial_port_win32.cpp); the open-text rules in serial_port.cpp are shared. Which
// transport a device name opens is chosen in open_port.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/text.hpp"
#include "port/port.hpp"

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

// What the reason of a refused open says, after the device's name, when the device carries the
// system console (Linux): such a device is never opened (port/serial/system_console.hpp).
inline constexpr char kCarriesSystemConsole[] = "carries the system console";

// Opens a serial device of this machine at `speed` bits per second, 8N1, no flow control, DTR
// on, RTS off, for this program alone. One implementation per operating system.
std::unique_ptr<Port> openSerialDevice(const Text& device, uint32_t speed, std::string* error);

}  // namespace zeph
