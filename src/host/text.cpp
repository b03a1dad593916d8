// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/text.hpp"

#include <cstring>

namespace zeph {

namespace {

int32_t lengthOf(const Text& text) {
    // Texts longer than 2^31-1 bytes do not occur (board lines are bounded); saturate anyway so
    // position arithmetic can never wrap.
    return text.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX
                                                        : static_cast<int32_t>(text.size());
}

}  // namespace

Text trimSpaces(const Text& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) {
        --end;
    }
    if (end == 0) {
        return Text();
    }
    size_t begin = 0;
    // Needs no bounds check: text[end - 1] is neither a space nor a NUL, so the loop stops there
    // at the latest.
    while (text[begin] == ' ') {
        ++begin;
    }
    return text.substr(begin, end - begin);
}

Text leftChars(const Text& text, int32_t count) {
    if (count <= 0) {
        return Text();
    }
    // substr cuts a count beyond the end down to what is there.
    return text.substr(0, static_cast<size_t>(count));
}

Text midChars(const Text& text, int32_t start) {
    return midChars(text, start, -1);
}

Text midChars(const Text& text, int32_t start, int32_t length) {
    // The check against the length keeps the offset inside the text; substr would throw for an
    // offset past the end.
    if (start < 1 || start > lengthOf(text) || length == 0) {
        return Text();
    }
    size_t from = static_cast<size_t>(start) - 1;
    if (length < 0) {
        return text.substr(from);
    }
    return text.substr(from, static_cast<size_t>(length));
}

int32_t findText(const Text& text, const Text& pattern) {
    // std::string finds an empty pattern at offset 0, which would come out as position 1, so it is
    // sorted out first.
    if (pattern.empty() || pattern.size() > text.size()) {
        return 0;
    }
    size_t found = text.find(pattern);
    // The upper bound keeps found + 1 within int32_t.
    if (found == Text::npos || found >= static_cast<size_t>(INT32_MAX)) {
        return 0;
    }
    return static_cast<int32_t>(found) + 1;
}

void overwriteChar(Text& text, int32_t position, int32_t count, const Text& replacement) {
    if (text.empty() || replacement.empty() || count == 0 || position < 1 ||
        position > lengthOf(text)) {
        return;
    }
    size_t from = static_cast<size_t>(position) - 1;
    size_t n = replacement.size();
    // n shrinks to the smallest of the replacement, the count and the room left. For "abcdef",
    // position 5, count -1 and "XYZ", from is 4 and n goes from 3 to 2, giving "abcdXY".
    if (count > 0 && static_cast<size_t>(count) < n) {
        n = static_cast<size_t>(count);
    }
    if (n > text.size() - from) {
        n = text.size() - from;
    }
    // Takes out and puts in the same number of bytes, so the length stays as it was.
    text.replace(from, n, replacement, 0, n);
}

Text toLowerAscii(const Text& text) {
    Text result = text;
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            // Upper and lower case ASCII letters lie 0x20 apart: 'A' is 0x41, 'a' is 0x61.
            c = static_cast<char>(c + 0x20);
        }
    }
    return result;
}

Text toUpperAscii(const Text& text) {
    Text result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 0x20);
        }
    }
    return result;
}

int firstCharCode(const Text& text) {
    // Going through unsigned char makes byte 0xFF give 255 even where char is signed.
    return text.empty() ? 0 : static_cast<unsigned char>(text[0]);
}

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    // Larger than every radix in use, so any other byte ends the number.
    return 99;
}

}  // namespace

int32_t parseIntPrefix(const Text& text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') {
        ++i;
    }
    if (i >= n) {
        return 0;
    }
    // A lone "&" has no byte after it to look at; it falls through to the decimal part and gives
    // 0.
    if (n - i >= 2 && text[i] == '&') {
        // &H hex, &O octal, &B binary; "&" followed by anything else reads octal from there.
        uint32_t radix = 8;
        switch (text[i + 1]) {
            case 'H':
            case 'h':
                radix = 16;
                i += 2;
                break;
            case 'O':
            case 'o':
                i += 2;
                break;
            case 'B':
            case 'b':
                radix = 2;
                i += 2;
                break;
            default:
                // Skips only the ampersand, so the byte after it counts as the first octal digit:
                // "&17" gives 15.
                i += 1;
                break;
        }
        uint32_t value = 0;
        for (; i < n; ++i) {
            int digit = digitValue(text[i]);
            if (digit >= static_cast<int>(radix)) {
                break;
            }
            // Unsigned arithmetic wraps modulo 2^32 instead of overflowing, so "&HFFFFFFFF" ends
            // as -1 after the final cast.
            value = value * radix + static_cast<uint32_t>(digit);
        }
        return static_cast<int32_t>(value);
    }
    // Spaces before this point are already gone; this pass also takes TAB to CR, which are not
    // skipped in front of an "&".
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    if (negative) {
        // Negating while still unsigned is defined for every value: "-2147483648" gives the
        // smallest int32_t, where negating a signed value could overflow.
        value = 0u - value;
    }
    return static_cast<int32_t>(value);
}

}  // namespace zeph
