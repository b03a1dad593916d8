// SPDX-License-Identifier: GPL-3.0-or-later
#include "check.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace zeph::fuzz {

// Only the first failure is kept, since later ones often follow from it. The result is `ok`
// itself, even when an earlier verdict stands.
bool Checker::expect(bool ok, const char* what) {
    if (!ok && verdict_.empty()) {
        verdict_ = what;
    }
    return ok;
}

bool Checker::expectEqual(const Text& actual, const Text& expected, const char* what) {
    if (actual == expected) {
        return true;
    }
    if (verdict_.empty()) {
        // Long texts are shown from a little before their first difference.
        size_t differ = 0;
        while (differ < actual.size() && differ < expected.size() &&
               actual[differ] == expected[differ]) {
            ++differ;
        }
        // A first difference at byte 100 starts the excerpt at byte 60; one at byte 40 or earlier
        // starts it at 0. `differ` stops at the shorter text's end, so `from` is within both texts
        // for substr.
        const size_t from = differ > 40 ? differ - 40 : 0;
        verdict_ = std::string(what) +
                   (from > 0 ? " (from byte " + std::to_string(from) + ")" : "") + ": got \"" +
                   printable(actual.substr(from)) + "\", expected \"" +
                   printable(expected.substr(from)) + "\"";
    }
    return false;
}

bool Checker::expectEqualLines(const std::vector<Text>& actual, const std::vector<Text>& expected,
                               const char* what) {
    for (size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        if (actual[i] != expected[i]) {
            // Without this test the line number would be put in front of an older, unrelated
            // verdict.
            if (verdict_.empty()) {
                expectEqual(actual[i], expected[i], what);
                verdict_ = "line " + std::to_string(i + 1) + ": " + verdict_;
            }
            return false;
        }
    }
    // Reached only when the shared lines match, so a missing or extra line shows up as a
    // difference in counts.
    return expectEqual(static_cast<int64_t>(actual.size()), static_cast<int64_t>(expected.size()),
                       what);
}

// Each call prepends, so the context added last stands outermost.
void Checker::addContext(const std::string& context) {
    if (!verdict_.empty()) {
        verdict_ = context + verdict_;
    }
}

bool Checker::expectEqual(int64_t actual, int64_t expected, const char* what) {
    if (actual != expected && verdict_.empty()) {
        verdict_ = std::string(what) + ": got " + std::to_string(actual) + ", expected " +
                   std::to_string(expected);
    }
    return actual == expected;
}

std::string printable(const Text& text, size_t limit) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        // Unsigned, so that a byte such as 0xE9 gives the indexes 14 and 9 below, not a negative
        // one.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    // `limit` counts input bytes; the output can be up to four times as long, as each escape takes
    // four characters.
    if (text.size() > limit) {
        out += "...(" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

Text referenceTrim(const Text& text) {
    const size_t first = text.find_first_not_of(' ');
    // The explicit length keeps the NUL in the set; as a plain C string it would end after the
    // space.
    const size_t last = text.find_last_not_of(Text(" \0", 2));
    // A text of NULs alone has a `first` but no `last`, so both need the test.
    if (first == Text::npos || last == Text::npos) {
        return Text();
    }
    return text.substr(first, last - first + 1);
}

Text referenceLower(const Text& text) {
    Text out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

Text referenceUpper(const Text& text) {
    Text out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::vector<Text> referenceLines(const Text& stream) {
    std::vector<Text> lines;
    size_t begin = 0;
    while (begin < stream.size()) {
        size_t lf = stream.find('\n', begin);
        const size_t end = lf == Text::npos ? stream.size() : lf;
        Text line = stream.substr(begin, end - begin);
        // One CR at most goes: "a\r\r\n" gives "a\r".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        // Steps over the LF, so "a\n" gives one line and "a\n\n" gives "a" and an empty one.
        begin = end + 1;
    }
    return lines;
}

ScratchFile::ScratchFile() {
    std::random_device random;
    const uint64_t tag = (static_cast<uint64_t>(random()) << 32) ^ random();
    path_ =
        (std::filesystem::temp_directory_path() / ("zeph-fuzz-" + std::to_string(tag))).string();
}

ScratchFile::~ScratchFile() {
    // With an error code, a file that was never written or cannot be removed does not make the
    // destructor throw.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

bool ScratchFile::write(const Text& contents) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing flushes the buffer first, so a late write error still reaches the returned state.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace zeph::fuzz
