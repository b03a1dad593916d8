#include "relay/move_notation.hpp"

namespace zeph {

namespace {

// Removes `width` characters at found position `p` (1-based) from `text`.
Text cutAt(const Text& text, uint16_t p, int32_t width) {
    return leftChars(text, p - 1) + midChars(text, p + width);
}

}  // namespace

UciMove translateBoardMove(const Text& moveText, uint16_t blackToMove) {
    UciMove result;
    Text text = moveText;
    // Found positions are 16-bit: move texts come from report lines of at most 65,535 bytes.
    uint16_t p = static_cast<uint16_t>(findText(text, "++"));
    if (p != 0) {
        text = cutAt(text, p, 2);
        result.mate = true;
    }
    p = static_cast<uint16_t>(findText(text, "+"));
    if (p != 0) {
        text = cutAt(text, p, 1);
    }
    p = static_cast<uint16_t>(findText(text, "/ep"));
    if (p == 0) {
        p = static_cast<uint16_t>(findText(text, "/EP"));
    }
    if (p != 0) {
        text = cutAt(text, p, 3);
    }
    // A promotion: "/" and the piece letter; whatever follows the letter is dropped.
    p = static_cast<uint16_t>(findText(text, "/"));
    if (p != 0) {
        text = leftChars(text, p - 1) + toLowerAscii(midChars(text, p + 1, 1));
    }
    if (findText(text, "O-O-O") != 0) {
        text = blackToMove != 0 ? "e8c8" : "e1c1";
        result.castling = true;
    }
    if (findText(text, "O-O") != 0) {
        text = blackToMove != 0 ? "e8g8" : "e1g1";
        result.castling = true;
    }
    // The two characters before the "-" are the from-square; a piece letter in front goes.
    p = static_cast<uint16_t>(findText(text, "-"));
    if (p != 0) {
        text = midChars(text, p - 2, 2) + midChars(text, p + 1);
    }
    result.move = text;
    return result;
}

}  // namespace zeph
