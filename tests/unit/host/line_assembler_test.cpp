// SPDX-License-Identifier: GPL-3.0-or-later
// The line assembler: the line rules whatever the size of the pieces the stream arrives in.
#include "host/line_assembler.hpp"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "descriptor_fixture.hpp"
#include "host/text.hpp"

namespace zeph {
namespace {

using namespace std::string_literals;
using namespace zeph::test;

// What a whole stream came to. `hasLastLine` is needed beside `lastLine` because an empty last
// line is a result of its own: the stream "\r" gives true and "", the empty stream false and "".
struct Assembled {
    std::vector<Text> lines;
    bool hasLastLine = false;
    Text lastLine;
    bool operator==(const Assembled&) const = default;
};

// GoogleTest finds this function through the argument's type, so it has to stay in the same
// namespace as Assembled. Without it a failure would show the raw bytes of the object.
void PrintTo(const Assembled& a, std::ostream* os) {
    *os << testing::PrintToString(a.lines);
    if (a.hasLastLine) {
        *os << " + last " << testing::PrintToString(a.lastLine);
    }
}

// Feeds the stream in pieces whose sizes cycle through `sizes`, taking lines as they complete.
Assembled assembleInPieces(const Text& stream, const std::vector<size_t>& sizes) {
    LineAssembler assembler;
    Assembled result;
    size_t offset = 0;
    size_t piece = 0;
    Text line;
    while (offset < stream.size()) {
        // With sizes {7, 1} a stream of 10 bytes is fed as 7, 1 and 2, the last piece being cut to
        // what is left. `sizes` must not be empty, and its sizes must be above zero for the loop
        // to advance.
        size_t size = std::min(sizes[piece++ % sizes.size()], stream.size() - offset);
        assembler.feed(stream.data() + offset, size);
        offset += size;
        // A loop, because one piece can complete several lines: "\n\n" fed whole gives two empty
        // ones.
        while (assembler.takeLine(line)) {
            result.lines.push_back(line);
        }
    }
    // Asked only after the whole stream has been fed, since it hands out the rest that has no LF.
    result.hasLastLine = assembler.takeLastLine(result.lastLine);
    if (!result.hasLastLine) {
        // The comparison covers `lastLine` too, so its content must not depend on what a refused
        // call leaves in it.
        result.lastLine.clear();
    }
    return result;
}

struct StreamCase {
    const char* name;
    Text stream;
    Assembled expected;
};

// The expected values list the complete lines, whether a last line without LF follows, and that
// line. A CR at the very end is dropped like one before LF, so "quit\r" ends in "quit".
std::vector<StreamCase> streamCases() {
    const Text longLine = patternLine(3000);
    return {
        {"LF", "uci\n", {{"uci"}, false, ""}},
        {"CR LF", "uci\r\n", {{"uci"}, false, ""}},
        {"lone CR kept", "a\rb\n", {{"a\rb"}, false, ""}},
        {"one CR removed", "a\r\r\n", {{"a\r"}, false, ""}},
        {"CR CR LF", "\r\r\n", {{"\r"}, false, ""}},
        {"empty line CR LF", "\r\n", {{""}, false, ""}},
        {"empty lines", "\n\n", {{"", ""}, false, ""}},
        {"last line without LF", "quit", {{}, true, "quit"}},
        {"last line ending in CR", "quit\r", {{}, true, "quit"}},
        {"lone CR at the end", "\r", {{}, true, ""}},
        {"mixed ends", "a\nb\r\nc", {{"a", "b"}, true, "c"}},
        {"blank lines between", "x\n\r\n\ny", {{"x", "", ""}, true, "y"}},
        {"NUL TAB and high bytes", "\0\x80\xc4\xff\t \n"s, {{"\0\x80\xc4\xff\t "s}, false, ""}},
        {"3000 bytes", longLine + "\r\n" + longLine, {{longLine}, true, longLine}},
        {"empty stream", "", {{}, false, ""}},
    };
}

TEST(LineAssembler, PiecesOfEverySizeGiveTheSameLines) {
    for (const StreamCase& c : streamCases()) {
        std::vector<std::vector<size_t>> schemes = {{1, 2, 3, 5, 8, 13}, {7, 1}};
        // Runs from single bytes to one more than the stream, so each possible first cut is tried,
        // as is the stream in one piece. The longest stream has 6002 bytes, which makes 6003 sizes
        // besides the two uneven schemes.
        for (size_t size = 1; size <= c.stream.size() + 1; ++size) {
            schemes.push_back({size});
        }
        // One report per stream is enough: the first scheme that goes wrong.
        for (const std::vector<size_t>& sizes : schemes) {
            const Assembled got = assembleInPieces(c.stream, sizes);
            if (got != c.expected) {
                ADD_FAILURE() << c.name << ", pieces of " << testing::PrintToString(sizes)
                              << "\n  got      " << testing::PrintToString(got) << "\n  expected "
                              << testing::PrintToString(c.expected);
                break;
            }
        }
    }
}

TEST(LineAssembler, NothingIsHandedOutTwice) {
    LineAssembler assembler;
    Text line;
    EXPECT_FALSE(assembler.takeLine(line));
    assembler.feed("ab", 2);
    EXPECT_FALSE(assembler.takeLine(line));
    // The LF completes "ab" from the earlier piece, and "c" stays behind as an unfinished line
    // that only takeLastLine may hand out.
    assembler.feed("\nc", 2);
    ASSERT_TRUE(assembler.takeLine(line));
    EXPECT_EQ(line, "ab");
    EXPECT_FALSE(assembler.takeLine(line));
    ASSERT_TRUE(assembler.takeLastLine(line));
    EXPECT_EQ(line, "c");
    // Taking the last line empties the assembler, so neither call has anything more to give.
    EXPECT_FALSE(assembler.takeLastLine(line));
    EXPECT_FALSE(assembler.takeLine(line));
}

}  // namespace
}  // namespace zeph
