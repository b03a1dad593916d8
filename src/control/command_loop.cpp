#include "control/command_loop.hpp"

#include <optional>

#include "control/game_step.hpp"
#include "relay/report_reader.hpp"

namespace zeph {

namespace {

constexpr char kDefaultEngineName[] = "Zephrantile V1.1";
constexpr char kAuthor[] = "Quillbrand";

}  // namespace

bool readPositionCommand(const Text& commandText, SideToMove& side) {
    const std::optional<GuiPosition> position = readGuiPosition(commandText);
    if (!position) {
        return false;
    }
    side = position->side;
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

namespace {

// Answers one "go": from a kept move at once, or with the board's move. Returns how the loop
// ends, or none when it goes on.
std::optional<LoopEnd> answerGo(BoardLink& port, ConsoleOutput& output, const PvView& pvView,
                                GameStep& step) {
    auto write = [&output](const GoAnswer& answer) {
        if (!answer.message.empty()) {
            output.writeConsoleLine(answer.message);
        }
        if (answer.bestmove) {
            output.writeConsoleLine("bestmove " + *answer.bestmove);
        }
    };
    const GoAnswer atOnce = step.beginGo();
    write(atOnce);
    if (atOnce.bestmove) {
        return std::nullopt;
    }
    // The board keeps the game itself: parameters, positions and moves are not passed on.
    const BoardMove move = readBoardMove(port, output, kMoveAfterGameEndTimeoutMs, pvView);
    if (move.outcome == MoveWaitOutcome::boardLost) {
        return LoopEnd::boardLost;
    }
    write(step.boardMoved(move));
    if (move.outcome == MoveWaitOutcome::gameOver) {
        return LoopEnd::quit;
    }
    return std::nullopt;
}

}  // namespace

LoopEnd runCommandLoop(const StartupSettings& settings, BoardLink& port, ConsoleInput& input,
                       ConsoleOutput& output) {
    PvView pvView;
    pvView.notation = settings.pvNotation;
    GameStep step;
    step.startBoardSession();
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
        } else if (const std::optional<GuiPosition> position = readGuiPosition(commandText)) {
            // The board never hears of it: it names the colours of the board's variations and
            // keeps the board's moves in step with the GUI's game.
            pvView.firstSide = position->side;
            step.setPosition(*position);
        } else if (leftChars(commandText, 2) == "go") {
            if (const std::optional<LoopEnd> end = answerGo(port, output, pvView, step)) {
                return *end;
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
