// SPDX-License-Identifier: GPL-3.0-or-later
// Byte texts and the text operations every other module is written against.
//
// A text is a byte string with an explicit length: any byte 0x00..0xFF may occur (NUL included)
// and one byte is one character. Positions count from 1; position 0 means "not found". Positions
// and counts are signed 32-bit values and are never clamped: an out-of-range argument yields the
// empty text, 0 or an unchanged text as documented on each operation, never an error.
#pragma once

#include <cstdint>
#include <string>

namespace zeph {

using Text = std::string;

// Removes leading spaces (0x20) and trailing spaces and NUL bytes in any mix. A text made only
// of spaces and NULs becomes empty; TAB, CR, LF and a NUL at the front stay.
Text trimSpaces(const Text& text);

// The first `count` bytes; count <= 0 gives the empty text, count >= length the whole text.
Text leftChars(const Text& text, int32_t count);

// The bytes from `start` to the end; start < 1 or start > length gives the empty text.
Text midChars(const Text& text, int32_t start);

// `length` bytes from `start`, stopping at the end of the text. start < 1, start > length or
// length == 0 give the empty text; a negative length means "to the end".
Text midChars(const Text& text, int32_t start, int32_t length);

// Position of the leftmost occurrence of `pattern`, searching from position 1; 0 when absent,
// when the pattern is empty, or when it is longer than the text. Exact, case-sensitive.
int32_t findText(const Text& text, const Text& pattern);

// Replaces bytes of `text` from `position` on with the first bytes of `replacement`: at most
// `count` of them (a negative count means all of the replacement), never past the end of the
// text. Does nothing for an empty text or replacement, a position outside 1..length, or a count
// of 0. The length of `text` never changes.
void overwriteChar(Text& text, int32_t position, int32_t count, const Text& replacement);

// ASCII-only case conversion; bytes outside A-Z (resp. a-z), 0x80..0xFF included, are kept.
Text toLowerAscii(const Text& text);
Text toUpperAscii(const Text& text);

// The unsigned value (0..255) of the first byte; 0 for the empty text.
int firstCharCode(const Text& text);

// The integer written at the start of the text. Leading spaces are skipped. "&H", "&O", "&B"
// (either case) select radix 16, 8, 2; "&" followed by anything else reads octal digits right
// after the ampersand. Otherwise decimal: whitespace 0x09..0x0D and spaces skipped, an optional
// sign, digits read as an unsigned 32-bit value (negated for "-"). No digits give 0; nothing
// overflows or fails.
int32_t parseIntPrefix(const Text& text);

}  // namespace zeph
