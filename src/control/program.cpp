// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/program.hpp"

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "board/board_link.hpp"
#include "board/greeting.hpp"
#include "board/logged_board_link.hpp"
#include "control/command_loop.hpp"
#include "control/port_search.hpp"
#include "host/dialogue_log.hpp"
#include "host/logged_console.hpp"
#include "host/wake.hpp"
#include "port/open_port.hpp"
#include "port/serial/serial_devices.hpp"

namespace zeph {

namespace {

Text noAnswerLine(const StartupSettings& settings, const Port& port) {
    // A port named by its device is not named twice.
    const Text device =
        port.devicePath() == settings.portName ? Text() : " (" + port.devicePath() + ")";
    return "info string The board on " + settings.portName + device + " did not answer at " +
           settings.baudText + " baud; check that it is switched on, connected, and set to " +
           settings.baudText + " baud";
}

// What follows the reason when the device the settings lead to carries the system console and
// no settings file was found: a GUI that starts the program in another folder than the one with
// zephrantile.ini leaves it with the system's first port, which is often the console's.
std::string consoleRefusalCause(const std::string& error, const SettingsEnvironment& environment,
                                const SettingsFileSearch& search) {
    if (error.find(kCarriesSystemConsole) == std::string::npos) {
        return "";
    }
    if (!search.found.empty()) {
        return "";
    }
    return std::string("; no ") + kSettingsFileName + " was found (looked for " +
           describeSettingsCandidates(search, environment) +
           "): the GUI may have started the program in another folder";
}

// The first entries of a session log: what the program is, when it started, and everything
// it starts from.
void noteStart(DialogueLog& log, const CommandArguments& arguments, const StartupSettings& settings,
               const SettingsEnvironment& environment, const SettingsFileSearch& search) {
    char started[64] = "at an unknown time";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* utc = std::gmtime(&now)) {
        std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S UTC", utc);
    }
    log.note(Text("zephrantile " ZEPH_VERSION " started ") + started);

    Text given;
    for (int32_t n = 1; n <= 255 && !arguments.commandArgument(n).empty(); ++n) {
        given += ' ';
        given += arguments.commandArgument(n);
    }
    log.note("arguments:" + (given.empty() ? Text(" none") : given));

    log.note("working directory: " + environment.workingDirectory);
    log.note("settings file: " + describeSettingsSearch(search, environment));

    Text used = "settings: com=" + settings.portName + " baud=" + settings.baudText +
                " name=" + settings.engineName + " modul=" + settings.moduleName +
                " log=" + settings.logFileName +
                " pv=" + (settings.pvNotation == PvNotation::board ? "board" : "uci");
    for (const auto& [number, device] : settings.portTable) {
        used += " com" + std::to_string(number) + "=" + device;
    }
    log.note(used);
}

// A board session on the port of the settings, every line through the log when it is active.
class PortSession final : public BoardSession {
  public:
    PortSession(std::unique_ptr<Port> port, DialogueLog& log)
        : port_(std::move(port)), portLink_(*port_), log_(log) {
        if (log_.active()) {
            loggedPort_.emplace(portLink_, log_);
        }
    }
    ~PortSession() override { close(); }
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    BoardLink& link() override {
        return loggedPort_ ? static_cast<BoardLink&>(*loggedPort_) : portLink_;
    }
    const Port& port() const { return *port_; }
    void markGreeted() { greeted_ = true; }

    void close() override {
        if (!port_) {
            return;
        }
        if (greeted_ && link().isLost()) {
            log_.note("the board was lost while the program waited for its move");
        } else if (greeted_) {
            log_.note("closing: what the board sent and nobody read is dropped, then CLOSE");
            boardClose(link());
        }
        if (loggedPort_) {
            loggedPort_->finish();
            loggedPort_.reset();
        }
        port_->close();
        log_.note("port " + port_->devicePath() + " closed");
        port_.reset();
    }

  private:
    std::unique_ptr<Port> port_;
    PortLink portLink_;
    DialogueLog& log_;
    std::optional<LoggedBoardLink> loggedPort_;
    bool greeted_ = false;
};

// What is worth noting of a port just opened: the line the system reports, in the log, and its
// open note, in the log and on standard error.
void noteOpenPort(DialogueLog& log, const Port& port) {
    if (log.active()) {
        const std::optional<LineSettings> line = port.readLineSettings();
        log.note("port open on " + port.devicePath() + "; the system reports " +
                 (line ? describeLineSettings(*line) : Text("no line settings")));
    }
    if (const std::string note = port.openNote(); !note.empty()) {
        log.note(note);
        std::fprintf(stderr, "zephrantile: %s\n", note.c_str());
    }
}

// The ports of this machine for port "auto": each candidate opened at the speed of the
// settings, every step noted in the log.
class CandidatePorts final : public PortSearchHost {
  public:
    CandidatePorts(const Text& options, uint32_t speed, DialogueLog& log)
        : options_(options), speed_(speed), log_(log) {}

    std::unique_ptr<BoardSession> openCandidate(const Text& device, Text& error) override {
        log_.note("opening " + device + " with " + options_);
        std::string reason;
        std::unique_ptr<Port> port = openPortDevice(device, speed_, &reason);
        if (!port) {
            error = reason;
            return nullptr;
        }
        noteOpenPort(log_, *port);
        auto session = std::make_unique<PortSession>(std::move(port), log_);
        last_ = session.get();
        return session;
    }

    void addressed(BoardSession&) override { last_->markGreeted(); }

    void note(const Text& text) override { log_.note(text); }

  private:
    Text options_;
    uint32_t speed_;
    DialogueLog& log_;
    PortSession* last_ = nullptr;
};

// Port "auto": the board looked for on the port table's devices, or on the serial ports of
// this machine when the settings have no port table.
SessionOpening searchPorts(const StartupSettings& settings, DialogueLog& log, ConsoleOutput& output,
                           WaitListener* listener) {
    const Text options = portLineOptions(settings);
    const std::optional<uint32_t> speed = parsePortOptions(options);
    if (!speed) {
        const std::string error = "line options not accepted in \"" + options + "\"";
        log.note("the port cannot be opened: " + error);
        SessionOpening failed{SessionStart::cannotOpen, nullptr, {}, {}};
        failed.reason = error;
        return failed;
    }
    const std::vector<Text> candidates = portSearchCandidates(
        settings.portTable,
        settings.portTable.empty() ? listSerialDevices() : std::vector<SerialDevice>());
    Text listed;
    for (const Text& candidate : candidates) {
        listed += " " + candidate;
    }
    log.note("looking for the board on:" + (listed.empty() ? Text(" no port") : listed));
    CandidatePorts ports(options, *speed, log);
    return searchForBoard(candidates, ports, output, listener, settings.baudText);
}

// Opens board sessions on the port of the settings, noting each step in the log.
class PortSessionOpener final : public BoardSessionOpener {
  public:
    PortSessionOpener(const CommandArguments& arguments, const SettingsEnvironment& environment,
                      const SettingsFileSearch& search, DialogueLog& log)
        : arguments_(arguments), environment_(environment), search_(search), log_(log) {}

    WakeWait waitWithoutBoard(int32_t milliseconds, WaitListener& listener,
                              WaitListener::Answer& answer) override {
        NoLine none;
        return waitListening(none, milliseconds, &listener, &answer);
    }

    // The log the settings name, opened (or closed) when they name another than before.
    void followLogSetting(const StartupSettings& settings) {
        if (settings.logFileName == logFileName_) {
            return;
        }
        if (log_.active()) {
            log_.note("the GUI's options name another log: " +
                      (settings.logFileName.empty() ? Text("none") : settings.logFileName));
        }
        logFileName_ = settings.logFileName;
        log_.close();
        if (!logFileName_.empty() && log_.open(logFileName_)) {
            noteStart(log_, arguments_, settings, environment_, search_);
        }
    }

    SessionOpening openSession(const StartupSettings& settings, ConsoleOutput& output,
                               WaitListener* listener) override {
        followLogSetting(settings);
        if (asksForPortSearch(settings.portName)) {
            SessionOpening found = searchPorts(settings, log_, output, listener);
            if (found.start == SessionStart::cannotOpen) {
                tellOpenError(found.reason);
            } else {
                lastError_.clear();
            }
            return found;
        }
        std::string error;
        std::unique_ptr<Port> port;
        if (namesDeviceDirectly(settings.portName)) {
            // The device as written, at the speed of the settings; the port table has no say.
            const Text options = portLineOptions(settings);
            noteTry("opening " + settings.portName + " with " + options);
            if (const std::optional<uint32_t> speed = parsePortOptions(options)) {
                port = openPortDevice(settings.portName, *speed, &error);
            } else {
                error = "line options not accepted in \"" + options + "\"";
            }
        } else {
            const Text openText = portOpenText(settings);
            noteTry("opening the port with " + openText);
            port = openPort(openText, settings.portTable, &error);
        }
        if (!port) {
            // A device given by its name was not reached through a missing settings file.
            if (!namesDeviceDirectly(settings.portName)) {
                error += consoleRefusalCause(error, environment_, search_);
            }
            if (error != lastError_) {
                log_.note("the port cannot be opened: " + error);
            }
            tellOpenError(error);
            SessionOpening failed{SessionStart::cannotOpen, nullptr, {}, {}};
            failed.reason = error;
            return failed;
        }
        lastError_.clear();
        noteOpenPort(log_, *port);
        auto session = std::make_unique<PortSession>(std::move(port), log_);
        // What came before this session would be glued onto the identification.
        if (const int64_t dropped = dropWaitingInput(session->link()); dropped > 0) {
            log_.note(std::to_string(dropped) +
                      " bytes waiting on the port before the greeting were dropped");
        }
        switch (boardGreeting(session->link(), output, nullptr, kBoardAnswerTimeoutMs, listener)) {
            case GreetingOutcome::noAnswer: {
                log_.note("greeting failed: nothing came from the board for " +
                          std::to_string(kBoardAnswerTimeoutMs) + " ms");
                Text message = noAnswerLine(settings, session->port());
                return SessionOpening{
                    SessionStart::noAnswer, std::move(session), std::move(message), {}};
            }
            case GreetingOutcome::lost:
                log_.note("greeting failed: the board was lost");
                return SessionOpening{SessionStart::lost, std::move(session), {}, {}};
            case GreetingOutcome::interrupted:
                log_.note("greeting cut short by the GUI or a request to end");
                session->markGreeted();
                return SessionOpening{SessionStart::interrupted, std::move(session), {}, {}};
            case GreetingOutcome::greeted:
                break;
        }
        log_.note("greeting done: the board answered");
        session->markGreeted();
        return SessionOpening{SessionStart::greeted, std::move(session), {}, {}};
    }

  private:
    // A try of the port, noted in the log unless it only repeats a try that failed: a "go"
    // waiting for the port tries it every second.
    void noteTry(const Text& text) {
        if (lastError_.empty() || text != lastTry_) {
            log_.note(text);
        }
        lastTry_ = text;
    }

    // The reason a port cannot be opened, on standard error: tried again every second while a
    // "go" waits, it is said when it is news.
    void tellOpenError(const std::string& error) {
        if (error != lastError_ && !error.empty()) {
            std::fprintf(stderr, "zephrantile: %s\n", error.c_str());
        }
        lastError_ = error;
    }

    const CommandArguments& arguments_;
    const SettingsEnvironment& environment_;
    const SettingsFileSearch& search_;
    DialogueLog& log_;
    Text logFileName_;
    std::string lastError_;
    Text lastTry_;
};

// Runs the command loop over board sessions on the port of the settings. Every line to and
// from the GUI and the board passes the log when it is active; without a log nothing stands in
// between.
int runSessions(const StartupSettings& settings, const CommandArguments& arguments,
                const SettingsEnvironment& environment, const SettingsFileSearch& search,
                ConsoleChannel& console, DialogueLog& log) {
    // Through the log always: the GUI's options may start one later. An inactive log costs a
    // test per line.
    LoggedConsoleOutput output(console, log, "to GUI");
    LoggedConsoleInput input(console, log, "from GUI", "end of input from the GUI");

    PortSessionOpener sessions(arguments, environment, search, log);
    sessions.followLogSetting(settings);
    runCommandLoop(settings, sessions, input, output);
    closeAllChannels(console);
    if (const Text request = endRequestName(); !request.empty()) {
        log.note("ended by " + request);
    }
    return 0;
}

}  // namespace

int runProgram(const CommandArguments& arguments) {
    ignoreBrokenPipe();
    catchEndRequests();
    // The log's clock starts with the program.
    DialogueLog log;
    log.nameBytes(boardByteNames());
    ConsoleChannel console;

    const SettingsEnvironment environment = processSettingsEnvironment();
    // The list of ports needs no settings, and opens nothing; it says which settings file a
    // start from here would read, so that a port table line goes into the right one.
    if (asksForPortList(arguments)) {
        for (const Text& line : portListLines(listSerialDevices())) {
            console.writeConsoleLine(line);
        }
        console.writeConsoleLine(
            "Settings file: " + describeSettingsSearch(findSettingsFile(environment), environment));
        return 0;
    }
    StartupSettings settings;
    const SettingsFileSearch search = readFirstSettingsFile(settings, environment);
    if (applyCommandLine(settings, arguments)) {
        printUsage(console);
        return 0;
    }
    console.openConsoleInput();

    const int status = runSessions(settings, arguments, environment, search, console, log);
    log.note("exit with status " + std::to_string(status));
    return status;
}

}  // namespace zeph
