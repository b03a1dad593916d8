// SPDX-License-Identifier: GPL-3.0-or-later
// Text operations at their edges: every caller computes positions and counts by subtraction and
// relies on out-of-range arguments giving the empty text, 0 or an unchanged text.
#include "host/text.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace zeph {
namespace {

using namespace std::string_literals;
using testing::PrintToString;

// The two ends differ: in front just spaces go, at the back spaces and NULs in any mixture. "\0 a
// \0" therefore keeps its first NUL and the space after it and becomes "\0 a". Tabs, CR, LF and
// the byte 0xA0 are not trimmed and stop the trimming, as in " \r ab", which gives "\r ab".
TEST(TrimSpaces, RemovesLeadingSpacesAndTrailingSpacesAndNuls) {
    struct Case {
        Text input;
        Text expected;
    };
    // Texts holding a NUL need the s suffix; a plain literal would be cut at its first NUL.
    const std::vector<Case> cases = {
        {"  ab  ", "ab"},
        {"ab", "ab"},
        {" a", "a"},
        {"a ", "a"},
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
        {"ab\t", "ab\t"},
        {"\tab", "\tab"},
        {"ab\r\n", "ab\r\n"},
        {" \r ab", "\r ab"},
        {"\0a"s, "\0a"s},
        {"  \0a"s, "\0a"s},
        {"\0 a \0"s, "\0 a"s},
        {"ab \0 "s, "ab"},
        {"ab\0 \0"s, "ab"},
        {"a\0b\0"s, "a\0b"s},
        {"\0\0\0"s, ""},
        {" \0 "s, ""},
        {"\0"s, ""},
        {"ab \x01", "ab \x01"},
        {"\xff \0"s, "\xff"},
        {" \xA0", "\xA0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimSpaces(c.input), c.expected) << "input " << PrintToString(c.input);
    }
}

// A count past the end gives the whole text and a count of 0 or less the empty one, so a caller
// can subtract without checking first: 1 - 2 is -1 and gives "".
TEST(LeftChars, TakesTheFirstBytesAndClampsOnlyAtTheEnd) {
    struct Case {
        Text input;
        int32_t count;
        Text expected;
    };
    const std::vector<Case> cases = {
        {"abc", 1, "a"},      {"abc", 2, "ab"},   {"abc", 3, "abc"},
        {"abc", 4, "abc"},    {"abc", 10, "abc"}, {"abc", INT32_MAX, "abc"},
        {"abc", 0, ""},       {"abc", -1, ""},    {"abc", INT32_MIN, ""},
        {"a", 1 - 2, ""},  // all but the last two characters of a one-character text
        {"", -2, ""},         {"", 0, ""},        {"", 3, ""},
        {"a\0b"s, 2, "a\0"s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leftChars(c.input, c.count), c.expected)
            << "leftChars(" << PrintToString(c.input) << ", " << c.count << ")";
    }
}

// Positions count from 1. A start below 1 gives the empty text instead of being moved up with part
// of the length used: start -1 and length 5 would cover positions -1 to 3 and give "abc" that way,
// but the result is "". The start is judged before the length, so starts 0 and 7 with length -1
// are empty too, though a negative length otherwise reads to the end.
TEST(MidChars, ThreeArgumentFormNeverMovesAStartBelowOne) {
    struct Case {
        Text input;
        int32_t start;
        int32_t length;
        Text expected;
    };
    // Start 2 with length INT32_MAX would overflow a 32-bit sum of the two; the expected result is
    // the five bytes that remain.
    const std::vector<Case> cases = {
        {"abcdef", 1, 2, "ab"},
        {"abcdef", 3, 1, "c"},
        {"abcdef", 2, 3, "bcd"},
        {"abcdef", 5, 6, "ef"},
        {"abcdef", 6, 1, "f"},
        {"abcdef", 6, 2, "f"},
        {"abcdef", 1, 6, "abcdef"},
        {"abcdef", 1, 7, "abcdef"},
        {"abcdef", 2, INT32_MAX, "bcdef"},
        {"abcdef", 7, 1, ""},
        {"abcdef", 7, -1, ""},
        {"abcdef", INT32_MAX, 1, ""},
        {"abcdef", 0, 2, ""},
        {"abcdef", -1, 2, ""},
        {"abcdef", -1, 5, ""},
        {"abcdef", INT32_MIN, 2, ""},
        {"abcdef", 0, -1, ""},
        {"abcdef", 3, 0, ""},
        {"abcdef", 1, 0, ""},
        // A negative length reads to the end, like the two-argument form.
        {"abcdef", 2, -1, "bcdef"},
        {"abcdef", 2, -5, "bcdef"},
        {"abcdef", 6, INT32_MIN, "f"},
        {"", 1, 1, ""},
        {"", 0, 1, ""},
        {"", 1, -1, ""},
        {"a\0c"s, 2, 1, "\0"s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(midChars(c.input, c.start, c.length), c.expected)
            << "midChars(" << PrintToString(c.input) << ", " << c.start << ", " << c.length << ")";
    }
}

// The same rule for the start holds here: 6 reads the last byte, while 7 and beyond, or 0 and
// below, read nothing.
TEST(MidChars, TwoArgumentFormReadsToTheEnd) {
    struct Case {
        Text input;
        int32_t start;
        Text expected;
    };
    const std::vector<Case> cases = {
        {"abcdef", 1, "abcdef"},
        {"abcdef", 3, "cdef"},
        {"abcdef", 6, "f"},
        {"abcdef", 7, ""},
        {"abcdef", 0, ""},
        {"abcdef", -3, ""},
        {"abcdef", INT32_MIN, ""},
        {"abcdef", INT32_MAX, ""},
        {"", 1, ""},
        {"", 0, ""},
        {"a\0c\0"s, 2, "\0c\0"s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(midChars(c.input, c.start), c.expected)
            << "midChars(" << PrintToString(c.input) << ", " << c.start << ")";
    }
}

// 0 means not found, which no position can be, since the first byte is 1. An empty pattern also
// gives 0, even in an empty text, where std::string::find would report a match at the beginning.
// "aab" with "ab" gives 2: after the partial match at 1 fails, the search has to resume at the
// next byte.
TEST(FindText, ReturnsTheLeftmostPositionCountedFromOne) {
    struct Case {
        Text text;
        Text pattern;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"e2-e4", "-", 3},     {"abcabc", "bc", 2}, {"abc", "abc", 1},
        {"abc", "a", 1},       {"abc", "c", 3},     {"aab", "ab", 2},
        {"aaa", "aa", 1},      {"abab", "bab", 2},  {"Qd1-h5+++", "++", 7},
        {"abc", "", 0},        {"", "a", 0},        {"", "", 0},
        {"ab", "abc", 0},      {"abc", "bcd", 0},   {"abcd", "cx", 0},
        {"Ready", "ready", 0}, {"O-O", "o-o", 0},   {"\xE4x", "\xC4x", 0},
        {"a\0b"s, "\0b"s, 2},  {"a\0b"s, "b", 3},   {"\x17\xff\x17", "\xff", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findText(c.text, c.pattern), c.expected)
            << "findText(" << PrintToString(c.text) << ", " << PrintToString(c.pattern) << ")";
    }
}

// The number of bytes replaced is the smallest of the count, the replacement's length and what
// remains from the position. For "e2xe4" at 4 with count 5 and "xyz" these are 5, 3 and 2, so "xy"
// is written and the result is "e2xxy". A position outside the text, a count of 0 or an empty
// replacement leaves it unchanged.
TEST(OverwriteChar, ReplacesInPlaceWithoutChangingTheLength) {
    struct Case {
        Text text;
        int32_t position;
        int32_t count;
        Text replacement;
        Text expected;
    };
    const std::vector<Case> cases = {
        {"e2xe4", 3, 1, "-", "e2-e4"},
        {"e2xe4", 1, 1, "-", "-2xe4"},
        {"e2xe4", 5, 1, "-", "e2xe-"},
        {"e2xe4", 6, 1, "-", "e2xe4"},
        {"e2xe4", 0, 1, "-", "e2xe4"},
        {"e2xe4", -1, 1, "-", "e2xe4"},
        {"e2xe4", INT32_MIN, 1, "-", "e2xe4"},
        {"e2xe4", 3, 0, "-", "e2xe4"},
        {"e2xe4", 3, 1, "", "e2xe4"},
        {"", 1, 1, "-", ""},
        // The count is capped by the replacement and by what remains of the text.
        {"e2xe4", 4, 5, "xyz", "e2xxy"},
        {"abcdef", 2, 2, "XYZ", "aXYdef"},
        {"abcdef", 2, 3, "XYZ", "aXYZef"},
        {"abcdef", 2, 4, "XYZ", "aXYZef"},
        {"abcdef", 1, 6, "XYZ", "XYZdef"},
        {"abcdef", 5, 2, "XYZ", "abcdXY"},
        {"abcdef", 6, 1, "XYZ", "abcdeX"},
        {"abcdef", 6, 3, "XYZ", "abcdeX"},
        // A negative count means the whole replacement, still cut at the end of the text.
        {"abcdef", 2, -1, "XYZ", "aXYZef"},
        {"abcdef", 5, -1, "XYZ", "abcdXY"},
        {"abc", 1, INT32_MIN, "XY", "XYc"},
        {"a\0c"s, 2, 1, "b", "abc"},
        {"abc", 3, -5, "\0"s, "ab\0"s},
    };
    for (const Case& c : cases) {
        // overwriteChar changes its argument, so it works on a copy and the failure message can
        // show the original.
        Text text = c.text;
        overwriteChar(text, c.position, c.count, c.replacement);
        EXPECT_EQ(text, c.expected)
            << "overwriteChar(" << PrintToString(c.text) << ", " << c.position << ", " << c.count
            << ", " << PrintToString(c.replacement) << ")";
        EXPECT_EQ(text.size(), c.text.size());
    }
}

// 0xC4 and 0xE4 are the two cases of one letter in Latin-1, yet both directions leave them alone.
TEST(CaseConversion, ChangesOnlyAsciiLetters) {
    struct Case {
        Text input;
        Text lower;
        Text upper;
    };
    const std::vector<Case> cases = {
        {"COM=", "com=", "COM="},
        {"/h", "/h", "/H"},
        {"Modul=", "modul=", "MODUL="},
        {"\xC4\xE4", "\xC4\xE4", "\xC4\xE4"},
        // The bytes on either side of both letter ranges.
        {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
        {"a\0B"s, "a\0b"s, "A\0B"s},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toLowerAscii(c.input), c.lower) << PrintToString(c.input);
        EXPECT_EQ(toUpperAscii(c.input), c.upper) << PrintToString(c.input);
    }
}

TEST(CaseConversion, EveryByteValueOutsideTheLetterRangesIsKept) {
    for (int code = 0; code < 256; ++code) {
        const Text byte(1, static_cast<char>(code));
        const bool upperLetter = code >= 'A' && code <= 'Z';
        const bool lowerLetter = code >= 'a' && code <= 'z';
        // Upper and lower case lie 0x20 apart in ASCII: 'A' is 0x41 and 'a' is 0x61.
        EXPECT_EQ(toLowerAscii(byte), upperLetter ? Text(1, static_cast<char>(code + 0x20)) : byte)
            << "byte " << code;
        EXPECT_EQ(toUpperAscii(byte), lowerLetter ? Text(1, static_cast<char>(code - 0x20)) : byte)
            << "byte " << code;
    }
}

// Where char is signed, 0xC4 would come out as -60 without a conversion to unsigned; 196 is
// expected. An empty text and one starting with a NUL both give 0, so the result does not tell
// them apart.
TEST(FirstCharCode, IsTheUnsignedValueOfTheFirstByte) {
    struct Case {
        Text input;
        int expected;
    };
    const std::vector<Case> cases = {
        {"", 0},       {"\0"s, 0},    {"\0a"s, 0},   {"\x17", 23},  {"A", 65},      {"ab", 97},
        {"\x7f", 127}, {"\x80", 128}, {"\xC4", 196}, {"\xff", 255}, {"\xffx", 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firstCharCode(c.input), c.expected) << PrintToString(c.input);
    }
}

// Leading white space is skipped, then one sign may come, then digits up to the first other byte.
// The sign must touch its digits, so "- 5" gives 0, and a NUL does not count as white space. Text
// without a number gives 0, the same as a real zero.
TEST(ParseIntPrefix, ReadsDecimalNumbers) {
    struct Case {
        Text input;
        int32_t expected;
    };
    // On overflow the value wraps by 4294967296: "3000000000" becomes 3000000000 - 4294967296 =
    // -1294967296, and "-2147483649" becomes 2147483647.
    const std::vector<Case> cases = {
        {"-35", -35},
        {" +7", 7},
        {"007", 7},
        {"12abc", 12},
        {"12 34", 12},
        {"3.7", 3},
        {"-0", 0},
        {"   -120", -120},
        {" \t-12", -12},
        {"\t5", 5},
        {"\n\v\f\r 5", 5},
        {"12\0 5"s, 12},
        // No digit where the number should begin.
        {"- 5", 0},
        {"+", 0},
        {"-", 0},
        {"+-5", 0},
        {"--5", 0},
        {"x1", 0},
        {"", 0},
        {"   ", 0},
        {"\0 12"s, 0},
        {"  &", 0},
        {"\t&H10", 0},
        // The digits are read as an unsigned 32-bit number, negated for "-".
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN},
        {"4294967295", -1},
        {"3000000000", -1294967296},
        {"-2147483649", INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseIntPrefix(c.input), c.expected) << PrintToString(c.input);
    }
}

// The radix letter may be in either case, and digits end at the first byte outside the radix:
// "&O18" gives 1 and "&B102" gives 2. Spaces may stand before the ampersand, but a tab there gives
// 0, as "\t&H10" in the test above shows.
TEST(ParseIntPrefix, ReadsAmpersandRadixForms) {
    struct Case {
        Text input;
        int32_t expected;
    };
    // Extra high digits drop out: "&H123456789" keeps its last eight, 0x23456789, and
    // "&H100000000" keeps eight zeros.
    const std::vector<Case> cases = {
        {"&HFF", 255},
        {"&hff", 255},
        {"&Hff", 255},
        {"&H00fF", 255},
        {"&H1G", 1},
        {"&HG", 0},
        {"&H", 0},
        {"&H 1", 0},
        {"&H-1", 0},
        {"&O17", 15},
        {"&o17", 15},
        {"&O18", 1},
        {"&O", 0},
        {"&B101", 5},
        {"&b101", 5},
        {"&B102", 2},
        {"&B", 0},
        // Any other second byte: octal digits right after the ampersand.
        {"&17", 15},
        {"&7", 7},
        {"&18", 1},
        {"&08", 0},
        {"&9", 0},
        {"&-5", 0},
        {"&&17", 0},
        {"&", 0},
        {"  &H10", 16},
        // Accumulated in 32 bits without an overflow test.
        {"&HFFFFFFFF", -1},
        {"&H7FFFFFFF", INT32_MAX},
        {"&H100000000", 0},
        {"&H123456789", 0x23456789},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseIntPrefix(c.input), c.expected) << PrintToString(c.input);
    }
}

}  // namespace
}  // namespace zeph
