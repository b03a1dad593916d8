// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_mode.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "board/board_dialogue.hpp"
#include "board_greeting.hpp"
#include "board_reports.hpp"

namespace boardsim {

namespace {

using Clock = std::chrono::steady_clock;
namespace dialogue = zeph::dialogue;

// Slices of waiting, so that lines from the adapter are answered while the board waits for it
// to read.
constexpr int kWaitSliceMs = 50;
constexpr int kMateScore = 9999;

class GamePlayer {
  public:
    GamePlayer(PtyLine& line, SimLog& log, const GameRecord& game, const GameOptions& options)
        : line_(line),
          log_(log),
          game_(game),
          options_(options),
          next_(options.boardIsWhite ? 0 : 1) {}

    int run(std::string* error);

  private:
    enum class Phase {
        greeting,  // until "SENDINFO ON" has been answered
        waitRead,  // until the adapter has read the previous move (or the greeting)
        waitGo,    // until the adapter has read the first search report: a "go" waits
        thinking,  // the think time, with the other search reports
        finished,  // nothing left to send
    };

    // False when the last game's "CLOSE" came.
    bool answer(const std::string& lineBytes);
    // After a CLOSE that is not the last: the game from the start, the greeting awaited.
    void startNextGame();
    void startMove();
    void sendDueReports();
    int msToNextReport() const;
    void sendMove();
    std::string reportLine(int index) const;
    std::string principalVariation(int depth) const;
    bool send(const std::string& bytes);

    PtyLine& line_;
    SimLog& log_;
    const GameRecord& game_;
    const GameOptions& options_;
    Phase phase_ = Phase::greeting;
    size_t next_;
    int reportsSent_ = 0;
    int movesSent_ = 0;
    bool englishSeen_ = false;
    bool resultSent_ = false;
    int64_t clockMs_ = 0;  // 64 bits also where long has 32 (armhf)
    int gamesDone_ = 0;
    // CLOSE came and another game follows: the adapter may close the line now.
    bool closeExpected_ = false;
    Clock::time_point thinkStart_;
};

int GamePlayer::run(std::string* error) {
    PtyLine::Status status = PtyLine::Status::ok;
    for (;;) {
        // Lines that came in before the line closed are answered first: the adapter's last
        // word is "CLOSE", and it closes the port right after it, often before the board has
        // looked at the line.
        std::string received;
        while (line_.takeLine(&received)) {
            if (!answer(received)) {
                return 0;
            }
        }
        if (status == PtyLine::Status::lineClosed && closeExpected_) {
            closeExpected_ = false;
            log_.note("waiting for the adapter to open the line again");
            line_.awaitReopen();
            status = PtyLine::Status::ok;
            continue;
        }
        if (status == PtyLine::Status::lineClosed) {
            *error = "the adapter closed the line without sending CLOSE";
            return 1;
        }
        if (status == PtyLine::Status::inputEnded) {
            *error = "standard input ended; the board stops";
            return 1;
        }
        switch (phase_) {
            case Phase::greeting:
            case Phase::finished:
                status = line_.waitLine(-1);
                break;
            case Phase::waitRead:
                status = line_.waitDrained(kWaitSliceMs);
                if (status == PtyLine::Status::ok) {
                    startMove();
                }
                break;
            case Phase::waitGo:
                status = line_.waitDrained(kWaitSliceMs);
                if (status == PtyLine::Status::ok) {
                    phase_ = Phase::thinking;
                    thinkStart_ = Clock::now();
                    sendDueReports();
                }
                break;
            case Phase::thinking: {
                sendDueReports();
                if (phase_ == Phase::thinking) {
                    status = line_.waitLine(msToNextReport());
                    if (status == PtyLine::Status::timedOut) {
                        status = PtyLine::Status::ok;
                    }
                }
                break;
            }
        }
    }
}

bool GamePlayer::answer(const std::string& lineBytes) {
    const std::string text = lineText(lineBytes);
    if (text == dialogue::kEnglish) {
        englishSeen_ = true;
        closeExpected_ = false;
    } else if (text == dialogue::kOpen) {
        if (!englishSeen_) {
            log_.note("OPEN came without ENGLISH before it");
        }
        send(options_.openReply);
    } else if (text == dialogue::kSendInfoOn) {
        send(sendInfoReply());
        if (phase_ == Phase::greeting) {
            log_.note(std::string("greeting done; the board plays ") +
                      (options_.boardIsWhite ? "White" : "Black"));
            phase_ = Phase::waitRead;
        }
    } else if (text == dialogue::kClose) {
        ++gamesDone_;
        if (gamesDone_ >= options_.games) {
            log_.note("CLOSE received; the board is done");
            return false;
        }
        log_.note("CLOSE received; game " + std::to_string(gamesDone_) + " of " +
                  std::to_string(options_.games) + " done, the next one starts with a greeting");
        startNextGame();
    } else {
        log_.note("not a board command; ignored");
    }
    return true;
}

void GamePlayer::startNextGame() {
    phase_ = Phase::greeting;
    next_ = options_.boardIsWhite ? 0 : 1;
    reportsSent_ = 0;
    movesSent_ = 0;
    englishSeen_ = false;
    resultSent_ = false;
    clockMs_ = 0;
    closeExpected_ = true;
}

void GamePlayer::startMove() {
    if (next_ < game_.moves.size()) {
        reportsSent_ = 0;
        if (options_.reportsPerMove > 0) {
            send(reportLine(0));
            reportsSent_ = 1;
            phase_ = Phase::waitGo;
        } else {
            phase_ = Phase::thinking;
            thinkStart_ = Clock::now();
        }
        return;
    }
    if (!game_.result.empty() && !resultSent_) {
        send(gameEndReport(game_.result) + "\r\n");
        resultSent_ = true;
    }
    log_.note("end of the game file");
    phase_ = Phase::finished;
}

void GamePlayer::sendDueReports() {
    const auto elapsed = Clock::now() - thinkStart_;
    const auto think = std::chrono::milliseconds(options_.thinkMs);
    while (reportsSent_ < options_.reportsPerMove &&
           elapsed >= think * reportsSent_ / options_.reportsPerMove) {
        send(reportLine(reportsSent_));
        ++reportsSent_;
    }
    if (reportsSent_ >= options_.reportsPerMove && elapsed >= think) {
        clockMs_ += std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        sendMove();
    }
}

int GamePlayer::msToNextReport() const {
    const auto think = std::chrono::milliseconds(options_.thinkMs);
    const auto due = reportsSent_ < options_.reportsPerMove
                         ? think * reportsSent_ / options_.reportsPerMove
                         : std::chrono::duration_cast<std::chrono::milliseconds>(think);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(thinkStart_ + due - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 1, kWaitSliceMs));
}

void GamePlayer::sendMove() {
    const GameMove& move = game_.moves[next_];
    const bool last = next_ + 1 >= game_.moves.size();
    std::string bytes;
    if (last && !game_.result.empty()) {
        bytes += gameEndReport(game_.result) + "\r\n";
        resultSent_ = true;
    }
    const bool ready = options_.form == ReportForm::ready ||
                       (options_.form == ReportForm::alternate && movesSent_ % 2 == 0);
    if (ready) {
        bytes += std::string(dialogue::kMoveAnnounced) + "\r\n";
    }
    bytes += moveLine(move.text, move.white, move.number, clockText(clockMs_)) + "\r\n";
    send(bytes);
    ++movesSent_;
    next_ += 2;
    const bool mate =
        move.text.size() >= 2 && move.text.compare(move.text.size() - 2, 2, "++") == 0;
    if (mate || (next_ >= game_.moves.size() && (game_.result.empty() || resultSent_))) {
        log_.note("end of the game file");
        phase_ = Phase::finished;
    } else {
        phase_ = Phase::waitRead;
    }
}

// Search report `index` (0 first) of the move at next_: depth index + 1, a principal variation
// that starts with the move and goes on with the game's next moves, and a score that grows as
// the game goes on (the board is winning, it seems).
std::string GamePlayer::reportLine(int index) const {
    const int depth = index + 1;
    const std::string& move = game_.moves[next_].text;
    const bool mate = move.size() >= 2 && move.compare(move.size() - 2, 2, "++") == 0;
    const int score = mate ? kMateScore : 12 + 8 * movesSent_ + 5 * index;
    const bool lastReport = index + 1 == options_.reportsPerMove;
    return searchReport(depth, score, principalVariation(depth), clockText(clockMs_)) +
           (lastReport ? std::string(1, dialogue::ETB) : std::string("\r\n"));
}

std::string GamePlayer::principalVariation(int depth) const {
    std::string pv;
    for (size_t i = next_; i < game_.moves.size() && i < next_ + static_cast<size_t>(depth); ++i) {
        if (!pv.empty()) {
            pv += ' ';
        }
        // As a real board writes its variations: the board's notation, with its capture,
        // castling, promotion, en passant, check and mate marks.
        pv += game_.moves[i].text;
    }
    return pv;
}

bool GamePlayer::send(const std::string& bytes) {
    return line_.send(bytes) == PtyLine::Status::ok;
}

}  // namespace

int runGame(PtyLine& line, SimLog& log, const GameRecord& game, const GameOptions& options,
            std::string* error) {
    GamePlayer player(line, log, game, options);
    return player.run(error);
}

}  // namespace boardsim
