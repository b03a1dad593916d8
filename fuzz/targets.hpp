// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz targets' bodies, callable without libFuzzer.
//
// Each body feeds one input to a part of the program and checks what came out against a small
// independent model of the protocol rules and against invariants that must hold for any input.
// It returns the empty text when every check held, otherwise a description of the first broken
// one. Crashes, leaks and undefined behaviour are left to the sanitizers. entry.cpp wraps one body
// per fuzzer executable; the unit tests replay the committed seed corpora through the same bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zeph::fuzz {

using Verdict = std::string;
using TargetBody = Verdict (*)(const uint8_t* data, size_t size);

// The board's byte stream through awaitBoardMove, "go" after "go", until the board is lost.
Verdict reportStream(const uint8_t* data, size_t size);
// The board's replies through boardGreeting and boardClose.
Verdict greeting(const uint8_t* data, size_t size);
// The bytes as a settings file (line by line and through the file) and as NUL-separated
// command-line arguments.
Verdict settings(const uint8_t* data, size_t size);
// A byte stream cut into input-chosen chunks through LineAssembler, and as a file through
// TextFile.
Verdict consoleLines(const uint8_t* data, size_t size);
// Arbitrary texts through translateBoardMove, the report-line helpers and SearchInfoRelay.
Verdict moveRelay(const uint8_t* data, size_t size);
// A serial port server's telnet stream through the telnet codec, whole and in pieces.
Verdict telnetStream(const uint8_t* data, size_t size);
// The GUI's "position" command through readGameSetup, and the bytes as a FEN.
Verdict gameSetup(const uint8_t* data, size_t size);

struct Target {
    const char* name;  // also the folder of its seed corpus, fuzz/corpus/<name>
    TargetBody body;
};

// Every target, in the order of the list in fuzz/CMakeLists.txt, which generates this table.
inline constexpr Target kTargets[] = {
#include "target_list.inc"
};

}  // namespace zeph::fuzz
