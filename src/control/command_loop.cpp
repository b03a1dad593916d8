#include "control/command_loop.hpp"

#include <cstdio>
#include <string>

#include "board/greeting.hpp"
#include "board/serial_port.hpp"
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

void reportNoAnswer(ConsoleOutput& console, const StartupSettings& settings,
                    const BoardPort& port) {
    console.writeConsoleLine("info string The board on " + settings.portName + " (" +
                             port.devicePath() + ") did not answer at " + settings.baudText +
                             " baud; check that it is switched on, connected, and set to " +
                             settings.baudText + " baud");
}

}  // namespace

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
        if (leftChars(commandText, 2) == "go") {
            // The board keeps the game itself: parameters, positions and moves are not passed on.
            switch (awaitBoardMove(port, output)) {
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

int runProgram(const CommandArguments& arguments) {
    ignoreBrokenPipe();
    treatHangupAsEndOfInput();
    ConsoleChannel console;

    StartupSettings settings;
    readSettingsFile(settings);
    if (applyCommandLine(settings, arguments)) {
        printUsage(console);
        return 0;
    }
    console.openConsoleInput();

    std::string error;
    std::unique_ptr<BoardPort> port =
        BoardPort::openPort(portOpenText(settings), settings.portTable, &error);
    if (!port) {
        console.writeConsoleLine(kCannotOpenPort);
        if (!error.empty()) {
            std::fprintf(stderr, "zephrantile: %s\n", error.c_str());
        }
        closeAllChannels(console);
        return 0;
    }

    const std::string note = port->openNote();
    if (!note.empty()) {
        std::fprintf(stderr, "zephrantile: %s\n", note.c_str());
    }

    bool closeBoard = false;
    switch (boardGreeting(*port, console)) {
        case GreetingOutcome::noAnswer:
            reportNoAnswer(console, settings, *port);
            break;
        case GreetingOutcome::lost:
            reportBoardLost(console);
            break;
        case GreetingOutcome::greeted:
            if (runCommandLoop(settings, *port, console, console) == LoopEnd::boardLost) {
                reportBoardLost(console);
            } else {
                closeBoard = true;
            }
            break;
    }
    if (closeBoard) {
        boardClose(*port);
    }
    port->closePort();
    closeAllChannels(console);
    return 0;
}

}  // namespace zeph
