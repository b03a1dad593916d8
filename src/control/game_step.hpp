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
// With the side to move unknown, nothing is held back and nothing is said.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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
};

// Reads a "position" command (the first word of `commandText`); none for any other command.
// The side to move is White after "startpos", the second field of the FEN after "fen", flipped
// by every move after "moves"; unknown when the command does not say.
std::optional<GuiPosition> readGuiPosition(const Text& commandText);

// What to write for a "go": an "info string" line first (empty: none), then the "bestmove" line
// when the move is known (none: wait for the board).
struct GoAnswer {
    Text message;
    std::optional<Text> bestmove;
};

class GameStep {
  public:
    // A new board session: the board has just been greeted. A kept move is dropped, and the
    // messages said once per session may be said again.
    void startBoardSession();

    // The GUI's last "position".
    void setPosition(const GuiPosition& position);

    // At a "go", before anything is read from the board: a message when the GUI's moves since
    // the last answer do not follow the board's game, and the kept move when it is of the side
    // to move (then nothing is read from the board for this "go").
    GoAnswer beginGo();

    // The board's move for this "go": its "bestmove" (the null move when the move is of the
    // other colour, which is kept, or when there is none) and any message.
    GoAnswer boardMoved(const BoardMove& move);

    // The colour of the board's moves in this board session: that of its first move; none
    // before it.
    std::optional<SideToMove> boardColour() const { return boardColour_; }

  private:
    struct KeptMove {
        Text move;
        SideToMove colour = SideToMove::unknown;
        uint32_t number = 0;
    };
    // The GUI's moves when the board last answered, followed by that answer.
    struct AnsweredGame {
        Text start;
        std::vector<Text> moves;
    };

    bool sideKnown() const;
    Text listMessage() const;
    Text firstGoMessage() const;
    // Records `move` as this go's answer; returns the move number message when it is due.
    Text deliver(const Text& move, SideToMove colour, uint32_t number);

    std::optional<GuiPosition> position_;
    std::optional<KeptMove> kept_;
    std::optional<AnsweredGame> answered_;
    std::optional<SideToMove> boardColour_;
    bool goSeen_ = false;      // a "go" came in this board session
    bool numberSaid_ = false;  // the move number message (or one naming its causes) was written
    bool saidThisGo_ = false;  // a message about the GUI's moves was written for this "go"
};

}  // namespace zeph
