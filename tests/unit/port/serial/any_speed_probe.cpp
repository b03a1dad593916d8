// SPDX-License-Identifier: GPL-3.0-or-later
// Asks the terminal with termios2 directly; <asm/termbits.h> cannot share a file with
// <termios.h>, so this stands apart from the tests that use it.
#include "any_speed_probe.hpp"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace zeph::testing {

bool terminalTakesAnySpeed([[maybe_unused]] int fd) {
#if defined(__linux__)
    struct termios2 settings {};
    return ioctl(fd, TCGETS2, &settings) == 0;
#else
    return false;
#endif
}

}  // namespace zeph::testing
