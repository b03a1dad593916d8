// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program from its arguments to its exit status.
#pragma once

#include "host/process.hpp"

namespace zeph {

// Settings, console, port, greeting, command loop, close. Returns the exit status.
int runProgram(const CommandArguments& arguments);

}  // namespace zeph
