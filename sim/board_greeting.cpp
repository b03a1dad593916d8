// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_greeting.hpp"

#include "board/board_dialogue.hpp"

namespace boardsim {

std::string defaultOpenReply() {
    return std::string("\r\nboardsim simulated board ") + ZEPH_VERSION + "\r\n>" +
           zeph::dialogue::ETB;
}

std::string sendInfoReply() {
    return std::string("\r\nOK\r\n>") + zeph::dialogue::ETB;
}

std::string lineText(const std::string& lineBytes) {
    std::string text = lineBytes;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        // A CR goes only when an LF stood behind it: "OPEN\r\n" and "OPEN\n" both give "OPEN",
        // while a text ending in a bare CR keeps it. At most one line end is removed.
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    return text;
}

}  // namespace boardsim
