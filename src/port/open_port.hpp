// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the port to the board by its name.
//
// The open text ("COM1:1200,N,8,1,CS0,DS0,CD0,RS,BIN") selects a port number and a speed
// (serial_port.hpp); the port table turns the number into a device name, and the name's scheme
// picks the transport: "socket://" and "rfc2217://" a serial port served over the network
// (net/network_port.hpp), anything else a serial device of this machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/text.hpp"
#include "port/port.hpp"
#include "port/serial_port.hpp"

namespace zeph {

// Opens and sets up the port that the open text selects, through the port table. On failure
// returns null and, when `error` is given, puts there a one-line reason naming the device (for
// diagnostics only).
std::unique_ptr<Port> openPort(const Text& openText, const PortTable& table,
                               std::string* error = nullptr);

// Opens the device or network port `device` names at `speed` bits per second, picking the
// transport by the name's scheme. Failures as for openPort.
std::unique_ptr<Port> openPortDevice(const Text& device, uint32_t speed,
                                     std::string* error = nullptr);

}  // namespace zeph
