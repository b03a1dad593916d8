// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's rules as they are stated: step by step, with the text primitives, 1-based positions
// and found positions held in 16 bits. The fuzz targets hold the program's own code to them. They
// are the measure only for texts within the report reader's bound: longer texts would wrap the
// 16-bit positions, and the reader never hands such a text on.
#pragma once

#include <cstdint>

#include "host/text.hpp"
#include "relay/move_notation.hpp"
#include "relay/pv_notation.hpp"
#include "relay/report_reader.hpp"

namespace zeph::fuzz::rules {

// The seven notation steps, in order.
UciMove translateMove(const Text& moveText, uint16_t blackToMove);

// The first "x" becomes "-" in place; then the text is trimmed.
Text captureMark(Text text);

// "1-0", "0-1", ".5-.5" or "New " anywhere.
bool isGameEnd(const Text& lineText);

// The move text and colour of a move line.
MoveLine moveLineOf(const Text& lineText);

// From-square, to-square and an optional promotion letter.
bool isUciMove(const Text& move);

// The variation in UCI moves, as the relay writes it by default.
Text pvInUci(const Text& pv, SideToMove firstSide);

}  // namespace zeph::fuzz::rules
