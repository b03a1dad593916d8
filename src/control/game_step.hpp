// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the board's moves in step with the GUI's game.
//
// The board keeps its own game and never hears of the GUI's moves, so the two games can part
// ways: the GUI asks for a move of the side the board does not play (analysis panes, "auto
// respond" modes), takes moves back, starts a new game on its own, or plays moves for the board
// from its opening book. What is known here is the GUI's last "position" (its side to move and
// the moves after its start) and each move of the board (its colour from the "." of White's move
// line, and White's move number). From them:
// - a board move answers only a "go" whose side to move is the move's colour; a move of the
//   other colour is kept and answers the next "go" of its colour at once;
// - when the GUI's game and the board's have parted, one "info string" line says so, naming the
//   moves, at most one per "go". Normal play writes none.
// The chess model keeps the GUI's game as a position as well, so that:
// - a board move becomes a "bestmove" only when it fits that position (legal, its marks true);
//   one that does not is held with a line saying what to do on the board, and the "go" waits
//   for the board's next move;
// - a "go" in a position without a legal move is answered without the board;
// - GUIs that send a FEN of their own for every position have their take-backs seen too.
// With the side to move unknown, nothing is held back and nothing is said; with a "position"
// the model cannot read, that is said once and the board's moves go unchecked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chess/position.hpp"
#include "host/text.hpp"
#include "relay/pv_notation.hpp"
#include "relay/report_reader.hpp"

namespace zeph {

// What a "position" command says about the GUI's game.
struct GuiPosition {
    Text start;  // "startpos", the FEN's fields joined by single spaces, or empty
    SideToMove startSide = SideToMove::unknown;
    uint32_t startNumber = 0;  // the move number at the start: 1 for startpos, the FEN's
                               // fullmove field; 0 when not known
    std::vector<Text> moves;   // the words after "moves"
    SideToMove side = SideToMove::unknown;  // the side to move after the moves
    // The same command read by the chess model: the start, the moves and the position they
    // lead to, or what is wrong with them.
    chess::GameSetup game;
};

// Reads a "position" command (the first word of `commandText`); none for any other command.
// The side to move is White after "startpos", the second field of the FEN after "fen", flipped
// by every move after "moves"; unknown when the command does not say.
std::optional<GuiPosition> readGuiPosition(const Text& commandText);

// What to write for a "go": "info string" lines first (empty: none), then the "bestmove" line
// when the move is known (none: wait for the board).
struct GoAnswer {
    Text notice;   // what is wrong with the GUI's "position", once per game
    Text message;  // how the GUI's game and the board's differ
    std::optional<Text> bestmove;
};

// The "bestmove" of a "go" in a position without a legal move: clients take it as no move at
// all, where the null move "0000" is read by some as a move that passes the turn.
inline constexpr char kNoMove[] = "(none)";

class GameStep {
  public:
    // A new board session: the board has just been greeted. A kept move is dropped, and the
    // messages said once per session may be said again.
    void startBoardSession();

    // The GUI's last "position".
    void setPosition(const GuiPosition& position);

    // At a "go", before anything is read from the board: a message when the GUI's moves since
    // the last answer do not follow the board's game, and, with `giveKept`, the kept move when
    // it is of the side to move (then nothing is read from the board for this "go").
    GoAnswer beginGo(bool giveKept = true);

    // Whether a kept move is of the side to move, so that it would answer this "go".
    bool keptMoveAnswers() const;

    // After beginGo(false) and a read of what the board sent since: `answer` with the kept move
    // when it still answers this "go" (a newer board move of that side has replaced it).
    GoAnswer takeKeptMove(GoAnswer answer);

    // The board's move for this "go": its "bestmove" (the null move when the move is of the
    // other colour, which is kept, or when there is none) and any message. No "bestmove" when
    // the move does not fit the GUI's game, or belongs to the board's game from before the
    // GUI's went back: the message says what to do on the board, and the "go" waits for the
    // board's next move. No "bestmove" either when the board reported a new game during such a
    // "go": a new board session is to answer it.
    GoAnswer boardMoved(const BoardMove& move);

    // At a "go", before a board session is opened: the answer when the GUI's position has no
    // legal move (checkmate or stalemate), which the board is not asked about.
    std::optional<GoAnswer> finishedGame() const;

    // The colour of the board's moves in this board session; none before its first move.
    std::optional<SideToMove> boardColour() const { return boardColour_; }

    // How the board's search reports during this "go" are to be written.
    PvView pvView(PvNotation notation) const;

  private:
    struct KeptMove {
        Text move;
        SideToMove colour = SideToMove::unknown;
        uint32_t number = 0;
        Text boardText;
    };
    // A position of the GUI's game and the move played from it.
    struct TrailStep {
        chess::Position before;
        chess::Move move;
    };
    // The GUI's moves when the board last answered, followed by that answer.
    struct AnsweredGame {
        Text start;
        std::vector<Text> moves;
    };

    bool sideKnown() const;
    // The GUI's position as the chess model read it; null when the "position" could not be
    // read (then the board's moves go unchecked, as without the model).
    const chess::Position* current() const;
    Text listMessage();
    Text positionMessage();
    Text firstGoMessage() const;
    Text wentBackMessage(const Text& move, const Text& plyName);
    // Records `move` as this go's answer; returns the move number message when it is due.
    Text deliver(const Text& move, SideToMove colour, uint32_t number);
    // The GUI's answer to a board move of the side to move: delivered when it fits, else held.
    GoAnswer answerFor(const Text& move, SideToMove colour, uint32_t number, const Text& boardText,
                       bool gameOver, bool newGame);
    // `numbers` names the board's move number and the GUI's when they differ, as after the GUI's
    // book played for the board; empty otherwise.
    Text misfitMessage(const Text& boardText, const Text& uciMove, const Text& problem,
                       const Text& numbers, bool gameEnded) const;
    // Where the GUI's game and the board's most likely parted: the one legal alternative to the
    // GUI's last move of the other side after which the board's move fits.
    struct Parting {
        Text onBoard;  // that alternative, written as the board writes moves
        Text inGui;    // the GUI's move it replaces
        Text plyName;  // "White's move 2"
    };
    std::optional<Parting> likelyParting(const Text& boardText, const Text& uciMove) const;

    std::optional<GuiPosition> position_;
    // The chess model's side of the board session: the position after the board's last
    // answer, the GUI's game up to it, and the offset of the board's move numbers to the GUI's.
    std::optional<chess::Position> answeredAt_;
    std::vector<TrailStep> trail_;
    std::optional<int64_t> numberOffset_;
    // At this "go": the one move of the other side between the board's last answer and the
    // GUI's position, when the GUI sent its position as a FEN of its own.
    std::optional<chess::Move> followUp_;
    bool wentBack_ = false;  // at this "go" the GUI's game went back while the board's did not
    bool held_ = false;      // a board move was held during this "go"
    Text problemSaid_;       // the last fault of the GUI's "position" that was written
    std::optional<SideToMove> boardColour_;
    std::optional<KeptMove> kept_;
    std::optional<AnsweredGame> answered_;
    bool goSeen_ = false;      // a "go" came in this board session
    bool numberSaid_ = false;  // the move number message (or one naming its causes) was written
    bool saidThisGo_ = false;  // a message about the GUI's moves was written for this "go"
};

}  // namespace zeph
