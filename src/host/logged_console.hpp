// SPDX-License-Identifier: GPL-3.0-or-later
// The console with every line that passes written to the session log.
//
// Each wraps the real console side and changes nothing on it: the same calls reach it, in the
// same order, with the same bytes. The caller names the side in the log ("to GUI").
#pragma once

#include <utility>

#include "host/console.hpp"
#include "host/dialogue_log.hpp"
#include "host/text.hpp"

namespace zeph {

// Lines to the GUI. A line built from several writeConsoleText calls is one entry, made when
// its line end is written and before that line end goes out.
class LoggedConsoleOutput final : public ConsoleOutput {
  public:
    LoggedConsoleOutput(ConsoleOutput& console, DialogueLog& log, LogSource source)
        : console_(console), log_(log), source_(source) {}

    void writeConsoleText(const Text& text) override;
    void writeConsoleLine(const Text& text) override;

  private:
    ConsoleOutput& console_;
    DialogueLog& log_;
    Text source_;
    LogLineBuffer line_;
};

// Lines from the GUI, each an entry before the caller sees it; the end of the input is the note
// `endNote`.
class LoggedConsoleInput final : public ConsoleInput {
  public:
    LoggedConsoleInput(ConsoleInput& console, DialogueLog& log, LogSource source, Text endNote)
        : console_(console), log_(log), source_(source), endNote_(std::move(endNote)) {}

    Text readConsoleLine() override;
    bool atEndOfInput() const override { return console_.atEndOfInput(); }
    bool lineReady() override { return console_.lineReady(); }
    WakeHandles wakeHandles() const override { return console_.wakeHandles(); }

  private:
    ConsoleInput& console_;
    DialogueLog& log_;
    Text source_;
    Text endNote_;
    bool endNoted_ = false;
};

}  // namespace zeph
