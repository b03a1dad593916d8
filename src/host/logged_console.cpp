// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/logged_console.hpp"

namespace zeph {

void LoggedConsoleOutput::writeConsoleText(const Text& text) {
    line_.append(text);
    console_.writeConsoleText(text);
}

void LoggedConsoleOutput::writeConsoleLine(const Text& text) {
    line_.append(text);
    log_.recordShown(source_, line_.render(log_.byteNames()));
    line_.clear();
    console_.writeConsoleLine(text);
}

Text LoggedConsoleInput::readConsoleLine() {
    Text line = console_.readConsoleLine();
    const bool ended = console_.atEndOfInput();
    // At the end of the input the last read may still bring a line that had no line end.
    if (!ended || !line.empty()) {
        log_.record(source_, line);
    }
    if (ended && !endNoted_) {
        endNoted_ = true;
        log_.note(endNote_);
    }
    return line;
}

}  // namespace zeph
