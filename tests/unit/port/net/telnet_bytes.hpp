// SPDX-License-Identifier: GPL-3.0-or-later
// Telnet's command and option bytes written as text, so that a test's stream reads like the
// bytes on the wire.
#pragma once

#include <string>

#include "host/text.hpp"

namespace zeph::test::telnet_bytes {

inline const Text IAC = "\xFF";
inline const Text DONT = "\xFE";
inline const Text DO = "\xFD";
inline const Text WONT = "\xFC";
inline const Text WILL = "\xFB";
inline const Text SB = "\xFA";
inline const Text SE = "\xF0";
inline const Text NOP = "\xF1";
inline const Text GA = "\xF9";
inline const Text BINARY = Text(1, '\0');
inline const Text ECHO = "\x01";
inline const Text SGA = "\x03";
inline const Text COMPORT = "\x2C";
inline const Text TTYPE = "\x18";

}  // namespace zeph::test::telnet_bytes
