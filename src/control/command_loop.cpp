// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/command_loop.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include "control/game_step.hpp"
#include "control/uci_options.hpp"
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
    writeOptionLines(settings, console);
    console.writeConsoleLine("uciok");
}

Text boardLostLine(const StartupSettings& settings) {
    return "info string The connection to the board on " + settings.portName +
           " was lost; waiting for it to come back: check the cable and that the board is "
           "switched on";
}

Text boardBackLine(const StartupSettings& settings) {
    return "info string The board on " + settings.portName +
           " is back. A move it made while the line was down did not arrive: if it has moved, "
           "take that move back on the board and let it move again";
}

Text waitingForPortLine(const StartupSettings& settings, const Text& reason) {
    return "info string Waiting for the port " + settings.portName + ", which cannot be opened" +
           (reason.empty() ? Text() : " (" + reason + ")") +
           ": connect the board, or set the Port option to the board's port";
}

namespace {

// The command loop over board sessions. The GUI's side (settings, the side to move) lasts for
// the whole program; everything that belongs to one game of the board lives in `Session` and
// starts afresh with each session. While the board is awaited the loop listens to the GUI (it is
// the waits' listener): what cannot be answered at once waits in `pending_`, in order.
class CommandLoop final : private WaitListener {
  public:
    CommandLoop(const StartupSettings& settings, BoardSessionOpener& sessions, ConsoleInput& input,
                ConsoleOutput& output, const MonotonicClock& clock)
        : startup_(settings),
          settings_(settings),
          sessions_(sessions),
          input_(input),
          output_(output),
          clock_(clock),
          queued_(*this) {}

    LoopEnd run();

  private:
    // Everything that lasts one board session and starts afresh with the next: the board's
    // port, greeted, and whatever else belongs to one game of the board. A new Session is made
    // in startSession() alone, so state kept here is reset with every new session.
    struct Session {
        std::unique_ptr<BoardSession> board;
        // The board's report line begun when a wait ended inside it: the next wait reads on.
        Text unfinishedLine;
    };

    // A line read during a wait and not handled yet, with the time it was read.
    struct PendingLine {
        Text line;
        int64_t readMs = 0;
    };

    // The GUI's input as the loop sees it: the lines read ahead first, then the console's.
    class QueuedInput final : public ConsoleInput {
      public:
        explicit QueuedInput(CommandLoop& loop) : loop_(loop) {}
        Text readConsoleLine() override {
            if (!loop_.pending_.empty()) {
                Text line = std::move(loop_.pending_.front().line);
                loop_.pending_.pop_front();
                return line;
            }
            return loop_.input_.readConsoleLine();
        }
        bool atEndOfInput() const override {
            return loop_.pending_.empty() && loop_.input_.atEndOfInput();
        }

      private:
        CommandLoop& loop_;
    };

    // The listener of a read of what the board has already sent: the loop's own, but the wait
    // ends as soon as nothing more is waiting, between two of the board's lines. A line begun
    // gets kLineRestMs to end.
    class DrainListener final : public WaitListener {
      public:
        DrainListener(CommandLoop& loop, BoardLink& link) : loop_(loop), link_(link) {}
        const WakeHandles& wakeHandles() override { return loop_.wakeHandles(); }
        Answer woken() override { return loop_.woken(); }
        int32_t msUntilEnd() override {
            if (restUntilMs_) {
                return *restUntilMs_ < 0 ? -1
                                         : static_cast<int32_t>(std::max<int64_t>(
                                               0, *restUntilMs_ - loop_.clock_.nowMs()));
            }
            return link_.hasBufferedInput() || link_.pendingCount() > 0 ? -1 : 0;
        }
        Answer timeUp() override {
            if (!restUntilMs_) {
                restUntilMs_ = loop_.clock_.nowMs() + kLineRestMs;
                return Answer::endAtLineStart;
            }
            restUntilMs_ = -1;
            return Answer::end;
        }

      private:
        static constexpr int64_t kLineRestMs = 1000;
        CommandLoop& loop_;
        BoardLink& link_;
        std::optional<int64_t> restUntilMs_;
    };

    // Where the board's search reports read with what it sent before a kept move answers go:
    // they are its search for a later move, in a position the GUI has not reached.
    class Unrelayed final : public ConsoleOutput {
      public:
        void writeConsoleText(const Text&) override {}
        void writeConsoleLine(const Text&) override {}
    };

    // What the GUI's input means to the wait going on.
    enum class Listening {
        startUp,  // the first greeting: every line waits; only the end of the GUI ends it
        go,       // a "go" (its greeting included): isready, uci, stop and quit count at once
    };

    // Opens the board session at start-up. Nothing when the loop goes on (with the board
    // greeted, or without a session after its message); quit when the GUI ended the greeting.
    std::optional<LoopEnd> startSession();
    // How a "go" ended without its board: answered meanwhile ("stop": the null move), the loop
    // going on, or the end of the loop.
    struct GoOver {
        std::optional<LoopEnd> end;
    };
    // A session for a "go" without one: tries until the board answers. Nothing when the board
    // was greeted (the "go" goes on), else how the "go" is over. After a lost line
    // (`afterLoss`) the board's return is said once it is greeted.
    std::optional<GoOver> startSessionForGo(bool afterLoss);
    // Writes what stands in the way of a session, once for each kind of trouble during one wait.
    void sayTrouble(const SessionOpening& opening, std::optional<SessionStart>& said);
    // A "setoption": the settings changed, or why not; a new port or speed ends an open session.
    void applyOption(const Text& commandText);
    // The line went away: said once, and the session ended without CLOSE.
    void loseSession();
    // A greeted board's session becomes the loop's: a new game of the board begins.
    void adoptSession(std::unique_ptr<BoardSession> board);
    // CLOSE (when the line is still there) and the port closed; nothing without a session.
    void endSession();
    // A "go", read at `goReadMs`: a session when there is none, then the board's move. Nothing
    // while the loop goes on; otherwise how it ends.
    std::optional<LoopEnd> handleGo(const Text& commandText, int64_t goReadMs);
    // The "info string" lines and the "bestmove" of a "go", as far as known.
    void writeAnswer(const GoAnswer& answer);

    // The GUI's side of the waits (WaitListener).
    const WakeHandles& wakeHandles() override { return wakeHandles_; }
    Answer woken() override;
    // A "go" with a "movetime" that the board will not answer ends at that time as at "stop".
    int32_t msUntilEnd() override;
    Answer timeUp() override;
    // Whether a "go" waits among the pending lines: what comes after it is its business.
    bool goPending() const;
    // At the end of the GUI during a wait: the questions among the lines that waited ("uci",
    // "isready") still get their answers, in order; the rest has no more to do.
    void answerPendingQuestions();
    // Whether the board will not answer the running "go": the side to move is known and is not
    // the colour of the board's moves in this session.
    bool boardWillNotAnswer() const;

    // What the settings file and the command line gave: the options' defaults.
    const StartupSettings startup_;
    // The settings as the GUI's options have changed them: the next session opens with them.
    StartupSettings settings_;
    BoardSessionOpener& sessions_;
    ConsoleInput& input_;
    ConsoleOutput& output_;
    const MonotonicClock& clock_;
    // Which "go" each board move answers, and whether the GUI's game follows the board's.
    GameStep step_;
    std::optional<Session> session_;

    std::deque<PendingLine> pending_;
    QueuedInput queued_;
    Listening listening_ = Listening::startUp;
    bool endOfGui_ = false;              // "quit" or the end of input came during a wait
    bool waitingForPort_ = false;        // a "go" waits with no session open: options count now
    bool lossSaid_ = false;              // the lost line was written and the board is not back
    bool stopSeen_ = false;              // "stop" came for the running "go"
    bool stopEndsWait_ = false;          // the running wait ends at "stop" (the null move answers)
    bool endAsked_ = false;              // the listener has asked the running wait to end
    std::optional<int64_t> goEndsAtMs_;  // the running go's "movetime" is over then
    // What the waits watch of the GUI's input, asked once per wait (a wait for a report line
    // waits before every byte).
    WakeHandles wakeHandles_;
};

// The milliseconds after "movetime" in a "go" command; none when it has none (or not digits).
std::optional<int64_t> moveTimeOf(const Text& commandText) {
    const Text key = " movetime ";
    const size_t at = (commandText + " ").find(key);
    if (at == Text::npos) {
        return std::nullopt;
    }
    const size_t begin = at + key.size();
    const size_t end = commandText.find_first_of(" \t", begin);
    const Text digits = commandText.substr(begin, end == Text::npos ? Text::npos : end - begin);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != Text::npos) {
        return std::nullopt;
    }
    return std::stoll(digits);
}

int32_t CommandLoop::msUntilEnd() {
    if (stopSeen_ && stopEndsWait_ && !endAsked_) {
        // The "stop" came before the wait was found to be one that it ends.
        return 0;
    }
    if (!goEndsAtMs_ || !stopEndsWait_ || stopSeen_) {
        return -1;
    }
    return static_cast<int32_t>(std::max<int64_t>(0, *goEndsAtMs_ - clock_.nowMs()));
}

CommandLoop::Answer CommandLoop::timeUp() {
    stopSeen_ = true;
    endAsked_ = true;
    return Answer::endAtLineStart;
}

CommandLoop::Answer CommandLoop::woken() {
    while (input_.lineReady()) {
        const Text line = input_.readConsoleLine();
        const int64_t readMs = clock_.nowMs();
        if (line.empty() && input_.atEndOfInput()) {
            endOfGui_ = true;
            return Answer::end;
        }
        const Text commandText = trimSpaces(line);
        if (commandText == "quit") {
            endOfGui_ = true;
            return Answer::end;
        }
        if (listening_ == Listening::go) {
            // As between games: the engine's names, and readiness, which neither a search in
            // progress nor the commands waiting behind it change.
            if (commandText == "isready") {
                output_.writeConsoleLine("readyok");
                continue;
            }
            if (commandText == "uci") {
                answerUci(startup_, output_);
                continue;
            }
            // While the "go" waits for the port, a new port (or speed) is what the player is
            // likely setting: it counts from the next try.
            if (waitingForPort_ && !goPending() && commandText.starts_with("setoption ")) {
                applyOption(commandText);
                continue;
            }
            // A "stop" behind a waiting "go" is that one's.
            if (commandText == "stop" && !goPending()) {
                stopSeen_ = true;
                if (stopEndsWait_) {
                    endAsked_ = true;
                    // Ended at once; a report of the board's begun is read on at the next
                    // wait, so that the next read of the line begins with a whole one.
                    return Answer::endAtLineStart;
                }
                continue;
            }
        }
        pending_.push_back(PendingLine{line, readMs});
    }
    return Answer::goOn;
}

void CommandLoop::answerPendingQuestions() {
    for (const PendingLine& pending : pending_) {
        const Text commandText = trimSpaces(pending.line);
        if (commandText == "uci") {
            answerUci(startup_, output_);
        } else if (commandText == "isready") {
            output_.writeConsoleLine("readyok");
        }
    }
    pending_.clear();
}

bool CommandLoop::goPending() const {
    for (const PendingLine& pending : pending_) {
        if (leftChars(trimSpaces(pending.line), 2) == "go") {
            return true;
        }
    }
    return false;
}

bool CommandLoop::boardWillNotAnswer() const {
    const std::optional<SideToMove> board = step_.boardColour();
    const SideToMove toMove = step_.pvView(settings_.pvNotation).firstSide;
    return board && toMove != SideToMove::unknown && toMove != *board;
}

LoopEnd CommandLoop::run() {
    listening_ = Listening::startUp;
    if (const std::optional<LoopEnd> end = startSession()) {
        return *end;
    }
    for (;;) {
        int64_t readMs = 0;
        Text line;
        if (!pending_.empty()) {
            readMs = pending_.front().readMs;
            line = queued_.readConsoleLine();
        } else {
            line = input_.readConsoleLine();
            readMs = clock_.nowMs();
        }
        // The GUI closed its end (or died): nothing more will come, so close down as on "quit".
        if (line.empty() && queued_.atEndOfInput()) {
            endSession();
            return LoopEnd::quit;
        }
        const Text commandText = trimSpaces(line);
        if (commandText == "uci") {
            answerUci(startup_, output_);
        } else if (commandText == "isready") {
            output_.writeConsoleLine("readyok");
        } else if (commandText.starts_with("setoption ")) {
            applyOption(commandText);
        } else if (const std::optional<GuiPosition> position = readGuiPosition(commandText)) {
            // The board never hears of it: it names the colours of the board's variations and
            // keeps the board's moves in step with the GUI's game.
            step_.setPosition(*position);
        } else if (leftChars(commandText, 2) == "go") {
            if (const std::optional<LoopEnd> end = handleGo(commandText, readMs)) {
                return *end;
            }
        } else if (commandText == "quit") {
            endSession();
            return LoopEnd::quit;
        }
    }
}

std::optional<LoopEnd> CommandLoop::startSession() {
    wakeHandles_ = input_.wakeHandles();
    SessionOpening opening = sessions_.openSession(settings_, output_, this);
    switch (opening.start) {
        case SessionStart::greeted:
            adoptSession(std::move(opening.session));
            return std::nullopt;
        case SessionStart::cannotOpen:
            // GUIs register an engine by waiting for "uciok": the program stays to answer, and
            // the player can set the port in the GUI's engine dialog.
            output_.writeConsoleLine(kCannotOpenPort);
            return std::nullopt;
        case SessionStart::lost:
            loseSession();
            break;
        case SessionStart::interrupted:
            answerPendingQuestions();
            break;
        case SessionStart::noAnswer:
            output_.writeConsoleLine(opening.noAnswerLine);
            break;
    }
    if (opening.session) {
        opening.session->close();
    }
    if (opening.start == SessionStart::interrupted) {
        return LoopEnd::quit;
    }
    return std::nullopt;
}

void CommandLoop::loseSession() {
    if (!lossSaid_) {
        output_.writeConsoleLine(boardLostLine(settings_));
        lossSaid_ = true;
    }
    endSession();
}

void CommandLoop::applyOption(const Text& commandText) {
    const OptionChange change = applySetOption(commandText, settings_);
    if (!change.message.empty()) {
        output_.writeConsoleLine(change.message);
    }
    if (change.portChanged) {
        // Whatever was lost or would not open was another port's.
        lossSaid_ = false;
        // A session on the old port has no more to do; the next "go" opens the new one.
        endSession();
    }
}

void CommandLoop::sayTrouble(const SessionOpening& opening, std::optional<SessionStart>& said) {
    if (said == opening.start) {
        return;
    }
    said = opening.start;
    switch (opening.start) {
        case SessionStart::cannotOpen:
            // After a lost line the wait has been said already.
            if (!lossSaid_) {
                output_.writeConsoleLine(waitingForPortLine(settings_, opening.reason));
            }
            break;
        case SessionStart::noAnswer:
            output_.writeConsoleLine(opening.noAnswerLine);
            break;
        case SessionStart::lost:
            if (!lossSaid_) {
                output_.writeConsoleLine(boardLostLine(settings_));
                lossSaid_ = true;
            }
            break;
        case SessionStart::greeted:
        case SessionStart::interrupted:
            break;
    }
}

std::optional<CommandLoop::GoOver> CommandLoop::startSessionForGo(bool afterLoss) {
    stopEndsWait_ = false;
    std::optional<SessionStart> said;
    for (;;) {
        // Once the board could not be had, a "stop" ends the tries that follow as well: the
        // null move answers.
        stopEndsWait_ = said.has_value();
        endAsked_ = false;
        SessionOpening opening = sessions_.openSession(settings_, output_, this);
        stopEndsWait_ = false;
        if (opening.start == SessionStart::greeted) {
            adoptSession(std::move(opening.session));
            if (afterLoss || lossSaid_) {
                output_.writeConsoleLine(boardBackLine(settings_));
                lossSaid_ = false;
            }
            return std::nullopt;
        }
        if (opening.start == SessionStart::interrupted) {
            opening.session->close();
            if (!endOfGui_ && stopSeen_ && said) {
                output_.writeConsoleLine(Text("bestmove ") + kNullMove);
                return GoOver{};
            }
            answerPendingQuestions();
            return GoOver{LoopEnd::quit};
        }
        sayTrouble(opening, said);
        // Without the board nothing but the null move can answer a "stop".
        stopEndsWait_ = true;
        WaitListener::Answer answer = Answer::goOn;
        WakeWait waited = WakeWait::other;
        if (!stopSeen_) {
            waitingForPort_ = true;
            if (opening.start == SessionStart::noAnswer) {
                // The silent board's port stays open while it is waited for: what it sends when
                // switched on is dropped before the next greeting.
                waited = waitListening(opening.session->link(), kGreetAgainAfterMs, this, &answer);
            } else {
                if (opening.session) {
                    opening.session->close();
                }
                waited = sessions_.waitWithoutBoard(kTryPortAgainAfterMs, *this, answer);
            }
            waitingForPort_ = false;
        }
        if (opening.session) {
            opening.session->close();
        }
        stopEndsWait_ = false;
        if (waited == WakeWait::other) {
            if (endOfGui_) {
                return GoOver{LoopEnd::quit};
            }
            output_.writeConsoleLine(Text("bestmove ") + kNullMove);
            return GoOver{};
        }
    }
}

void CommandLoop::adoptSession(std::unique_ptr<BoardSession> board) {
    session_.emplace();
    session_->board = std::move(board);
    step_.startBoardSession();
}

void CommandLoop::endSession() {
    if (session_) {
        session_->board->close();
        session_.reset();
    }
}

std::optional<LoopEnd> CommandLoop::handleGo(const Text& commandText, int64_t goReadMs) {
    listening_ = Listening::go;
    wakeHandles_ = input_.wakeHandles();
    stopSeen_ = false;
    stopEndsWait_ = false;
    goEndsAtMs_.reset();
    if (const std::optional<int64_t> moveTime = moveTimeOf(commandText)) {
        goEndsAtMs_ = goReadMs + *moveTime;
    }
    // Lines read ahead up to the next "go" are this one's: its "stop". The questions that are
    // answered at once during a "go" are answered now wherever they wait, behind a later "go"
    // too, as they would be had they come during this one.
    bool laterGo = false;
    for (auto line = pending_.begin(); line != pending_.end();) {
        const Text pendingText = trimSpaces(line->line);
        if (leftChars(pendingText, 2) == "go") {
            laterGo = true;
        }
        if (pendingText == "stop" && !laterGo) {
            stopSeen_ = true;
        } else if (pendingText == "isready") {
            output_.writeConsoleLine("readyok");
        } else if (pendingText == "uci") {
            answerUci(startup_, output_);
        } else {
            ++line;
            continue;
        }
        line = pending_.erase(line);
    }
    // Lines that came in one piece with the "go" have been taken in with it: no wait wakes for
    // them, so they are heard now.
    if (input_.lineReady() && woken() == Answer::end) {
        endSession();
        return LoopEnd::quit;
    }
    // A game already over in the GUI's position is answered without the board.
    if (const std::optional<GoAnswer> over = step_.finishedGame()) {
        writeAnswer(*over);
        return std::nullopt;
    }
    // A line found gone since the last "go" is waited for like one lost during a "go".
    if (session_ && session_->board->link().isLost()) {
        loseSession();
    }
    // After a game's end, or without the board so far, the board is asked anew.
    if (!session_) {
        if (const std::optional<GoOver> over = startSessionForGo(lossSaid_)) {
            return over->end;
        }
    }
    // A move the board played earlier for this side to move answers at once, but only once what
    // the board has sent since then has been read: a new game or a newer move comes first.
    GoAnswer begun = step_.beginGo(false);
    bool draining = step_.keptMoveAnswers();
    if (!draining) {
        writeAnswer(begun);
    }
    // A "stop" (or the end of its "movetime") for a "go" the board will not answer ends the wait
    // with the null move; the board's move, when it comes, is read at a later "go" and kept for
    // its colour.
    stopEndsWait_ = !draining && boardWillNotAnswer();
    if (stopSeen_ && stopEndsWait_) {
        output_.writeConsoleLine(Text("bestmove ") + kNullMove);
        return std::nullopt;
    }
    // The board keeps the game itself: parameters, positions and moves are not passed on.
    const SearchClock searchClock{&clock_, goReadMs};
    DrainListener drain(*this, session_->board->link());
    Unrelayed unrelayed;
    // Wait for the board's move; one that does not fit the GUI's game is held, and the board's
    // next move is waited for.
    for (;;) {
        PvView view = step_.pvView(settings_.pvNotation);
        if (!step_.boardColour()) {
            // Before the board's first move of the session its colour is unknown: a search
            // that turns out to be the other side's makes "stop" end this wait too.
            view.otherSideFound = &stopEndsWait_;
        }
        endAsked_ = false;
        const BoardMove move = readBoardMove(
            session_->board->link(), draining ? static_cast<ConsoleOutput&>(unrelayed) : output_,
            kMoveAfterGameEndTimeoutMs, view, searchClock,
            draining ? static_cast<WaitListener*>(&drain) : this, &session_->unfinishedLine);
        stopEndsWait_ = false;
        if (draining) {
            draining = false;
            if (move.outcome == MoveWaitOutcome::interrupted && !endOfGui_ && !move.gameEnded) {
                // Nothing newer came: the kept move answers.
                const GoAnswer kept = step_.takeKeptMove(std::move(begun));
                writeAnswer(kept);
                if (kept.bestmove) {
                    return std::nullopt;
                }
                stopEndsWait_ = boardWillNotAnswer();
                continue;
            }
            if (move.outcome == MoveWaitOutcome::interrupted && !endOfGui_ && !move.newGame) {
                // The board's game ended after the kept move, its last: the move answers, and
                // the game is over on the board.
                GoAnswer kept = step_.takeKeptMove(std::move(begun));
                if (!kept.bestmove) {
                    kept.bestmove = kNullMove;
                }
                writeAnswer(kept);
                endSession();
                return std::nullopt;
            }
            writeAnswer(begun);
            if (move.newGame && !move.hasMove &&
                (move.outcome == MoveWaitOutcome::interrupted ||
                 move.outcome == MoveWaitOutcome::gameOver) &&
                !endOfGui_) {
                // A new game on the board: the kept move was the old game's, and a new session
                // answers this "go".
                endSession();
                if (const std::optional<GoOver> over = startSessionForGo(false)) {
                    return over->end;
                }
                continue;
            }
        }
        switch (move.outcome) {
            case MoveWaitOutcome::interrupted:
                if (endOfGui_) {
                    endSession();
                    return LoopEnd::quit;
                }
                output_.writeConsoleLine(Text("bestmove ") + kNullMove);
                return std::nullopt;
            case MoveWaitOutcome::boardLost: {
                // The board keeps its game: the "go" waits for the line to come back, and the
                // board's next move then answers it.
                loseSession();
                if (const std::optional<GoOver> over = startSessionForGo(true)) {
                    return over->end;
                }
                stopEndsWait_ = boardWillNotAnswer();
                continue;
            }
            case MoveWaitOutcome::moved:
            case MoveWaitOutcome::gameOver:
                break;
        }
        const GoAnswer answer = step_.boardMoved(move);
        writeAnswer(answer);
        if (move.outcome == MoveWaitOutcome::gameOver) {
            // The game is over on the board: its port is free until the next "go", unless the
            // board started a new game for this "go", which a new session then answers.
            endSession();
            if (!answer.bestmove) {
                if (const std::optional<GoOver> over = startSessionForGo(false)) {
                    return over->end;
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

}  // namespace zeph
