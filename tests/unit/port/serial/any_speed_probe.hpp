// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a terminal takes Linux's arbitrary-speed calls (termios2), asked by the tests
// themselves and not through the program's serial code: a Linux kernel does, an emulator of
// another architecture (qemu-user) may refuse them, and then only the speeds that have a Bxxx
// code can be set. The tests expect such a system to refuse any other speed.
#pragma once

#include <cstdint>

namespace zeph::testing {

// True when the terminal `fd` answers the arbitrary-speed request; false on systems without it.
bool terminalTakesAnySpeed(int fd);

// The speeds the tests use that have no Bxxx code.
inline bool speedWithoutCode(uint32_t bitsPerSecond) {
    return bitsPerSecond == 31250;
}

}  // namespace zeph::testing
