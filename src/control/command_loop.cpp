// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/command_loop.hpp"

#include <memory>
#include <optional>

#include "control/game_step.hpp"
#include "relay/report_reader.hpp"

namespace zeph {

namespace {

// The version comes from the build, as on the usage screen.
constexpr char kDefaultEngineName[] = "Zephrantile V" ZEPH_VERSION;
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

// The command loop over board sessions. The GUI's side (settings, the side to move) lasts for
// the whole program; everything that belongs to one game of the board lives in `Session` and
// starts afresh with each session.
class CommandLoop {
  public:
    CommandLoop(const StartupSettings& settings, BoardSessionOpener& sessions, ConsoleInput& input,
                ConsoleOutput& output, const MonotonicClock& clock)
        : settings_(settings), sessions_(sessions), input_(input), output_(output), clock_(clock) {}

    LoopEnd run();

  private:
    // Everything that lasts one board session and starts afresh with the next: the board's
    // port, greeted, and whatever else belongs to one game of the board. A new Session is made
    // in startSession() alone, so state kept here is reset with every new session.
    struct Session {
        std::unique_ptr<BoardSession> board;
    };

    // Opens a new board session: the one place where one begins (at start-up, and at the first
    // "go" after a game's end). Nothing when the board was greeted; otherwise how the loop
    // ends, its message written (after a silent board, once the loop without it has ended).
    std::optional<LoopEnd> startSession();
    // CLOSE (when the line is still there) and the port closed; nothing without a session.
    void endSession();
    // A "go", read at `goReadMs`: a session when there is none, then the board's move. Nothing
    // while the loop goes on; otherwise how it ends.
    std::optional<LoopEnd> handleGo(int64_t goReadMs);
    // The "info string" lines and the "bestmove" of a "go", as far as known.
    void writeAnswer(const GoAnswer& answer);

    const StartupSettings& settings_;
    BoardSessionOpener& sessions_;
    ConsoleInput& input_;
    ConsoleOutput& output_;
    const MonotonicClock& clock_;
    // Which "go" each board move answers, and whether the GUI's game follows the board's.
    GameStep step_;
    std::optional<Session> session_;
};

LoopEnd CommandLoop::run() {
    if (const std::optional<LoopEnd> end = startSession()) {
        return *end;
    }
    for (;;) {
        const Text line = input_.readConsoleLine();
        const int64_t readMs = clock_.nowMs();
        // The GUI closed its end (or died): nothing more will come, so close down as on "quit".
        if (line.empty() && input_.atEndOfInput()) {
            endSession();
            return LoopEnd::quit;
        }
        const Text commandText = trimSpaces(line);
        if (commandText == "uci") {
            answerUci(settings_, output_);
        } else if (commandText == "isready") {
            output_.writeConsoleLine("readyok");
        } else if (const std::optional<GuiPosition> position = readGuiPosition(commandText)) {
            // The board never hears of it: it names the colours of the board's variations and
            // keeps the board's moves in step with the GUI's game.
            step_.setPosition(*position);
        } else if (leftChars(commandText, 2) == "go") {
            if (const std::optional<LoopEnd> end = handleGo(readMs)) {
                return *end;
            }
        } else if (commandText == "quit") {
            endSession();
            return LoopEnd::quit;
        }
    }
}

std::optional<LoopEnd> CommandLoop::startSession() {
    SessionOpening opening = sessions_.openSession(output_);
    switch (opening.start) {
        case SessionStart::greeted:
            session_.emplace();
            session_->board = std::move(opening.session);
            step_.startBoardSession();
            return std::nullopt;
        case SessionStart::cannotOpen:
            return LoopEnd::cannotOpen;
        case SessionStart::lost:
            output_.writeConsoleLine(kBoardLostLine);
            break;
        case SessionStart::noAnswer:
            // GUIs register an engine by waiting for "uciok": the program stays to answer.
            output_.writeConsoleLine(opening.noAnswerLine);
            runWithoutBoard(settings_, input_, output_, opening.noAnswerLine);
            break;
    }
    if (opening.session) {
        opening.session->close();
    }
    return opening.start == SessionStart::lost ? LoopEnd::boardLost : LoopEnd::noAnswer;
}

void CommandLoop::endSession() {
    if (session_) {
        session_->board->close();
        session_.reset();
    }
}

std::optional<LoopEnd> CommandLoop::handleGo(int64_t goReadMs) {
    // A game already over in the GUI's position is answered without the board.
    if (const std::optional<GoAnswer> over = step_.finishedGame()) {
        writeAnswer(*over);
        return std::nullopt;
    }
    // After a game's end the board is asked anew, as at start-up.
    if (!session_) {
        if (const std::optional<LoopEnd> end = startSession()) {
            return end;
        }
    }
    // A move the board played earlier for this side to move answers at once.
    const GoAnswer atOnce = step_.beginGo();
    writeAnswer(atOnce);
    if (atOnce.bestmove) {
        return std::nullopt;
    }
    // The board keeps the game itself: parameters, positions and moves are not passed on.
    const SearchClock searchClock{&clock_, goReadMs};
    // Wait for the board's move; one that does not fit the GUI's game is held, and the board's
    // next move is waited for.
    for (;;) {
        const PvView view = step_.pvView(settings_.pvNotation);
        const BoardMove move = readBoardMove(session_->board->link(), output_,
                                             kMoveAfterGameEndTimeoutMs, view, searchClock);
        if (move.outcome == MoveWaitOutcome::boardLost) {
            output_.writeConsoleLine(kBoardLostLine);
            endSession();
            return LoopEnd::boardLost;
        }
        const GoAnswer answer = step_.boardMoved(move);
        writeAnswer(answer);
        if (move.outcome == MoveWaitOutcome::gameOver) {
            // The game is over on the board: its port is free until the next "go", unless the
            // board started a new game for this "go", which a new session then answers.
            endSession();
            if (!answer.bestmove) {
                if (const std::optional<LoopEnd> end = startSession()) {
                    return end;
                }
            }
        }
        if (answer.bestmove) {
            return std::nullopt;
        }
    }
}

void CommandLoop::writeAnswer(const GoAnswer& answer) {
    for (const Text& line : {answer.notice, answer.message}) {
        if (!line.empty()) {
            output_.writeConsoleLine(line);
        }
    }
    if (answer.bestmove) {
        output_.writeConsoleLine("bestmove " + *answer.bestmove);
    }
}

}  // namespace

LoopEnd runCommandLoop(const StartupSettings& settings, BoardSessionOpener& sessions,
                       ConsoleInput& input, ConsoleOutput& output, const MonotonicClock& clock) {
    return CommandLoop(settings, sessions, input, output, clock).run();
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
