// SPDX-License-Identifier: GPL-3.0-or-later
// Every message of the dialogue with the board, in one place.
//
// To the board (each followed by CR LF): ENGLISH, a 250 ms pause, OPEN (the board replies with
// its identification ended by ETB), SENDINFO ON (any reply ended by ETB, discarded; from then on
// the board sends search reports by itself), and CLOSE at the end. Nothing else is ever sent:
// the board keeps the game itself.
//
// From the board, while a "go" waits: report lines ended by LF (normally after CR) or by ETB.
// A search report starts with "Sendinfo"; a move report is a line containing "Ready" followed
// by the move line, or a line containing both "-" and ":"; "1-0", "0-1", ".5-.5" or "New "
// anywhere in a line reports the end of a game.
#pragma once

#include <cstdint>

namespace zeph::dialogue {

// Ends the board's replies and may end its report lines.
inline constexpr char ETB = '\x17';
inline constexpr char kLineFeed = '\n';
// Ends every line to the board.
inline constexpr char kLineEnd[] = "\r\n";

inline constexpr char kEnglish[] = "ENGLISH";
inline constexpr char kOpen[] = "OPEN";
inline constexpr char kSendInfoOn[] = "SENDINFO ON";
inline constexpr char kClose[] = "CLOSE";

// Between "ENGLISH" and "OPEN" the board needs time to switch its language.
inline constexpr int32_t kEnglishToOpenPauseMs = 250;

// Marks inside report lines.
inline constexpr char kSearchReportMark[] = "Sendinfo";
inline constexpr char kMoveAnnounced[] = "Ready";
inline constexpr char kWhiteWins[] = "1-0";
inline constexpr char kBlackWins[] = "0-1";
inline constexpr char kDraw[] = ".5-.5";
inline constexpr char kNewGame[] = "New ";

}  // namespace zeph::dialogue
