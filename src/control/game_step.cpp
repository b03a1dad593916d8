// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/game_step.hpp"

#include <algorithm>
#include <string>

namespace zeph {

namespace {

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

const char* colourName(SideToMove side) {
    return side == SideToMove::black ? "Black" : "White";
}

// A FEN's fullmove field: digits alone, at least 1; else 0.
uint32_t fullmoveOf(const Text& field) {
    if (field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != Text::npos) {
        return 0;
    }
    return static_cast<uint32_t>(std::stoul(field));
}

// The side that plays the move at `ply` (0 for the first move after the start).
SideToMove sideAtPly(const GuiPosition& position, size_t ply) {
    SideToMove side = position.startSide;
    if (ply % 2 == 1) {
        side = otherSide(side);
    }
    return side;
}

// The move number of the move at `ply`: the start's number plus Black's moves before it; 0 when
// the start's number is not known.
uint32_t moveNumberAtPly(const GuiPosition& position, size_t ply) {
    if (position.startNumber == 0) {
        return 0;
    }
    const size_t blackMovesBefore =
        position.startSide == SideToMove::black ? (ply + 1) / 2 : ply / 2;
    return position.startNumber + static_cast<uint32_t>(blackMovesBefore);
}

// "White's move 3", or "White's move" when the number is not known.
Text plyName(const GuiPosition& position, size_t ply) {
    // Built by appends: a static optimised build takes a text added to a temporary for an
    // overlapping copy and warns.
    Text name = colourName(sideAtPly(position, ply));
    name += "'s move";
    if (const uint32_t number = moveNumberAtPly(position, ply); number != 0) {
        name += ' ';
        name += std::to_string(number);
    }
    return name;
}

Text joined(const std::vector<Text>& moves) {
    Text text;
    for (const Text& move : moves) {
        if (!text.empty()) {
            text += ' ';
        }
        text += move;
    }
    return text;
}

}  // namespace

std::optional<GuiPosition> readGuiPosition(const Text& commandText) {
    const std::vector<Text> words = wordsOf(commandText);
    if (words.empty() || words[0] != "position") {
        return std::nullopt;
    }
    GuiPosition position;
    size_t next = 2;
    if (words.size() >= 2 && words[1] == "startpos") {
        position.start = "startpos";
        position.startSide = SideToMove::white;
        position.startNumber = 1;
    } else if (words.size() >= 2 && words[1] == "fen") {
        // The FEN's fields run up to "moves": placement, side to move, castling, en passant,
        // halfmove clock, fullmove number.
        const size_t fenEnd = std::find(words.begin() + 2, words.end(), "moves") - words.begin();
        position.start = "fen";
        for (size_t i = 2; i < fenEnd; ++i) {
            position.start += " " + words[i];
        }
        if (fenEnd >= 4 && words[3] == "w") {
            position.startSide = SideToMove::white;
        } else if (fenEnd >= 4 && words[3] == "b") {
            position.startSide = SideToMove::black;
        }
        if (fenEnd >= 8) {
            position.startNumber = fullmoveOf(words[7]);
        }
        next = fenEnd;
    }
    if (next < words.size() && words[next] == "moves") {
        position.moves.assign(words.begin() + static_cast<std::ptrdiff_t>(next) + 1, words.end());
    }
    position.side = sideAtPly(position, position.moves.size());
    return position;
}

void GameStep::startBoardSession() {
    kept_.reset();
    answered_.reset();
    boardColour_.reset();
    goSeen_ = false;
    numberSaid_ = false;
}

void GameStep::setPosition(const GuiPosition& position) {
    position_ = position;
}

bool GameStep::sideKnown() const {
    return position_ && position_->side != SideToMove::unknown;
}

// Between two answers the GUI's moves should grow by exactly the board's answer and one move of
// the other side (or by the answer alone, when the GUI asks for the other side next). The first
// difference is named; a different start is not compared at all (some GUIs send every position
// as a FEN of its own).
Text GameStep::listMessage() const {
    if (!answered_ || answered_->start != position_->start) {
        return "";
    }
    const std::vector<Text>& before = answered_->moves;
    const std::vector<Text>& now = position_->moves;
    const size_t answer = before.size() - 1;
    const size_t common = std::min(before.size(), now.size());
    size_t same = 0;
    while (same < common && before[same] == now[same]) {
        ++same;
    }
    if (same < answer || (same == answer && now.size() == answer)) {
        return "info string The GUI's game went back before " + before[same] + " (" +
               plyName(*position_, same) +
               ") but the board's did not: a take-back or a new game in the GUI only. Take the "
               "same moves back on the board, or start a new game there too";
    }
    if (same == answer) {
        return "info string The GUI has " + now[answer] + " as " + plyName(*position_, answer) +
               ", where the board played " + before[answer] + ". Take " + before[answer] +
               " back on the board and make " + now[answer] + " there, or play " + before[answer] +
               " in the GUI";
    }
    const size_t madeByGui = now.size() - before.size();
    if (madeByGui < 2) {
        return "";
    }
    const std::vector<Text> made(now.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                 now.end());
    std::vector<Text> forTheBoard;
    for (size_t i = 1; i < made.size(); i += 2) {
        forTheBoard.push_back(made[i]);
    }
    return "info string The GUI made " + std::to_string(madeByGui) +
           " moves in a row without asking the board (" + joined(made) +
           "): its opening book, or a move entered for the board. The board has not played " +
           joined(forTheBoard) +
           "; switch the GUI's book off, and make the same moves on the board";
}

// At the first "go" of a board session, moves of the side to move in the GUI's game are moves
// the board has not played since it was greeted.
Text GameStep::firstGoMessage() const {
    const std::vector<Text>& moves = position_->moves;
    if (moves.size() < 2) {
        return "";
    }
    std::vector<Text> own;
    for (size_t i = moves.size() % 2; i + 1 < moves.size(); i += 2) {
        own.push_back(moves[i]);
    }
    return Text("info string The GUI's game already has ") + colourName(position_->side) +
           "'s moves " + joined(own) +
           ", which the board has not played since the program connected to it: most likely the "
           "GUI's opening book played them. Switch the book off and start the game again on both";
}

GoAnswer GameStep::beginGo() {
    GoAnswer answer;
    saidThisGo_ = false;
    const bool firstGo = !goSeen_;
    goSeen_ = true;
    if (!sideKnown()) {
        return answer;
    }
    answer.message = firstGo ? firstGoMessage() : listMessage();
    if (!answer.message.empty()) {
        saidThisGo_ = true;
        // The board's move number would only tell the same story again.
        numberSaid_ = true;
    }
    if (kept_ && kept_->colour == position_->side) {
        const KeptMove kept = *kept_;
        kept_.reset();
        const Text numberMessage = deliver(kept.move, kept.colour, kept.number);
        if (answer.message.empty()) {
            answer.message = numberMessage;
        }
        answer.bestmove = kept.move;
    }
    return answer;
}

Text GameStep::deliver(const Text& move, SideToMove colour, uint32_t number) {
    std::vector<Text> moves = position_->moves;
    moves.push_back(move);
    answered_ = AnsweredGame{position_->start, std::move(moves)};
    const uint32_t guiNumber = moveNumberAtPly(*position_, position_->moves.size());
    if (colour != SideToMove::white || number == 0 || guiNumber == 0 || number == guiNumber ||
        numberSaid_ || saidThisGo_) {
        return "";
    }
    numberSaid_ = true;
    saidThisGo_ = true;
    return "info string The board played its move " + std::to_string(number) + " (" + move +
           "), but the GUI's game is at move " + std::to_string(guiNumber) +
           ": the GUI played moves for the board (its opening book: switch it off), or the game "
           "was set up from a position on both, where the board may count from 1 (then ignore "
           "this)";
}

GoAnswer GameStep::boardMoved(const BoardMove& move) {
    GoAnswer answer;
    if (!move.hasMove) {
        answer.bestmove = kNullMove;
        return answer;
    }
    if (!boardColour_) {
        boardColour_ = move.colour;
    }
    if (!sideKnown() || move.colour == position_->side) {
        answer.bestmove = move.uci.move;
        if (sideKnown()) {
            answer.message = deliver(move.uci.move, move.colour, move.number);
        }
        return answer;
    }
    // A move of the other colour: it cannot answer this "go".
    const Text& played = move.uci.move;
    const Text asked = Text(colourName(position_->side)) + "'s move";
    const Text own = colourName(move.colour);
    answer.bestmove = kNullMove;
    if (move.outcome == MoveWaitOutcome::gameOver) {
        kept_.reset();
        answer.message = "info string The board played " + played + ", a move for " + own +
                         ", and the game has ended on the board, but the GUI asked for " + asked +
                         ": no move; make " + played + " in the GUI yourself";
    } else if (kept_) {
        answer.message = "info string The board played " + played + " for " + own +
                         " in place of the kept " + kept_->move + ", but the GUI asked for " +
                         asked + ": no move now; " + played +
                         " is kept for the GUI's next request for " + own + "'s move";
        kept_ = KeptMove{played, move.colour, move.number};
    } else {
        answer.message = "info string The board played " + played + ", a move for " + own +
                         ", but the GUI asked for " + asked + ": no move now; " + played +
                         " is kept for the GUI's next request for " + own + "'s move";
        kept_ = KeptMove{played, move.colour, move.number};
    }
    return answer;
}

}  // namespace zeph
