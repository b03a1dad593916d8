// SPDX-License-Identifier: GPL-3.0-or-later
// Any line speed on Linux: termios2 with BOTHER carries the speed as a number instead of a
// Bxxx code. <asm/termbits.h> defines its own termios structures, so this file must not see
// <termios.h>.
//
// Not every system that runs a Linux program answers the termios2 calls: an emulator of another
// architecture (qemu-user) refuses them. There the speed is read back from the Bxxx code of the
// plain settings, so the speeds that have one still open; any other speed is refused.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "port/serial/serial_speed.hpp"

namespace zeph {

namespace {

struct CodedSpeed {
    tcflag_t code;
    uint32_t bitsPerSecond;
};

constexpr CodedSpeed kCodedSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

// The output speed from the plain settings' Bxxx code; nothing for BOTHER (a speed only
// termios2 can tell) and for B0.
std::optional<uint32_t> readCodedSpeed(int fd) {
    struct termios settings {};
    if (ioctl(fd, TCGETS, &settings) != 0) {
        return std::nullopt;
    }
    const tcflag_t code = settings.c_cflag & CBAUD;
    for (const CodedSpeed& entry : kCodedSpeeds) {
        if (entry.code == code) {
            return entry.bitsPerSecond;
        }
    }
    errno = EINVAL;
    return std::nullopt;
}

}  // namespace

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
        return readCodedSpeed(fd);
    }
    // The kernel fills c_ospeed for every speed, Bxxx codes included.
    return static_cast<uint32_t>(settings.c_ospeed);
}

}  // namespace zeph
