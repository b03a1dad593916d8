#include "control/program.hpp"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "board/greeting.hpp"
#include "board/logged_board_link.hpp"
#include "control/command_loop.hpp"
#include "host/dialogue_log.hpp"
#include "host/logged_console.hpp"
#include "port/serial/serial_devices.hpp"
#include "port/serial_port.hpp"

namespace zeph {

namespace {

void reportBoardLost(ConsoleOutput& console) {
    console.writeConsoleLine(
        "info string The connection to the board was lost; check the cable and that the board "
        "is switched on, then restart the engine");
}

Text noAnswerLine(const StartupSettings& settings, const BoardPort& port) {
    return "info string The board on " + settings.portName + " (" + port.devicePath() +
           ") did not answer at " + settings.baudText +
           " baud; check that it is switched on, connected, and set to " + settings.baudText +
           " baud";
}

// The first entries of a session log: what the program is, when it started, and everything
// it starts from.
void noteStart(DialogueLog& log, const CommandArguments& arguments,
               const StartupSettings& settings) {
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

    std::error_code error;
    const std::u8string directory = std::filesystem::current_path(error).u8string();
    log.note("working directory: " +
             (error ? Text("unknown") : Text(directory.begin(), directory.end())));

    Text used = "settings: com=" + settings.portName + " baud=" + settings.baudText +
                " name=" + settings.engineName + " modul=" + settings.moduleName +
                " log=" + settings.logFileName +
                " pv=" + (settings.pvNotation == PvNotation::board ? "board" : "uci");
    for (const auto& [number, device] : settings.portTable) {
        used += " com" + std::to_string(number) + "=" + device;
    }
    log.note(used);
}

// Opens the port, greets the board, runs the command loop and closes the board. Every line
// to and from the GUI and the board passes the log when it is active; without a log nothing
// stands in between.
int runSession(const StartupSettings& settings, ConsoleChannel& console, DialogueLog& log) {
    std::optional<LoggedConsoleOutput> loggedOutput;
    std::optional<LoggedConsoleInput> loggedInput;
    if (log.active()) {
        loggedOutput.emplace(console, log);
        loggedInput.emplace(console, log);
    }
    ConsoleOutput& output = loggedOutput ? static_cast<ConsoleOutput&>(*loggedOutput) : console;
    ConsoleInput& input = loggedInput ? static_cast<ConsoleInput&>(*loggedInput) : console;

    const Text openText = portOpenText(settings);
    log.note("opening the port with " + openText);
    std::string error;
    std::unique_ptr<BoardPort> port = BoardPort::openPort(openText, settings.portTable, &error);
    if (!port) {
        log.note("the port cannot be opened: " + error);
        output.writeConsoleLine(kCannotOpenPort);
        if (!error.empty()) {
            std::fprintf(stderr, "zephrantile: %s\n", error.c_str());
        }
        closeAllChannels(console);
        return 0;
    }
    std::optional<LoggedBoardLink> loggedPort;
    if (log.active()) {
        const std::optional<LineSettings> line = port->readLineSettings();
        log.note("port open on " + port->devicePath() + "; the system reports " +
                 (line ? describeLineSettings(*line) : Text("no line settings")));
        loggedPort.emplace(*port, log);
    }
    const std::string note = port->openNote();
    if (!note.empty()) {
        log.note(note);
        std::fprintf(stderr, "zephrantile: %s\n", note.c_str());
    }
    BoardLink& link = loggedPort ? static_cast<BoardLink&>(*loggedPort) : *port;

    bool closeBoard = false;
    switch (boardGreeting(link, output)) {
        case GreetingOutcome::noAnswer: {
            log.note("greeting failed: nothing came from the board for " +
                     std::to_string(kBoardAnswerTimeoutMs) + " ms");
            // GUIs register an engine by waiting for "uciok": the program stays to answer.
            const Text message = noAnswerLine(settings, *port);
            output.writeConsoleLine(message);
            runWithoutBoard(settings, input, output, message);
            break;
        }
        case GreetingOutcome::lost:
            log.note("greeting failed: the board was lost");
            reportBoardLost(output);
            break;
        case GreetingOutcome::greeted:
            log.note("greeting done: the board answered");
            if (runCommandLoop(settings, link, input, output) == LoopEnd::boardLost) {
                log.note("the board was lost while the program waited for its move");
                reportBoardLost(output);
            } else {
                closeBoard = true;
            }
            break;
    }
    if (closeBoard) {
        log.note("closing: what the board sent and nobody read is dropped, then CLOSE");
        boardClose(link);
    }
    if (loggedPort) {
        loggedPort->finish();
    }
    port->closePort();
    closeAllChannels(console);
    return 0;
}

}  // namespace

int runProgram(const CommandArguments& arguments) {
    ignoreBrokenPipe();
    treatHangupAsEndOfInput();
    // The log's clock starts with the program.
    DialogueLog log;
    ConsoleChannel console;

    // The list of ports needs no settings, and opens nothing.
    if (asksForPortList(arguments)) {
        for (const Text& line : portListLines(listSerialDevices())) {
            console.writeConsoleLine(line);
        }
        return 0;
    }
    StartupSettings settings;
    readSettingsFile(settings);
    if (applyCommandLine(settings, arguments)) {
        printUsage(console);
        return 0;
    }
    if (!settings.logFileName.empty() && log.open(settings.logFileName)) {
        noteStart(log, arguments, settings);
    }
    console.openConsoleInput();

    const int status = runSession(settings, console, log);
    log.note("exit with status " + std::to_string(status));
    return status;
}

}  // namespace zeph
