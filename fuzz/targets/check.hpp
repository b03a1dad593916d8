// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the fuzz target bodies: the check collector, plain reference versions of the
// few text rules the models need, and a scratch file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/text.hpp"

namespace zeph::fuzz {

// Keeps the first failed check. Messages are built only on failure, so passing checks stay cheap.
class Checker {
  public:
    bool expect(bool ok, const char* what);
    bool expectEqual(const Text& actual, const Text& expected, const char* what);
    bool expectEqual(int64_t actual, int64_t expected, const char* what);
    // Same number of lines and the same lines; a failure names the first line that differs.
    bool expectEqualLines(const std::vector<Text>& actual, const std::vector<Text>& expected,
                          const char* what);
    bool failed() const { return !verdict_.empty(); }
    // Puts `context` in front of a failure already recorded.
    void addContext(const std::string& context);
    const std::string& verdict() const { return verdict_; }

  private:
    std::string verdict_;
};

// The text with bytes outside 0x20..0x7E (and the backslash) written as \xNN, cut after
// `limit` bytes, for messages.
std::string printable(const Text& text, size_t limit = 200);

inline Text bytesOf(const uint8_t* data, size_t size) {
    return size == 0 ? Text() : Text(reinterpret_cast<const char*>(data), size);
}

// Leading spaces go; trailing spaces and NULs go in any mix.
Text referenceTrim(const Text& text);

// ASCII letters A-Z to lower case, everything else kept.
Text referenceLower(const Text& text);
Text referenceUpper(const Text& text);

// The lines of a byte stream by the console and settings-file rules: split at LF, one CR right
// before the LF dropped, a last piece without LF is a line too (its one trailing CR dropped).
std::vector<Text> referenceLines(const Text& stream);

// A file in the temporary directory, private to this process, rewritten on every use and
// removed at exit.
class ScratchFile {
  public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's contents; false when it could not be written.
    bool write(const Text& contents);
    const Text& path() const { return path_; }

  private:
    Text path_;
};

}  // namespace zeph::fuzz
