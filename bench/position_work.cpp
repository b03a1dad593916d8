// SPDX-License-Identifier: GPL-3.0-or-later
// The position work of one "go" in a long game, in the process: the GUI's "position startpos
// moves ..." of 300 plies read and played out by the chess model, the drift checks against the
// board's last answer, and the board's move checked against the position (legal, its marks
// agreeing), as the command loop does them for every "go". No I/O is timed.
//
// The game is made of legal moves picked by a fixed pseudo-random sequence, so every run times
// the same work. Each timed "go" follows an untimed one two plies earlier, so that the board's
// last answer and the GUI's new position are in step, as in normal play.
//
// Usage: position_work [GOS]      prints the microseconds per "go" (median and mean)
//        position_work --command  prints the 300-ply "position" command, the board's move line
//                                 that answers it, and that move in UCI, one per line
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chess/position.hpp"
#include "control/game_step.hpp"
#include "relay/move_fit.hpp"

namespace {

using zeph::Text;
namespace chess = zeph::chess;

constexpr size_t kPlies = 300;

struct Game {
    std::vector<chess::Move> moves;  // kPlies + 1: the GUI's plies, then the board's answer
};

// A game of kPlies + 1 legal plies, the last position not finished.
Game makeGame() {
    for (uint64_t seed = 88172645463325252ull;; seed += 7919) {
        uint64_t state = seed;
        auto next = [&state]() {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        chess::Position position = chess::Position::initial();
        Game game;
        while (game.moves.size() <= kPlies) {
            const std::vector<chess::Move> legal = position.legalMoves();
            if (legal.empty()) {
                break;
            }
            const chess::Move move = legal[next() % legal.size()];
            game.moves.push_back(move);
            position.play(move);
        }
        if (game.moves.size() == kPlies + 1 && !position.legalMoves().empty()) {
            return game;
        }
    }
}

Text command(const Game& game, size_t plies) {
    Text text = "position startpos";
    if (plies > 0) {
        text += " moves";
        for (size_t i = 0; i < plies; ++i) {
            text += ' ';
            text += chess::toUci(game.moves[i]);
        }
    }
    return text;
}

chess::Position positionAfter(const Game& game, size_t plies) {
    chess::Position position = chess::Position::initial();
    for (size_t i = 0; i < plies; ++i) {
        position.play(game.moves[i]);
    }
    return position;
}

// The board's report of the move at `ply`, as the report reader hands it on.
zeph::BoardMove boardMove(const Game& game, size_t ply) {
    const chess::Position before = positionAfter(game, ply);
    const chess::Move move = game.moves[ply];
    const chess::MoveFacts facts = before.describe(move);
    zeph::BoardMove answer;
    answer.outcome = zeph::MoveWaitOutcome::moved;
    answer.hasMove = true;
    answer.boardText = zeph::boardStyleName(before, move);
    answer.boardText += facts.givesMate ? "++" : facts.givesCheck ? "+" : "";
    answer.uci.move = chess::toUci(move);
    const bool white = before.sideToMove() == chess::Colour::white;
    answer.colour = white ? zeph::SideToMove::white : zeph::SideToMove::black;
    answer.number = white ? before.fullmoveNumber() : 0;
    return answer;
}

// One "go" as the command loop has it; false when the board's move did not answer it, or, with
// `quiet`, when anything was said about the games (normal play says nothing).
bool go(zeph::GameStep& step, const Text& commandText, const zeph::BoardMove& move, bool quiet) {
    const std::optional<zeph::GuiPosition> position = zeph::readGuiPosition(commandText);
    if (!position) {
        return false;
    }
    step.setPosition(*position);
    if (step.finishedGame()) {
        return false;
    }
    const zeph::GoAnswer first = step.beginGo();
    const zeph::PvView view = step.pvView(zeph::PvNotation::uci);
    const zeph::GoAnswer answer = step.boardMoved(move);
    return view.position != nullptr && answer.bestmove == move.uci.move &&
           (!quiet || (first.message.empty() && answer.message.empty()));
}

}  // namespace

int main(int argc, char** argv) {
    const Game game = makeGame();
    // The timed go: the GUI's kPlies plies, answered by the board's move after them. The
    // untimed go before it: two plies fewer, answered by the board's move of that colour.
    const size_t timedPlies = kPlies;
    const Text timedCommand = command(game, timedPlies);
    const zeph::BoardMove timedMove = boardMove(game, timedPlies);
    if (argc == 2 && std::strcmp(argv[1], "--command") == 0) {
        const Text moveLine =
            timedMove.colour == zeph::SideToMove::white
                ? std::to_string(timedMove.number) + ". " + timedMove.boardText + " 00:01"
                : timedMove.boardText + " 00:01";
        std::printf("%s\n%s\n%s\n", timedCommand.c_str(), moveLine.c_str(),
                    timedMove.uci.move.c_str());
        return 0;
    }
    const int gos = argc == 2 ? std::atoi(argv[1]) : 1000;
    if (gos <= 0) {
        std::fprintf(stderr, "usage: position_work [GOS | --command]\n");
        return 2;
    }
    const Text earlierCommand = command(game, timedPlies - 2);
    const zeph::BoardMove earlierMove = boardMove(game, timedPlies - 2);
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(gos));
    for (int i = 0; i < gos; ++i) {
        zeph::GameStep step;
        step.startBoardSession();
        if (!go(step, earlierCommand, earlierMove, false)) {
            std::fprintf(stderr, "position_work: the earlier go was not answered\n");
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool answered = go(step, timedCommand, timedMove, true);
        const auto end = std::chrono::steady_clock::now();
        if (!answered) {
            std::fprintf(stderr, "position_work: the timed go was not answered in step\n");
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (const double value : micros) {
        sum += value;
    }
    std::printf("plies %zu gos %d median_us %.1f mean_us %.1f p99_us %.1f\n", timedPlies, gos,
                sorted[sorted.size() / 2], sum / static_cast<double>(micros.size()),
                sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)]);
    return 0;
}
