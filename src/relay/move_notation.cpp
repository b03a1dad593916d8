// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/move_notation.hpp"

#include <optional>
#include <utility>

namespace zeph {

namespace {

// Removes the first occurrence of `mark`; false when there is none.
bool eraseFirst(Text& text, std::string_view mark) {
    const size_t at = text.find(mark);
    if (at == Text::npos) {
        return false;
    }
    text.erase(at, mark.size());
    return true;
}

std::optional<char> byteAt(const Text& text, size_t index) {
    if (index >= text.size()) {
        return std::nullopt;
    }
    return text[index];
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace

UciMove translateBoardMove(std::string_view moveText, uint16_t blackToMove) {
    UciMove result;
    Text text(moveText);
    result.mate = eraseFirst(text, "++");
    eraseFirst(text, "+");
    if (!eraseFirst(text, "/ep")) {
        eraseFirst(text, "/EP");
    }
    // A promotion: "/" and the piece letter; whatever follows the letter is dropped.
    if (const size_t slash = text.find('/'); slash != Text::npos) {
        const std::optional<char> letter = byteAt(text, slash + 1);
        text.resize(slash);
        if (letter) {
            text += lowerAscii(*letter);
        }
    }
    // Castling replaces the whole text; neither result holds another mark.
    if (text.find("O-O-O") != Text::npos) {
        text = blackToMove != 0 ? "e8c8" : "e1c1";
        result.castling = true;
    } else if (text.find("O-O") != Text::npos) {
        text = blackToMove != 0 ? "e8g8" : "e1g1";
        result.castling = true;
    }
    // The two characters before the "-" are the from-square: whatever stands in front of them (a
    // piece letter) goes, and so does everything in front of a "-" with fewer than two before it.
    if (const size_t dash = text.find('-'); dash != Text::npos) {
        text.erase(dash, 1);
        text.erase(0, dash < 2 ? dash : dash - 2);
    }
    result.move = std::move(text);
    return result;
}

}  // namespace zeph
