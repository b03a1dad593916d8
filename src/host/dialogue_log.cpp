// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dialogue_log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace zeph {

namespace {

// Turns dialogue lines into timed log entries and hands each to a sink. A raw line goes through
// record, which cuts it in a LogLineBuffer and escapes it, then on to recordShown, which stamps
// the time and appends; text already in its shown form enters at recordShown directly. The sink
// pointer doubles as the on/off state, so both do nothing until open or attach has set it, and a
// failed write clears it again.
void warnOnStandardError(const std::string& message) {
    std::fprintf(stderr, "zephrantile: %s\n", message.c_str());
}

// The start moment is captured by value, so the clock returned counts from this call, not from its
// first reading.
DialogueLog::Clock millisecondsSinceNow() {
    const auto start = std::chrono::steady_clock::now();
    return [start]() {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
    };
}

}  // namespace

Text escapeForLog(const Text& bytes, const ByteNames& names) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Text shown;
    shown.reserve(bytes.size());
    for (char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        const auto named = std::find_if(names.begin(), names.end(),
                                        [c](const NamedByte& entry) { return entry.byte == c; });
        // Tested before the names, so a backslash is doubled even when the caller has named it.
        if (c == '\\') {
            shown += "\\\\";
        } else if (named != names.end()) {
            shown += '<';
            shown += named->name;
            shown += '>';
        } else if (code >= 0x20 && code <= 0x7E) {
            shown += c;
        } else {
            shown += "\\x";
            // High half first: 0x1B gives index 1, then 11, shown as \x1B. The unsigned code keeps
            // bytes from 0x80 up from giving a negative index.
            shown += kHex[code >> 4];
            shown += kHex[code & 0x0F];
        }
    }
    return shown;
}

Text leftOutNote(uint64_t bytes) {
    Text note = "[";
    note += std::to_string(bytes);
    note += bytes == 1 ? " more byte left out]" : " more bytes left out]";
    return note;
}

void LogLineBuffer::append(const Text& bytes) {
    // The limit counts raw bytes, before escaping lengthens them. With 4090 kept and 10 arriving,
    // room is 6: six are kept and four counted as left out.
    const size_t room = kept_.size() < kLogLineLimit ? kLogLineLimit - kept_.size() : 0;
    if (bytes.size() <= room) {
        kept_ += bytes;
        return;
    }
    kept_.append(bytes, 0, room);
    leftOut_ += bytes.size() - room;
}

Text LogLineBuffer::render(const ByteNames& names) const {
    Text shown = escapeForLog(kept_, names);
    if (leftOut_ > 0) {
        shown += ' ';
        shown += leftOutNote(leftOut_);
    }
    return shown;
}

void LogLineBuffer::clear() {
    kept_.clear();
    leftOut_ = 0;
}

Text formatLogEntry(int64_t milliseconds, LogSource source, const Text& shown) {
    char head[48];
    // The source is a string_view and need not end in NUL, so its length is passed as the
    // precision.
    std::snprintf(head, sizeof head, "%8lld %-10.*s", static_cast<long long>(milliseconds),
                  static_cast<int>(source.size()), source.data());
    Text entry = head;
    if (!shown.empty()) {
        entry += ' ';
        entry += shown;
    } else {
        // No trailing blanks after a short source name when the text is empty.
        while (entry.back() == ' ') {
            entry.pop_back();
        }
    }
    entry += '\n';
    return entry;
}

DialogueLog::DialogueLog() : DialogueLog(millisecondsSinceNow(), warnOnStandardError) {}

DialogueLog::DialogueLog(Clock clock, Warn warn)
    : clock_(std::move(clock)), warn_(std::move(warn)) {}

DialogueLog::~DialogueLog() = default;

bool DialogueLog::open(const Text& fileName) {
    std::string error;
    std::unique_ptr<LogFile> file = LogFile::openForAppend(fileName, error);
    if (!file) {
        warn_("log file \"" + fileName + "\": cannot open: " + error + "; going on without a log");
        return false;
    }
    attach(std::move(file), fileName);
    return true;
}

void DialogueLog::attach(std::unique_ptr<LogSink> sink, const Text& name) {
    sink_ = std::move(sink);
    name_ = name;
}

void DialogueLog::record(LogSource source, const Text& bytes) {
    if (!active()) {
        return;
    }
    LogLineBuffer line;
    line.append(bytes);
    recordShown(source, line.render(names_));
}

void DialogueLog::recordShown(LogSource source, const Text& shown) {
    if (!active()) {
        return;
    }
    std::string error;
    if (!sink_->append(formatLogEntry(clock_(), source, shown), error)) {
        // Once a write has failed the log stops for good: a log with holes in it would mislead.
        sink_.reset();
        warn_("log file \"" + name_ + "\": cannot write: " + error + "; the log stops here");
    }
}

}  // namespace zeph
