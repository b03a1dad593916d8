// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/game_step.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "relay/move_fit.hpp"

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

Text chessColourName(chess::Colour colour) {
    return colour == chess::Colour::black ? "Black" : "White";
}

// Plies since White's first move of the game, by the position's move number and side to move.
int64_t plyCount(const chess::Position& position) {
    return 2 * (static_cast<int64_t>(position.fullmoveNumber()) - 1) +
           (position.sideToMove() == chess::Colour::black ? 1 : 0);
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
    const size_t afterWord =
        commandText.find("position") + std::char_traits<char>::length("position");
    position.game = chess::readGameSetup(std::string_view(commandText).substr(afterWord));
    return position;
}

void GameStep::startBoardSession() {
    kept_.reset();
    answered_.reset();
    answeredAt_.reset();
    trail_.clear();
    numberOffset_.reset();
    boardColour_.reset();
    goSeen_ = false;
    numberSaid_ = false;
    wentBack_ = false;
}

void GameStep::setPosition(const GuiPosition& position) {
    position_ = position;
}

bool GameStep::sideKnown() const {
    return position_ && position_->side != SideToMove::unknown;
}

const chess::Position* GameStep::current() const {
    if (!position_ || !position_->game.problem.empty() || !position_->game.current) {
        return nullptr;
    }
    return &*position_->game.current;
}

PvView GameStep::pvView(PvNotation notation) const {
    PvView view;
    view.notation = notation;
    view.firstSide = position_ ? position_->side : SideToMove::unknown;
    view.position = current();
    view.otherSidesSearch = boardColour_ && sideKnown() && *boardColour_ != position_->side;
    return view;
}

std::optional<GoAnswer> GameStep::finishedGame() const {
    const chess::Position* now = current();
    if (now == nullptr || !now->legalMoves().empty()) {
        return std::nullopt;
    }
    const Text side = chessColourName(now->sideToMove());
    GoAnswer answer;
    answer.message = now->inCheck()
                         ? "info string The GUI's game is over: " + side +
                               " is checkmated. No move, and the board is not asked"
                         : "info string The GUI's game is over: stalemate, " + side +
                               " to move has no legal move. No move, and the board is not asked";
    answer.bestmove = kNoMove;
    return answer;
}

// Between two answers the GUI's moves should grow by exactly the board's answer and one move of
// the other side (or by the answer alone, when the GUI asks for the other side next). The first
// difference is named. With a different start (some GUIs send every position as a FEN of its
// own) the positions are compared instead.
Text GameStep::listMessage() {
    if (!answered_) {
        return "";
    }
    if (answered_->start != position_->start) {
        return positionMessage();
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
        return wentBackMessage(before[same], plyName(*position_, same));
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

Text GameStep::wentBackMessage(const Text& move, const Text& plyName) {
    wentBack_ = true;
    return "info string The GUI's game went back before " + move + " (" + plyName +
           ") but the board's did not: a take-back or a new game in the GUI only. Take the same "
           "moves back on the board, or start a new game there too";
}

// For GUIs that send every position as a FEN of its own: the GUI's position should be the one
// after the board's last answer, or that and one legal move of the other side.
Text GameStep::positionMessage() {
    const chess::Position* now = current();
    if (now == nullptr || !answeredAt_) {
        return "";
    }
    if (now->samePosition(*answeredAt_)) {
        return "";
    }
    for (const chess::Move& move : answeredAt_->legalMoves()) {
        chess::Position after = *answeredAt_;
        after.play(move);
        if (after.samePosition(*now)) {
            followUp_ = move;
            return "";
        }
    }
    for (size_t i = trail_.size(); i-- > 0;) {
        const chess::Position& before = trail_[i].before;
        if (before.samePosition(*now)) {
            Text name = chessColourName(before.sideToMove());
            name += "'s move ";
            name += std::to_string(before.fullmoveNumber());
            return wentBackMessage(chess::toUci(trail_[i].move), name);
        }
    }
    const int64_t gained = plyCount(*now) - plyCount(*answeredAt_);
    if (gained > 1) {
        return "info string The GUI made " + std::to_string(gained) +
               " moves in a row without asking the board: its opening book, or a move entered "
               "for the board. Switch the GUI's book off, and make the same moves on the board";
    }
    wentBack_ = true;
    return "info string The GUI's position does not follow the board's last move (" +
           answered_->moves.back() +
           "): a take-back, a new game or a changed move in the GUI only. Take the same moves "
           "back on the board, or start a new game there too";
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

bool GameStep::keptMoveAnswers() const {
    return kept_ && sideKnown() && kept_->colour == position_->side;
}

GoAnswer GameStep::takeKeptMove(GoAnswer answer) {
    if (!keptMoveAnswers()) {
        return answer;
    }
    const KeptMove kept = *kept_;
    kept_.reset();
    const GoAnswer given =
        answerFor(kept.move, kept.colour, kept.number, kept.boardText, false, false);
    if (answer.message.empty() || !given.bestmove) {
        answer.message = given.message;
    }
    answer.bestmove = given.bestmove;
    return answer;
}

GoAnswer GameStep::beginGo(bool giveKept) {
    GoAnswer answer;
    saidThisGo_ = false;
    wentBack_ = false;
    held_ = false;
    followUp_.reset();
    const bool firstGo = !goSeen_;
    goSeen_ = true;
    if (position_ && !position_->game.problem.empty() && position_->game.problem != problemSaid_) {
        answer.notice =
            "info string The GUI's position cannot be followed: " + position_->game.problem +
            ". The board's moves go to the GUI unchecked in this game";
    }
    problemSaid_ = position_ ? position_->game.problem : Text();
    if (!sideKnown()) {
        return answer;
    }
    answer.message = firstGo ? firstGoMessage() : listMessage();
    if (!answer.message.empty()) {
        saidThisGo_ = true;
        // The board's move number would only tell the same story again.
        numberSaid_ = true;
    }
    return giveKept ? takeKeptMove(std::move(answer)) : answer;
}

Text GameStep::deliver(const Text& move, SideToMove colour, uint32_t number) {
    std::vector<Text> moves = position_->moves;
    moves.push_back(move);
    answered_ = AnsweredGame{position_->start, std::move(moves)};
    if (const chess::Position* now = current()) {
        if (const std::optional<chess::Move> played = now->legalMoveFromUci(move)) {
            // The GUI's game up to this answer, for the take-backs a FEN alone shows.
            if (!position_->game.moves.empty()) {
                trail_.clear();
                chess::Position walk = *position_->game.start;
                for (const chess::Move& step : position_->game.moves) {
                    trail_.push_back(TrailStep{walk, step});
                    walk.play(step);
                }
            } else if (followUp_ && answeredAt_) {
                trail_.push_back(TrailStep{*answeredAt_, *followUp_});
            } else if (!answeredAt_ || !answeredAt_->samePosition(*now)) {
                trail_.clear();
            }
            trail_.push_back(TrailStep{*now, *played});
            answeredAt_ = *now;
            answeredAt_->play(*played);
        }
    }
    uint32_t guiNumber = moveNumberAtPly(*position_, position_->moves.size());
    if (const chess::Position* now = current()) {
        guiNumber = now->fullmoveNumber();
    }
    if (colour == SideToMove::white && number != 0 && guiNumber != 0) {
        numberOffset_ = static_cast<int64_t>(number) - static_cast<int64_t>(guiNumber);
    }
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

std::optional<GameStep::Parting> GameStep::likelyParting(const Text& boardText,
                                                         const Text& uciMove) const {
    // The GUI's last move of the other side and the position it was made in.
    std::optional<chess::Position> before;
    std::optional<chess::Move> last;
    const chess::GameSetup& game = position_->game;
    if (!game.moves.empty()) {
        before = *game.start;
        for (size_t i = 0; i + 1 < game.moves.size(); ++i) {
            before->play(game.moves[i]);
        }
        last = game.moves.back();
    } else if (followUp_ && answeredAt_) {
        before = *answeredAt_;
        last = *followUp_;
    }
    if (!before) {
        return std::nullopt;
    }
    std::optional<Parting> found;
    for (const chess::Move& move : before->legalMoves()) {
        if (move == *last) {
            continue;
        }
        chess::Position after = *before;
        after.play(move);
        if (fitBoardMove(after, boardText, uciMove).fits()) {
            if (found) {
                return std::nullopt;  // more than one: the board's move does not tell which
            }
            found = Parting{boardStyleName(*before, move), chess::toUci(*last),
                            chessColourName(before->sideToMove()) + "'s move " +
                                std::to_string(before->fullmoveNumber())};
        }
    }
    return found;
}

Text GameStep::misfitMessage(const Text& boardText, const Text& uciMove, const Text& problem,
                             const Text& numbers, bool gameEnded) const {
    const Text named = boardText.empty() ? uciMove : boardText;
    Text message =
        "info string The board's move " + named + " does not fit the GUI's game: " + problem + ". ";
    // When the board is behind the GUI's game, its last move of the other side tells nothing.
    std::optional<Parting> parting;
    if (!numbers.empty()) {
        message += numbers +
                   ": the GUI played moves for the board (its opening book: switch it off), or the "
                   "games parted earlier. ";
    } else {
        parting = likelyParting(boardText, uciMove);
    }
    if (parting) {
        message += "The games most likely parted at " + parting->plyName + ": the GUI has " +
                   parting->inGui + ", on the board it was most likely " + parting->onBoard +
                   ". Take back " + named + " and " + parting->onBoard + " on the board and make " +
                   parting->inGui + " there";
    } else {
        message +=
            "Make the board's game the GUI's: take back the board's move and the moves "
            "that differ, and make the GUI's moves there";
    }
    message += gameEnded ? Text("; the game has ended on the board: no move")
                         : Text("; the GUI gets the board's next move that fits");
    return message;
}

GoAnswer GameStep::answerFor(const Text& move, SideToMove colour, uint32_t number,
                             const Text& boardText, bool gameOver, bool newGame) {
    GoAnswer answer;
    const chess::Position* now = sideKnown() ? current() : nullptr;
    if (now == nullptr) {
        answer.bestmove = move;
        if (sideKnown()) {
            answer.message = deliver(move, colour, number);
        }
        return answer;
    }
    // A board game that is over sends no further move to wait for.
    const bool ended = gameOver && !newGame;
    const MoveFit fit = fitBoardMove(*now, boardText, move);
    if (!fit.fits()) {
        held_ = true;
        // A numbered move of White's while the GUI's game is at another number, and the board has
        // not shown that it counts from elsewhere (a set-up position): told once.
        Text numbers;
        if (colour == SideToMove::white && number != 0 && number != now->fullmoveNumber() &&
            numberOffset_.value_or(0) == 0 && !wentBack_ && !numberSaid_ && !saidThisGo_) {
            numberSaid_ = true;
            saidThisGo_ = true;
            numbers = "It is the board's move " + std::to_string(number) +
                      ", where the GUI's game is at move " + std::to_string(now->fullmoveNumber());
        }
        answer.message = misfitMessage(boardText, move, fit.problem, numbers, ended);
    } else if ((wentBack_ || (held_ && numberOffset_)) && colour == SideToMove::white &&
               number != 0 &&
               static_cast<int64_t>(number) !=
                   static_cast<int64_t>(now->fullmoveNumber()) + numberOffset_.value_or(0)) {
        // The move fits, but by its number it belongs to another point of the board's game:
        // an old game's after a take-back in the GUI, or one past a held move when the board's
        // game went on instead of being put right. Once the board has shown how it counts, its
        // number tells.
        answer.message = "info string The board played its move " + std::to_string(number) + " (" +
                         move + "), a move of its own game, which " +
                         (wentBack_ ? Text("did not go back with the GUI's (at move ")
                                    : Text("went on past the move held before (the GUI's game "
                                           "is at move ")) +
                         std::to_string(now->fullmoveNumber()) + "): no move yet. " +
                         (wentBack_ ? Text("Take the same moves back on the board, or start a "
                                           "new game there too")
                                    : Text("Take its moves back to the GUI's position on the "
                                           "board, and make the GUI's moves there"));
        held_ = true;
        answer.message += ended ? Text("; the game has ended on the board: no move")
                                : Text("; the GUI gets the board's next move that fits");
    } else {
        answer.bestmove = move;
        answer.message = deliver(move, colour, number);
        return answer;
    }
    if (ended) {
        answer.bestmove = kNullMove;
    }
    return answer;
}

GoAnswer GameStep::boardMoved(const BoardMove& move) {
    GoAnswer answer;
    if (move.newGame && move.outcome == MoveWaitOutcome::gameOver && (wentBack_ || held_)) {
        // The player has started a new game on the board, as asked: a new board session is to
        // answer this "go".
        if (!move.hasMove) {
            return answer;
        }
    }
    if (!move.hasMove) {
        answer.bestmove = kNullMove;
        return answer;
    }
    if (move.colour != SideToMove::unknown) {
        boardColour_ = move.colour;
    }
    if (!sideKnown() || move.colour == position_->side) {
        // A newer move of the side to move takes the place of one of its colour kept before.
        if (kept_ && kept_->colour == move.colour) {
            kept_.reset();
        }
        return answerFor(move.uci.move, move.colour, move.number, move.boardText,
                         move.outcome == MoveWaitOutcome::gameOver, move.newGame);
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
        kept_ = KeptMove{played, move.colour, move.number, move.boardText};
    } else {
        answer.message = "info string The board played " + played + ", a move for " + own +
                         ", but the GUI asked for " + asked + ": no move now; " + played +
                         " is kept for the GUI's next request for " + own + "'s move";
        kept_ = KeptMove{played, move.colour, move.number, move.boardText};
    }
    return answer;
}

}  // namespace zeph
