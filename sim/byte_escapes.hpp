// SPDX-License-Identifier: GPL-3.0-or-later
// Byte strings written as text, for script files, the --id option and the log.
//
// Escapes: \r CR, \n LF, \t TAB, \s space, \0 NUL, \E ETB (0x17, the board's end-of-reply
// byte), \\ backslash, \xHH any byte (two hex digits, either case). Every other character
// stands for itself.
#pragma once

#include <string>

namespace boardsim {

// Decodes `text`; on a bad escape returns false and puts the reason into `error`.
bool unescapeBytes(const std::string& text, std::string* bytes, std::string* error);

// The bytes as printable text: printable ASCII as it is, backslash as \\, CR LF TAB as \r \n
// \t, every other byte as \xHH (ETB too, so the log reads the same on every terminal).
std::string escapeBytes(const std::string& bytes);

}  // namespace boardsim
