// SPDX-License-Identifier: GPL-3.0-or-later
// The system console on POSIX systems: a device that carries it is never opened as the port to
// the board, so that nothing is written to the console and its line settings stay as they are.
//
// On Linux the kernel names the terminals it writes its console to in
// /sys/class/tty/console/active ("tty0 ttyS0"); a device is one of them when it is the same
// file, or the same character device, as one of their /dev nodes (or /dev/console), whatever
// links lead to it (/dev/serial0, /dev/serial/by-id/...): the way "zephrantile /ports" marks
// the console. Other POSIX systems name no console terminal here. Windows has no console on
// its COM ports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/text.hpp"
#include "port/serial_port.hpp"

namespace zeph {

// The name of the console terminal that `device` is ("ttyS0"; "console" for /dev/console
// itself), or empty when it is none (or the device is not there). Only looks at files: nothing is
// opened. `systemRoot` is put before /sys and /dev paths of the system (not before `device`), so
// tests can use a tree of their own; empty means the machine itself.
Text systemConsoleTerminal(const Text& device, const Text& systemRoot = "");

// openSerialDevice with the system console looked for under `systemRoot` (see above).
std::unique_ptr<Port> openSerialDeviceIn(const Text& systemRoot, const Text& device, uint32_t speed,
                                         std::string* error);

}  // namespace zeph
