// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_record.hpp"

#include <sstream>

#include "chess_position.hpp"
#include "file_text.hpp"

namespace boardsim {

namespace {

// Turns game text into a list of moves by replaying each entry on a ChessPosition from the initial
// position. loadGameFile reads the bytes and hands them to parseGame with the path as label;
// parseGame cuts the comment, trims the rest and tests for a result before it tries a move. The
// first failure ends the parse, and the caller's record is written only after the last check, so a
// failed parse leaves it as it was.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

bool parseGame(const std::string& text, const std::string& name, GameRecord* game,
               std::string* error) {
    GameRecord record;
    ChessPosition position;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    int resultLine = 0;
    int mateLine = 0;
    // Captures by reference, so the message names the line being read at the time of the call.
    const auto fail = [&](const std::string& what) {
        *error = name + ":" + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        // Without a "#", find gives npos and substr keeps the whole line. "e2-e4 # centre\r"
        // becomes "e2-e4".
        const std::string entry = trimmed(line.substr(0, line.find('#')));
        if (entry.empty()) {
            continue;
        }
        if (entry.find_first_of(" \t") != std::string::npos) {
            return fail("one move per line, found \"" + entry + "\"");
        }
        // Tested before the result itself, so a second result is refused too.
        if (resultLine != 0) {
            return fail("nothing may follow the result on line " + std::to_string(resultLine));
        }
        if (entry == "1-0" || entry == "0-1" || entry == "1/2-1/2") {
            record.result = entry;
            resultLine = lineNumber;
            continue;
        }
        // Comes after the result branch: a result may follow the mate, a move may not.
        if (mateLine != 0) {
            return fail("the game is over after the mate on line " + std::to_string(mateLine));
        }
        GameMove move;
        move.text = entry;
        move.white = position.whiteToMove();
        // Integer division pairs the moves: 0 or 1 stored gives number 1, 2 or 3 gives 2.
        move.number = static_cast<int>(record.moves.size() / 2) + 1;
        move.fileLine = lineNumber;
        std::string why;
        if (!position.play(entry, &why)) {
            return fail(std::string(move.white ? "White's" : "Black's") + " move " +
                        std::to_string(move.number) + " " + entry + ": " + why);
        }
        if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "++") == 0) {
            mateLine = lineNumber;
            record.endsInMate = true;
        }
        record.moves.push_back(move);
    }
    // The side that mated moved last and must be the winner, so a draw is refused here as well.
    if (record.endsInMate && !record.result.empty() &&
        record.result != (record.moves.back().white ? "1-0" : "0-1")) {
        lineNumber = resultLine;
        return fail("the result " + record.result + " does not fit the mate on line " +
                    std::to_string(mateLine));
    }
    if (record.moves.empty()) {
        *error = name + ": no moves in the game";
        return false;
    }
    *game = std::move(record);
    return true;
}

bool loadGameFile(const std::string& path, GameRecord* game, std::string* error) {
    const std::optional<std::string> text = readFileText(path);
    if (!text) {
        *error = path + ": cannot read the game file";
        return false;
    }
    return parseGame(*text, path, game, error);
}

}  // namespace boardsim
