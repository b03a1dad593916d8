// SPDX-License-Identifier: GPL-3.0-or-later
// Process-level host facilities: arguments, environment, pause, signals and exit.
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

// The kind of system the program runs on, for what differs between them in plain data (where
// settings are kept); code that differs goes into the per-system files instead.
enum class SystemFamily { posix, windows };
SystemFamily systemFamily();

// The value of an environment variable of the process; the empty text when it is not set.
Text environmentVariable(const Text& name);

// The folder that holds the program's own executable file, without a trailing separator; the
// empty text when the system does not say. Only Windows keeps a program's settings beside it;
// on POSIX systems it is always empty.
Text programFolder();

// Suspends the thread for the whole time; neither signals nor arriving input shorten it.
void pauseMilliseconds(int32_t milliseconds);

// Makes a write to a closed standard output fail with an error instead of ending the process.
void ignoreBrokenPipe();

// Ends the process with the given exit status, without running further program code.
[[noreturn]] void endProgram(int status);

}  // namespace zeph
