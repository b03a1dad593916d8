// SPDX-License-Identifier: GPL-3.0-or-later
// A game file: the whole game, both sides, one move per line in the board's notation (see
// chess_position.hpp), from the initial position with White to move. Blank lines are skipped
// and "#" starts a comment that runs to the end of the line. An optional last entry gives the
// result, "1-0", "0-1" or "1/2-1/2"; the board then reports the end of the game.
#pragma once

#include <string>
#include <vector>

namespace boardsim {

struct GameMove {
    std::string text;  // as written in the file, in the board's notation
    bool white = true;
    int number = 1;  // the full-move number
    int fileLine = 0;
};

struct GameRecord {
    std::vector<GameMove> moves;
    std::string result;  // empty, "1-0", "0-1" or "1/2-1/2"
    bool endsInMate = false;
};

// Reads and checks the game text; `name` labels error messages ("name:line: what is wrong").
bool parseGame(const std::string& text, const std::string& name, GameRecord* game,
               std::string* error);

bool loadGameFile(const std::string& path, GameRecord* game, std::string* error);

}  // namespace boardsim
