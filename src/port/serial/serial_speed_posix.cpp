// SPDX-License-Identifier: GPL-3.0-or-later
// Line speeds on POSIX systems without an arbitrary-speed interface: only the speeds that have
// a Bxxx constant can be set, and those go through termios in serial_port_posix.cpp.
#include <cerrno>

#include "port/serial/serial_speed.hpp"

namespace zeph {

bool hasArbitrarySpeeds() {
    return false;
}

bool setArbitrarySpeed(int, uint32_t) {
    errno = EINVAL;
    return false;
}

std::optional<uint32_t> readArbitrarySpeed(int) {
    return std::nullopt;
}

}  // namespace zeph
