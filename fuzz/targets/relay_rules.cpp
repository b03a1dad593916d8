// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay_rules.hpp"

namespace zeph::fuzz::rules {

// The move rules step by step as first written: each step looks for its mark with findText, holds
// the found position in 16 bits, and cuts with leftChars and midChars.
UciMove translateMove(const Text& moveText, uint16_t blackToMove) {
    UciMove result;
    Text text = moveText;
    // 1: "++" goes, and marks a mate.
    uint16_t p = static_cast<uint16_t>(findText(text, "++"));
    if (p != 0) {
        text = leftChars(text, p - 1) + midChars(text, p + 2);
        result.mate = true;
    }
    // 2: the first "+" goes.
    p = static_cast<uint16_t>(findText(text, "+"));
    if (p != 0) {
        text = leftChars(text, p - 1) + midChars(text, p + 1);
    }
    // 3: "/ep" goes; only when there is none, "/EP".
    p = static_cast<uint16_t>(findText(text, "/ep"));
    if (p == 0) {
        p = static_cast<uint16_t>(findText(text, "/EP"));
    }
    if (p != 0) {
        text = leftChars(text, p - 1) + midChars(text, p + 3);
    }
    // 4: "/" and the one character after it become that character in lower case.
    p = static_cast<uint16_t>(findText(text, "/"));
    if (p != 0) {
        text = leftChars(text, p - 1) + toLowerAscii(midChars(text, p + 1, 1));
    }
    // 5 and 6: castling replaces the whole text.
    if (findText(text, "O-O-O") != 0) {
        text = blackToMove != 0 ? "e8c8" : "e1c1";
        result.castling = true;
    }
    if (findText(text, "O-O") != 0) {
        text = blackToMove != 0 ? "e8g8" : "e1g1";
        result.castling = true;
    }
    // 7: the two characters in front of the "-", then everything after it.
    p = static_cast<uint16_t>(findText(text, "-"));
    if (p != 0) {
        text = midChars(text, p - 2, 2) + midChars(text, p + 1);
    }
    result.move = text;
    return result;
}

// The first "x" becomes "-" in place; then the text is trimmed.
Text captureMark(Text text) {
    const uint16_t x = static_cast<uint16_t>(findText(text, "x"));
    if (x != 0) {
        overwriteChar(text, x, 1, "-");
    }
    return trimSpaces(text);
}

bool isGameEnd(const Text& lineText) {
    return findText(lineText, "1-0") != 0 || findText(lineText, "0-1") != 0 ||
           findText(lineText, ".5-.5") != 0 || findText(lineText, "New ") != 0;
}

// The last five characters go and the rest is trimmed; the move text follows the first ".", or is
// the whole rest (Black's move) when there is none. Digits before the "." and two more dots after
// it, spaces aside, make it Black's move, whose text follows the dots.
MoveLine moveLineOf(const Text& lineText) {
    const Text shortened =
        trimSpaces(leftChars(lineText, static_cast<int32_t>(lineText.size()) - 5));
    const uint16_t dot = static_cast<uint16_t>(findText(shortened, "."));
    if (dot != 0) {
        const Text number = trimSpaces(leftChars(shortened, dot - 1));
        const Text rest = trimSpaces(midChars(shortened, dot + 1));
        bool digits = !number.empty();
        for (int32_t i = 1; i <= static_cast<int32_t>(number.size()); ++i) {
            digits = digits && findText("0123456789", midChars(number, i, 1)) != 0;
        }
        if (digits && leftChars(rest, 2) == "..") {
            int32_t after = 3;
            while (midChars(rest, after, 1) == ".") {
                ++after;
            }
            return MoveLine{trimSpaces(midChars(rest, after)), 1};
        }
        return MoveLine{rest, 0};
    }
    return MoveLine{shortened, 1};
}

// A UCI move: from-square, to-square and an optional promotion letter, each character looked up
// in its list with findText.
bool isUciMove(const Text& move) {
    const int32_t length = static_cast<int32_t>(move.size());
    auto oneOf = [&move](int32_t position, const Text& allowed) {
        return findText(allowed, midChars(move, position, 1)) != 0;
    };
    return (length == 4 || length == 5) && oneOf(1, "abcdefgh") && oneOf(2, "12345678") &&
           oneOf(3, "abcdefgh") && oneOf(4, "12345678") && (length == 4 || oneOf(5, "qrbn"));
}

// The variation in UCI moves: tokens between spaces, each with its capture mark applied,
// translated with its ply's colour; a token whose translation depends on the colour ends the
// variation when the side is unknown, and so does the first token that is no UCI move.
Text pvInUci(const Text& pv, SideToMove firstSide) {
    Text result;
    int side = firstSide == SideToMove::unknown ? -1 : firstSide == SideToMove::black ? 1 : 0;
    Text rest = pv;
    while (!rest.empty()) {
        const int32_t space = findText(rest, " ");
        const Text token = space == 0 ? rest : leftChars(rest, space - 1);
        rest = space == 0 ? Text() : midChars(rest, space + 1);
        if (token.empty()) {
            continue;
        }
        const Text marked = captureMark(token);
        const Text asWhite = translateMove(marked, 0).move;
        const Text asBlack = translateMove(marked, 1).move;
        if (side < 0 && asWhite != asBlack) {
            break;
        }
        const Text move = side == 1 ? asBlack : asWhite;
        if (!isUciMove(move)) {
            break;
        }
        result += (result.empty() ? "" : " ") + move;
        if (side >= 0) {
            side = 1 - side;
        }
    }
    return result;
}

}  // namespace zeph::fuzz::rules
