// SPDX-License-Identifier: GPL-3.0-or-later
// The session log: what each side said, and when.
//
// With "log=FILE" in the settings file the program appends one line per event to FILE: the
// time since the program started in milliseconds, where the event comes from, and its text.
//
//      262 to board   OPEN
//      301 from board Board 2.0<ETB>
//      301 to GUI     info string Board 2.0
//     1830 from GUI   go wtime 300000 btime 300000
//     2101 note       the line to the board is gone
//
// Where an entry comes from is the caller's label ("to board", "from GUI"); the log's own entries
// are notes. Texts are shown byte for byte: printable ASCII as it is (a backslash doubled), a
// byte the caller has named (the board's ETB) as <NAME>, every other byte as \xHH. A line longer
// than kLogLineLimit bytes is cut there, with a note of how many bytes were left out. Every entry
// is handed to the system before the caller goes on, so the file holds everything up to the moment
// a program was killed.
//
// A log that cannot be opened or written changes nothing else: one warning goes to standard
// error and the program carries on without it. An inactive log costs one test per event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/log_file.hpp"
#include "host/text.hpp"

namespace zeph {

// Bytes of one line that an entry shows; the rest is counted, not shown.
inline constexpr size_t kLogLineLimit = 4096;

// Where an entry comes from, as the log shows it: at most ten characters fill the column.
using LogSource = std::string_view;
// The source of the program's own notes.
inline constexpr LogSource kNoteSource = "note";

// A byte that the log shows as <name> rather than by its value.
struct NamedByte {
    char byte;
    Text name;
};
using ByteNames = std::vector<NamedByte>;

// The bytes as the log shows them: 0x20..0x7E unchanged except "\" (written "\\"), a named
// byte as <name>, every other byte as \xHH with two capital hex digits.
Text escapeForLog(const Text& bytes, const ByteNames& names = {});

// The note that stands for the bytes cut from a line: "[N more bytes left out]".
Text leftOutNote(uint64_t bytes);

// Collects the bytes of one line, keeping the first kLogLineLimit and counting the rest, so
// that an endless line costs bounded memory.
class LogLineBuffer {
  public:
    void append(const Text& bytes);
    // The kept bytes escaped, followed by the left-out note when bytes were left out.
    Text render(const ByteNames& names = {}) const;
    void clear();

  private:
    Text kept_;
    uint64_t leftOut_ = 0;
};

class DialogueLog {
  public:
    // Milliseconds since the start of the program.
    using Clock = std::function<int64_t()>;
    // Takes the one warning line about a log that cannot be opened or written.
    using Warn = std::function<void(const std::string& message)>;

    // An inactive log; the clock starts now. By default warnings go to standard error.
    DialogueLog();
    DialogueLog(Clock clock, Warn warn);
    ~DialogueLog();
    DialogueLog(const DialogueLog&) = delete;
    DialogueLog& operator=(const DialogueLog&) = delete;

    // Opens the file for appending and makes the log active. When it cannot be opened, warns
    // once and stays inactive; returns whether the log is active.
    bool open(const Text& fileName);
    // Makes the log active on a sink of the caller's (tests). `name` is used in warnings.
    void attach(std::unique_ptr<LogSink> sink, const Text& name);

    bool active() const { return sink_ != nullptr; }
    // Ends the log: its file is closed, and the log is inactive until the next open.
    void close() { sink_.reset(); }

    // The bytes every entry shows by name from now on (the caller's dialogue knows them).
    void nameBytes(ByteNames names) { names_ = std::move(names); }
    const ByteNames& byteNames() const { return names_; }

    // One entry for a line of text, escaped and cut at kLogLineLimit.
    void record(LogSource source, const Text& bytes);
    // One entry whose text is already in its shown form (escaped, cut, annotated).
    void recordShown(LogSource source, const Text& shown);
    // One note of the program's own.
    void note(const Text& text) { record(kNoteSource, text); }

    // The time the clock says now.
    int64_t elapsedMs() const { return clock_(); }

  private:
    Clock clock_;
    Warn warn_;
    std::unique_ptr<LogSink> sink_;
    Text name_;
    ByteNames names_;
};

// The entry's line in the file: the time right-aligned in eight columns, a space, the source
// left-aligned in ten, a space and the text (nothing after the source when the text is empty),
// LF.
Text formatLogEntry(int64_t milliseconds, LogSource source, const Text& shown);

}  // namespace zeph
