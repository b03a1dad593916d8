// SPDX-License-Identifier: GPL-3.0-or-later
// Line splitting by the console rules, whatever the size of the pieces the bytes come in.
//
// Input: one byte n, then n % 16 chunk bytes, then the stream. The chunk bytes are used in turn:
// the low seven bits are how many stream bytes the next feed takes (0 feeds nothing), the high
// bit leaves the complete lines waiting instead of taking them at once. LineAssembler must hand
// out exactly the lines of a plain split of the whole stream; so must TextFile reading the stream
// from a file.

#include <algorithm>
#include <vector>

#include "check.hpp"
#include "host/line_assembler.hpp"
#include "host/text_file.hpp"
#include "targets.hpp"

namespace zeph::fuzz {

namespace {

// True when the stream's first `fed` bytes end in a piece without LF.
bool holdsPartialLine(const Text& stream, size_t fed) {
    return fed > 0 && stream[fed - 1] != '\n';
}

void checkAssembler(const Text& chunks, const Text& stream, const std::vector<Text>& expected,
                    Checker& check) {
    LineAssembler assembler;
    std::vector<Text> lines;
    size_t fed = 0;
    size_t turn = 0;
    while (fed < stream.size()) {
        size_t take = stream.size() - fed;
        bool leaveWaiting = false;
        if (!chunks.empty()) {
            const auto chunk = static_cast<unsigned char>(chunks[turn % chunks.size()]);
            ++turn;
            leaveWaiting = (chunk & 0x80) != 0;
            take = std::min<size_t>(chunk & 0x7F, take);
            // A round of chunk bytes that all say 0 would never finish the stream.
            if (turn % chunks.size() == 0 && take == 0) {
                take = 1;
            }
        }
        assembler.feed(stream.data() + fed, take);
        fed += take;
        if (leaveWaiting) {
            continue;
        }
        Text line;
        while (assembler.takeLine(line)) {
            lines.push_back(line);
        }
        check.expectEqual(static_cast<int64_t>(assembler.hasPending()),
                          static_cast<int64_t>(holdsPartialLine(stream, fed)),
                          "hasPending after taking every complete line");
    }
    Text line;
    while (assembler.takeLine(line)) {
        lines.push_back(line);
    }
    if (assembler.takeLastLine(line)) {
        lines.push_back(line);
    }
    check.expect(!assembler.hasPending(), "bytes still pending after the last line");
    check.expect(!assembler.takeLastLine(line), "a second last line");

    check.expectEqualLines(lines, expected, "lines from the assembler");
}

void checkTextFile(const Text& stream, const std::vector<Text>& expected, Checker& check) {
    static ScratchFile scratch;
    if (!scratch.write(stream)) {
        return;
    }
    check.expect(fileExists(scratch.path()), "fileExists of a readable file");
    TextFile file;
    check.expect(file.openTextFile(scratch.path()), "the file did not open");
    std::vector<Text> lines;
    while (!file.atEndOfFile() && lines.size() <= expected.size()) {
        lines.push_back(file.readFileLine());
    }
    check.expect(file.atEndOfFile(), "more lines from the file than it holds");
    check.expectEqual(file.readFileLine(), Text(), "a read after the end of the file");
    file.closeTextFile();
    check.expect(file.atEndOfFile(), "a closed file is not at its end");

    check.expectEqualLines(lines, expected, "lines from the file");
}

}  // namespace

Verdict consoleLines(const uint8_t* data, size_t size) {
    if (size == 0) {
        return Verdict();
    }
    const Text bytes = bytesOf(data, size);
    const size_t chunkCount = std::min<size_t>(static_cast<unsigned char>(bytes[0]) % 16, size - 1);
    const Text chunks = bytes.substr(1, chunkCount);
    const Text stream = bytes.substr(1 + chunkCount);
    const std::vector<Text> expected = referenceLines(stream);

    Checker check;
    checkAssembler(chunks, stream, expected, check);
    checkTextFile(stream, expected, check);
    return check.verdict();
}

}  // namespace zeph::fuzz
