#include "host/logged_console.hpp"

namespace zeph {

void LoggedConsoleOutput::writeConsoleText(const Text& text) {
    line_.append(text);
    console_.writeConsoleText(text);
}

void LoggedConsoleOutput::writeConsoleLine(const Text& text) {
    line_.append(text);
    log_.recordShown(LogSource::toGui, line_.render());
    line_.clear();
    console_.writeConsoleLine(text);
}

Text LoggedConsoleInput::readConsoleLine() {
    Text line = console_.readConsoleLine();
    const bool ended = console_.atEndOfInput();
    // At the end of the input the last read may still bring a line that had no line end.
    if (!ended || !line.empty()) {
        log_.record(LogSource::fromGui, line);
    }
    if (ended && !endNoted_) {
        endNoted_ = true;
        log_.note("end of input from the GUI");
    }
    return line;
}

}  // namespace zeph
