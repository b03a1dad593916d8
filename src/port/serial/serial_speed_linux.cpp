// SPDX-License-Identifier: GPL-3.0-or-later
// Any line speed on Linux: termios2 with BOTHER carries the speed as a number instead of a
// Bxxx code. <asm/termbits.h> defines its own termios structures, so this file must not see
// <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "port/serial/serial_speed.hpp"

namespace zeph {

bool hasArbitrarySpeeds() {
    return true;
}

bool setArbitrarySpeed(int fd, uint32_t bitsPerSecond) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return false;
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = bitsPerSecond;
    settings.c_ospeed = bitsPerSecond;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

std::optional<uint32_t> readArbitrarySpeed(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return std::nullopt;
    }
    // The kernel fills c_ospeed for every speed, Bxxx codes included.
    return static_cast<uint32_t>(settings.c_ospeed);
}

}  // namespace zeph
