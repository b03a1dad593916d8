// SPDX-License-Identifier: GPL-3.0-or-later
// Process-level host facilities: arguments, pause, signals and exit.
#pragma once

#include <cstdint>
#include <vector>

#include "host/text.hpp"

namespace zeph {

// The process's command-line arguments, numbered from 1 (0 is the program's own path).
class CommandArguments {
  public:
    CommandArguments() = default;
    CommandArguments(int argc, const char* const* argv);
    explicit CommandArguments(std::vector<Text> arguments) : arguments_(std::move(arguments)) {}
    // Argument n (n >= 1); the empty text when fewer than n arguments were given.
    Text commandArgument(int32_t n) const;

  private:
    std::vector<Text> arguments_;
};

// How a path that names a device of this system directly begins: "/" on POSIX systems (every
// absolute path), "\\.\" on Windows (the device namespace, "\\.\COM3"). On Windows a leading
// "/" starts a switch ("/?"), not a path.
const char* devicePathPrefix();

// Suspends the thread for the whole time; neither signals nor arriving input shorten it.
void pauseMilliseconds(int32_t milliseconds);

// Makes a write to a closed standard output fail with an error instead of ending the process.
void ignoreBrokenPipe();

// Ends the process with the given exit status, without running further program code.
[[noreturn]] void endProgram(int status);

}  // namespace zeph
