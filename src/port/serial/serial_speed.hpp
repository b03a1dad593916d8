// SPDX-License-Identifier: GPL-3.0-or-later
// Line speeds that have no Bxxx constant, reached through the kernel's arbitrary-speed
// interface. Kept apart from the termios code because that interface's header cannot be
// included together with <termios.h>.
#pragma once

#include <cstdint>
#include <optional>

namespace zeph {

// Whether this system can set a speed that has no Bxxx constant.
bool hasArbitrarySpeeds();

// Sets input and output speed of the terminal `fd` to `bitsPerSecond`, leaving every other
// setting as it is. False (errno set) when the terminal cannot be asked or refuses.
bool setArbitrarySpeed(int fd, uint32_t bitsPerSecond);

// The output speed that the terminal `fd` now runs at, in bits per second; nothing when it
// cannot be asked. Where the system refuses the arbitrary-speed interface, the speed comes
// from the settings' Bxxx code, and a speed without one cannot be told (nothing).
std::optional<uint32_t> readArbitrarySpeed(int fd);

}  // namespace zeph
