#include "control/command_loop.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "board/greeting.hpp"
#include "board/logged_board_link.hpp"
#include "board/serial_devices.hpp"
#include "board/serial_port.hpp"
#include "host/dialogue_log.hpp"
#include "host/logged_console.hpp"
#include "relay/report_reader.hpp"

namespace zeph {

namespace {

constexpr char kDefaultEngineName[] = "Zephrantile V1.1";
constexpr char kAuthor[] = "Quillbrand";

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

// The words of a command: runs of bytes between spaces and tabs.
std::vector<Text> wordsOf(const Text& commandText) {
    std::vector<Text> words;
    Text word;
    for (char c : commandText) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

bool readPositionCommand(const Text& commandText, SideToMove& side) {
    const std::vector<Text> words = wordsOf(commandText);
    if (words.empty() || words[0] != "position") {
        return false;
    }
    side = SideToMove::unknown;
    size_t next = 2;
    if (words.size() >= 2 && words[1] == "startpos") {
        side = SideToMove::white;
    } else if (words.size() >= 2 && words[1] == "fen") {
        // The FEN's fields run up to "moves"; the second one names the side to move.
        const size_t fenEnd = std::find(words.begin() + 2, words.end(), "moves") - words.begin();
        if (fenEnd >= 4 && words[3] == "w") {
            side = SideToMove::white;
        } else if (fenEnd >= 4 && words[3] == "b") {
            side = SideToMove::black;
        }
        next = fenEnd;
    }
    if (next < words.size() && words[next] == "moves") {
        for (size_t i = next + 1; i < words.size(); ++i) {
            if (side == SideToMove::white) {
                side = SideToMove::black;
            } else if (side == SideToMove::black) {
                side = SideToMove::white;
            }
        }
    }
    return true;
}

void answerUci(const StartupSettings& settings, ConsoleOutput& console) {
    if (settings.engineName.empty() && settings.moduleName.empty()) {
        console.writeConsoleLine(Text("id name ") + kDefaultEngineName);
        console.writeConsoleLine(Text("id author ") + kAuthor);
    } else {
        console.writeConsoleText("id name ");
        console.writeConsoleText(settings.engineName);
        if (!settings.moduleName.empty()) {
            console.writeConsoleText(" with ");
            console.writeConsoleText(settings.moduleName);
        }
        console.writeConsoleLine("");
    }
    console.writeConsoleLine("option name OwnBook type check default true");
    console.writeConsoleLine("uciok");
}

LoopEnd runCommandLoop(const StartupSettings& settings, BoardLink& port, ConsoleInput& input,
                       ConsoleOutput& output) {
    PvView pvView;
    pvView.notation = settings.pvNotation;
    for (;;) {
        const Text line = input.readConsoleLine();
        // The GUI closed its end (or died): nothing more will come, so close down as on "quit".
        if (line.empty() && input.atEndOfInput()) {
            return LoopEnd::quit;
        }
        Text commandText = trimSpaces(line);
        if (commandText == "uci") {
            answerUci(settings, output);
        }
        if (commandText == "isready") {
            output.writeConsoleLine("readyok");
        }
        readPositionCommand(commandText, pvView.firstSide);
        if (leftChars(commandText, 2) == "go") {
            // The board keeps the game itself: parameters, positions and moves are not passed on.
            switch (awaitBoardMove(port, output, kMoveAfterGameEndTimeoutMs, pvView)) {
                case MoveWaitOutcome::boardLost:
                    return LoopEnd::boardLost;
                case MoveWaitOutcome::gameOver:
                    commandText = "quit";
                    break;
                case MoveWaitOutcome::moved:
                    break;
            }
        }
        if (commandText == "quit") {
            return LoopEnd::quit;
        }
    }
}

void runWithoutBoard(const StartupSettings& settings, ConsoleInput& input, ConsoleOutput& output,
                     const Text& noAnswerLine) {
    for (;;) {
        const Text line = input.readConsoleLine();
        if (line.empty() && input.atEndOfInput()) {
            return;
        }
        const Text commandText = trimSpaces(line);
        if (commandText == "uci") {
            answerUci(settings, output);
        }
        if (commandText == "isready") {
            output.writeConsoleLine("readyok");
        }
        if (leftChars(commandText, 2) == "go") {
            output.writeConsoleLine(noAnswerLine);
            return;
        }
        if (commandText == "quit") {
            return;
        }
    }
}

namespace {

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
        given += " " + arguments.commandArgument(n);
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
