// The console with every line that passes written to the session log.
//
// Each wraps the real console side and changes nothing on it: the same calls reach it, in the
// same order, with the same bytes.
#pragma once

#include "host/console.hpp"
#include "host/dialogue_log.hpp"

namespace zeph {

// Lines to the GUI. A line built from several writeConsoleText calls is one entry, made when
// its line end is written and before that line end goes out.
class LoggedConsoleOutput final : public ConsoleOutput {
  public:
    LoggedConsoleOutput(ConsoleOutput& console, DialogueLog& log) : console_(console), log_(log) {}

    void writeConsoleText(const Text& text) override;
    void writeConsoleLine(const Text& text) override;

  private:
    ConsoleOutput& console_;
    DialogueLog& log_;
    LogLineBuffer line_;
};

// Lines from the GUI, each an entry before the caller sees it; the end of the input is a note.
class LoggedConsoleInput final : public ConsoleInput {
  public:
    LoggedConsoleInput(ConsoleInput& console, DialogueLog& log) : console_(console), log_(log) {}

    Text readConsoleLine() override;
    bool atEndOfInput() const override { return console_.atEndOfInput(); }

  private:
    ConsoleInput& console_;
    DialogueLog& log_;
    bool endNoted_ = false;
};

}  // namespace zeph
