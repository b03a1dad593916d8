// SPDX-License-Identifier: GPL-3.0-or-later
// The board's side of the opening exchange, shared by game and script mode.
#pragma once

#include <string>

namespace boardsim {

// The reply to "OPEN": the identification text, ended by ETB. The line breaks and the ">"
// prompt around it are what a board sends; the adapter drops them.
std::string defaultOpenReply();

// The reply to "SENDINFO ON", ended by ETB; the adapter discards it.
std::string sendInfoReply();

// A line received from the adapter without its line end: a trailing CR LF, or a bare LF.
std::string lineText(const std::string& lineBytes);

}  // namespace boardsim
