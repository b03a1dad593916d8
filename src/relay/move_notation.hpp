// SPDX-License-Identifier: GPL-3.0-or-later
// The board's move notation to UCI coordinate notation.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/text.hpp"

namespace zeph {

struct UciMove {
    Text move;              // whatever the translation yields; it is not checked
    bool mate = false;      // the move carried the mate mark "++"
    bool castling = false;  // castling: the squares were chosen by the side to move
};

// Applies, in order: "++" removed (mate), the first "+" removed, "/ep" (else "/EP") removed,
// "/X" becomes the lower-cased promotion letter, "O-O-O" -> e1c1/e8c8, "O-O" -> e1g1/e8g8,
// then the two characters before the first "-" joined with everything after it (only what follows
// the "-" when fewer than two characters stand before it). `blackToMove` nonzero picks Black's
// castling squares. Each step acts on the first occurrence of its mark, in a text of any length.
UciMove translateBoardMove(std::string_view moveText, uint16_t blackToMove);

}  // namespace zeph
