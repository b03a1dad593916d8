// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a whole input file (a game or a script) as bytes.
#pragma once

#include <optional>
#include <string>

namespace boardsim {

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> readFileText(const std::string& path);

}  // namespace boardsim
