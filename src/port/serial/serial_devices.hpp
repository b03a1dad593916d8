// SPDX-License-Identifier: GPL-3.0-or-later
// The serial devices present on this machine, for "zephrantile /ports".
//
// Listing opens no device and sends nothing: it only reads the system's own description of its
// devices (sysfs and /dev links on Linux, the SERIALCOMM map of the registry on Windows). One
// implementation per operating system (serial_devices_linux.cpp, serial_devices_win32.cpp,
// serial_devices_posix.cpp for other POSIX systems); the lines are made in serial_devices.cpp.
#pragma once

#include <vector>

#include "host/text.hpp"

namespace zeph {

struct SerialDevice {
    // The system's name for the device: /dev/ttyUSB0, COM3.
    Text device;
    // What it is, as far as the system says: maker and product of a USB adapter, the UART of
    // a built-in port. May be empty.
    Text description;
    // What the port table should open: a name that stays the same when the adapter is plugged
    // into another socket (/dev/serial/by-id/...) where there is one, else the device.
    Text stableName;
    // The device carries the system console (Linux): it is never opened for a board.
    bool systemConsole = false;
};

// The serial devices, in the order they are listed: USB adapters first, then built-in ports,
// each group by device name (ttyUSB2 before ttyUSB10).
//
// On Linux: the /dev/serial/by-id links and the ttyUSB* and ttyACM* devices (with maker and
// product from sysfs), and the built-in UARTs (sysfs "type" not 0); other terminals are left
// out. `systemRoot` is put before every path looked at, so tests can list a tree of their own;
// empty means the machine itself. Windows ignores it.
std::vector<SerialDevice> listSerialDevices(const Text& systemRoot = "");

// What the line of a device that carries the system console says instead of its command.
inline constexpr char kNotUsedSystemConsole[] = "not used, it carries the system console";

// The text shown when no device is found.
inline constexpr char kNoSerialPorts[] =
    "No serial port found on this machine; see \"Connecting the board\" in the README";

// One line per device: "DEVICE (DESCRIPTION): zephrantile STABLENAME or comN=STABLENAME",
// numbered from 1: the command line that opens the device directly, and the part from "comN=" on
// ready to go into zephrantile.ini. A device that carries the system console offers neither,
// since it would be refused: "DEVICE (DESCRIPTION): kNotUsedSystemConsole", and takes no number.
// With no devices, the one line kNoSerialPorts.
std::vector<Text> portListLines(const std::vector<SerialDevice>& devices);

}  // namespace zeph
