// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/port_search.hpp"

#include <algorithm>

#include "host/wake.hpp"
#include "port/net/network_port.hpp"

namespace zeph {

namespace {

// Keeps the identification line of a greeting instead of writing it: a device that sends
// something ended by ETB but then fails the rest of the greeting is no board, and the GUI must
// not hear of it.
class HeldIdentification final : public ConsoleOutput {
  public:
    void writeConsoleText(const Text& text) override { line += text; }
    void writeConsoleLine(const Text& text) override { line += text; }
    Text line;
};

// The line of the session after a search that found no board: nothing comes on it and it never
// goes away; a wait on it waits for the listener's sources alone.
class NoPortLink final : public BoardLink {
  public:
    Text readByte() override { return Text(); }
    Text readBytes(int64_t) override { return Text(); }
    void writeLine(const Text&) override {}
    int64_t pendingCount() override { return 0; }
    bool waitForInput(int32_t milliseconds) override {
        return waitForInputOrWake(milliseconds, {}) != WakeWait::timedOut;
    }
    bool isLost() const override { return false; }
    WakeWait waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) override {
        // The request to end stands in as the wait's own source; it is the listener's to take
        // in, as every other wake-up.
        const WakeWait ready = waitForEither(endRequestHandle(), wake, milliseconds);
        return ready == WakeWait::own ? WakeWait::other : ready;
    }
};

class NoPortSession final : public BoardSession {
  public:
    BoardLink& link() override { return link_; }
    void close() override {}

  private:
    NoPortLink link_;
};

Text foundOn(const Text& identification, const Text& device) {
    return identification + " (found on " + device + ")";
}

Text noBoardLine(const std::vector<Text>& tried, const Text& baudText) {
    if (tried.empty()) {
        return "info string Found no serial port to look for the board on; connect the board, "
               "or give its port instead of auto";
    }
    Text line = "info string No board answered at " + baudText + " baud on the ports tried: ";
    for (size_t i = 0; i < tried.size(); ++i) {
        line += (i > 0 ? ", " : "") + tried[i];
    }
    return line + "; check that it is switched on, connected, and set to " + baudText + " baud";
}

}  // namespace

bool asksForPortSearch(const Text& portName) {
    return toLowerAscii(portName) == kPortSearchName;
}

std::vector<Text> portSearchCandidates(const PortTable& table,
                                       const std::vector<SerialDevice>& devices) {
    std::vector<Text> candidates;
    const auto add = [&candidates](const Text& device) {
        if (!device.empty() && !isNetworkAddress(device) &&
            std::find(candidates.begin(), candidates.end(), device) == candidates.end()) {
            candidates.push_back(device);
        }
    };
    if (!table.empty()) {
        // The table is ordered by port number.
        for (const auto& [number, device] : table) {
            add(device);
        }
        return candidates;
    }
    for (const SerialDevice& device : devices) {
        if (!device.systemConsole) {
            add(device.stableName.empty() ? device.device : device.stableName);
        }
    }
    return candidates;
}

SessionOpening searchForBoard(const std::vector<Text>& candidates, PortSearchHost& host,
                              ConsoleOutput& output, WaitListener* listener, const Text& baudText,
                              const PortSearchTimes& times) {
    std::vector<Text> tried;
    for (const Text& device : candidates) {
        Text error;
        std::unique_ptr<BoardSession> session = host.openCandidate(device, error);
        if (!session) {
            host.note("looking for the board: " + device + " cannot be opened: " + error);
            tried.push_back(device + " (cannot be opened: " + error + ")");
            continue;
        }
        // What came before the greeting would be glued onto the identification.
        dropWaitingInput(session->link());
        HeldIdentification identification;
        const GreetingOutcome outcome =
            boardGreeting(session->link(), identification, times.pause, times.answerTimeoutMs,
                          listener, times.deadlineMs);
        switch (outcome) {
            case GreetingOutcome::greeted:
                host.addressed(*session);
                host.note("looking for the board: found on " + device);
                output.writeConsoleLine(foundOn(identification.line, device));
                return SessionOpening{SessionStart::greeted, std::move(session), {}, {}};
            case GreetingOutcome::interrupted:
                host.addressed(*session);
                host.note("looking for the board: cut short by the GUI or a request to end");
                if (!identification.line.empty()) {
                    output.writeConsoleLine(foundOn(identification.line, device));
                }
                return SessionOpening{SessionStart::interrupted, std::move(session), {}, {}};
            case GreetingOutcome::noAnswer:
                host.note("looking for the board: no answer on " + device);
                tried.push_back(device + " (no answer)");
                break;
            case GreetingOutcome::lost:
                host.note("looking for the board: the line to " + device + " was lost");
                tried.push_back(device + " (the line was lost)");
                break;
        }
        session->close();
    }
    return SessionOpening{SessionStart::noAnswer,
                          std::make_unique<NoPortSession>(),
                          noBoardLine(tried, baudText),
                          {}};
}

}  // namespace zeph
