#include "control/command_loop.hpp"

#include <algorithm>
#include <vector>

#include "relay/report_reader.hpp"

namespace zeph {

namespace {

// The version comes from the build, as on the usage screen.
constexpr char kDefaultEngineName[] = "Zephrantile V" ZEPH_VERSION;
constexpr char kAuthor[] = "Quillbrand";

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
        Text idName = "id name ";
        idName += settings.engineName;
        if (!settings.moduleName.empty()) {
            idName += " with ";
            idName += settings.moduleName;
        }
        console.writeConsoleLine(idName);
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
        const Text commandText = trimSpaces(line);
        if (commandText == "uci") {
            answerUci(settings, output);
        } else if (commandText == "isready") {
            output.writeConsoleLine("readyok");
        } else if (readPositionCommand(commandText, pvView.firstSide)) {
            // Only the colours of the board's variations come from it.
        } else if (leftChars(commandText, 2) == "go") {
            // The board keeps the game itself: parameters, positions and moves are not passed on.
            switch (awaitBoardMove(port, output, kMoveAfterGameEndTimeoutMs, pvView)) {
                case MoveWaitOutcome::boardLost:
                    return LoopEnd::boardLost;
                case MoveWaitOutcome::gameOver:
                    return LoopEnd::quit;
                case MoveWaitOutcome::moved:
                    break;
            }
        } else if (commandText == "quit") {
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
        } else if (commandText == "isready") {
            output.writeConsoleLine("readyok");
        } else if (leftChars(commandText, 2) == "go") {
            output.writeConsoleLine(noAnswerLine);
            return;
        } else if (commandText == "quit") {
            return;
        }
    }
}

}  // namespace zeph
