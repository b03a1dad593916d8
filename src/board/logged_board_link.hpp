// SPDX-License-Identifier: GPL-3.0-or-later
// The line to the board with both directions written to the session log.
//
// Every command is an entry before it is sent. The bytes the board sends are gathered into
// lines as the report reader sees them, ended by LF or ETB, and each line is an entry before
// the byte that ends it is handed on, so the log shows a line before the program acts on it.
// A line that ends in CR LF is shown without them; a bare LF shows as \x0A and ETB as <ETB>.
//
// A line that stops coming half-way (a board that falls silent, ends its lines some other way,
// or sends noise) is shown as far as it came, marked " [unfinished]", once nothing has come for
// kUnfinishedLineMs while the reader waits, or the line is found gone, or a command is sent;
// what comes later starts "[continued] ". A line longer than kLogLineLimit is shown up to there
// at once, and the count of the bytes left out follows when it ends.
#pragma once

#include <cstdint>

#include "board/board_link.hpp"
#include "host/dialogue_log.hpp"

namespace zeph {

// The log's names for the two directions of the board's line.
inline constexpr LogSource kToBoard = "to board";
inline constexpr LogSource kFromBoard = "from board";

// The board's bytes that the log shows by name: ETB as <ETB>.
ByteNames boardByteNames();

// A half line is shown once the board has sent nothing for this long.
inline constexpr int32_t kUnfinishedLineMs = 500;

class LoggedBoardLink final : public BoardLink {
  public:
    LoggedBoardLink(BoardLink& link, DialogueLog& log) : link_(link), log_(log) {}
    ~LoggedBoardLink() override { finish(); }
    LoggedBoardLink(const LoggedBoardLink&) = delete;
    LoggedBoardLink& operator=(const LoggedBoardLink&) = delete;

    Text readByte() override;
    Text readBytes(int64_t count) override;
    void writeLine(const Text& text) override;
    int64_t pendingCount() override { return link_.pendingCount(); }
    bool waitForInput(int32_t milliseconds) override;
    WakeWait waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) override;
    bool hasBufferedInput() const override { return link_.hasBufferedInput(); }
    bool othersReady(const WakeHandles& wake) override { return link_.othersReady(wake); }
    bool isLost() const override { return link_.isLost(); }

    // Shows what has come of an unfinished line; done before the port is closed.
    void finish();

  private:
    // Takes received bytes into the line being gathered, making an entry at each line end.
    void take(const Text& bytes);
    // An entry for what has been gathered, followed by `ending`.
    void showPiece(const Text& ending);
    void endLine(const Text& ending);
    // Shows what has been gathered of the line as unfinished.
    void showUnfinished();
    // Notes once that the line has gone.
    void checkLost();

    BoardLink& link_;
    DialogueLog& log_;
    Text piece_;              // bytes of the line not shown yet
    uint64_t leftOut_ = 0;    // bytes of an overlong line counted but not kept
    bool continued_ = false;  // the line began in an entry already made
    bool overlong_ = false;   // the line's first kLogLineLimit bytes have been shown
    bool lastWasCr_ = false;  // the byte taken before was CR
    bool lostNoted_ = false;
};

}  // namespace zeph
