// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/board_link.hpp"

#include "board/board_dialogue.hpp"

namespace zeph {

void PortLink::writeLine(const Text& text) {
    // An empty text still goes out, as a bare CR LF.
    port_.writeBytes(text + dialogue::kLineEnd);
}

}  // namespace zeph
