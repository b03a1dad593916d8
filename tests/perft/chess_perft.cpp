// SPDX-License-Identifier: GPL-3.0-or-later
// The chess model's move tree counted, for comparison with another program's counts, and random
// legal games to find positions to count.
//
//   chess_perft count DEPTH           reads one FEN a line from standard input and writes, for
//                                     each, the leaf count DEPTH plies deep, or "error: REASON"
//   chess_perft divide DEPTH FEN      each legal move with its leaf count DEPTH-1 plies further,
//                                     then the total, to find where two counts part
//   chess_perft games SEED GAMES PLIES [FEN]
//                                     GAMES random legal games of at most PLIES plies, from the
//                                     FEN (the initial position without one), the moves drawn
//                                     from the seeded generator; writes the FEN of every position
//                                     after the first ply
//   chess_perft legal                 reads the words of a GUI's "position" command after its
//                                     first one ("startpos moves e2e4", "fen FEN moves ...") a
//                                     line from standard input and writes, for each, the FEN of
//                                     the position it sets up, a tab and its legal moves ("-"
//                                     when there is none), or "error: REASON"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "chess/position.hpp"

namespace {

using zeph::chess::Move;
using zeph::chess::Position;

int usage() {
    std::cerr << "usage: chess_perft count DEPTH < FENS\n"
                 "       chess_perft divide DEPTH FEN\n"
                 "       chess_perft games SEED GAMES PLIES [FEN]\n"
                 "       chess_perft legal < POSITIONS\n";
    return 2;
}

int countLines(int depth) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) {
            continue;
        }
        std::string why;
        const std::optional<Position> position = Position::fromFen(line, &why);
        if (!position) {
            std::cout << "error: " << why << "\n";
        } else {
            std::cout << zeph::chess::perft(*position, depth) << "\n";
        }
        std::cout.flush();
    }
    return 0;
}

int divide(int depth, const std::string& fen) {
    std::string why;
    const std::optional<Position> position = Position::fromFen(fen, &why);
    if (!position) {
        std::cerr << "error: " << why << "\n";
        return 1;
    }
    uint64_t total = 0;
    for (const Move& move : position->legalMoves()) {
        Position next = *position;
        next.play(move);
        const uint64_t leaves = zeph::chess::perft(next, depth - 1);
        total += leaves;
        std::cout << zeph::chess::toUci(move) << ": " << leaves << "\n";
    }
    std::cout << "total: " << total << "\n";
    return 0;
}

int legalLines() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const zeph::chess::GameSetup game = zeph::chess::readGameSetup(line);
        if (!game.problem.empty() || !game.current) {
            std::cout << "error: " << (game.problem.empty() ? "no position" : game.problem) << "\n";
        } else {
            const std::vector<Move> moves = game.current->legalMoves();
            std::string out;
            for (const Move& move : moves) {
                if (!out.empty()) {
                    out += ' ';
                }
                out += zeph::chess::toUci(move);
            }
            std::cout << game.current->fen() << "\t" << (out.empty() ? "-" : out) << "\n";
        }
        std::cout.flush();
    }
    return 0;
}

int games(uint32_t seed, int count, int plies, const std::string& fen) {
    std::string why;
    const std::optional<Position> start =
        fen.empty() ? Position::initial() : Position::fromFen(fen, &why);
    if (!start) {
        std::cerr << "error: " << why << "\n";
        return 1;
    }
    // The generator's raw output taken modulo the count: the same sequence on every platform,
    // unlike the standard distributions.
    std::mt19937 random(seed);
    for (int game = 0; game < count; ++game) {
        Position position = *start;
        for (int ply = 0; ply < plies; ++ply) {
            const std::vector<Move> moves = position.legalMoves();
            if (moves.empty()) {
                break;
            }
            position.play(moves[random() % moves.size()]);
            std::cout << position.fen() << "\n";
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "count" && argc == 3) {
        return countLines(std::atoi(argv[2]));
    }
    if (mode == "divide" && argc == 4) {
        return divide(std::atoi(argv[2]), argv[3]);
    }
    if (mode == "legal" && argc == 2) {
        return legalLines();
    }
    if (mode == "games" && (argc == 5 || argc == 6)) {
        return games(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]),
                     std::atoi(argv[4]), argc == 6 ? argv[5] : "");
    }
    return usage();
}
