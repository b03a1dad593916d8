#include "control/command_loop.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

    bool closeBoard = false;
    switch (boardGreeting(*port, console)) {
        case GreetingOutcome::noAnswer: {
            // GUIs register an engine by waiting for "uciok": the program stays to answer.
            const Text message = noAnswerLine(settings, *port);
            console.writeConsoleLine(message);
            runWithoutBoard(settings, console, console, message);
            break;
        }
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
