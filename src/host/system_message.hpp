// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows system's own text for an error code, for the one-line reasons the program gives
// on standard error and in the session log. POSIX code uses strerror for the same purpose.
#pragma once

#include <string>

namespace zeph {

// The system's message for a Win32 or Winsock error code (GetLastError, WSAGetLastError), on
// one line: without its line end and closing full stop. A code the system has no text for
// gives "error N".
std::string systemMessage(unsigned long code);

}  // namespace zeph
