// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting a byte stream into lines: LF ends a line, and one CR directly before the LF belongs to
// the line end.
#pragma once

#include <cstddef>

#include "host/text.hpp"

namespace zeph {

// Splits a byte stream into lines by the console line rules. Used by the real console and the
// settings-file reader, which share those rules, and usable on any chunked source.
class LineAssembler {
  public:
    // Feeds `size` bytes; complete lines are handed out by takeLine().
    void feed(const char* data, size_t size);
    // Takes the next complete line (without its line end) when there is one.
    bool takeLine(Text& line);
    // At the end of the stream: the bytes left without LF form the last line (one trailing CR
    // removed). Returns false when nothing was left.
    bool takeLastLine(Text& line);
    // True while bytes are held that have not been handed out as a line.
    bool hasPending() const { return start_ < pending_.size(); }

  private:
    Text pending_;
    size_t start_ = 0;    // first byte of pending_ not yet handed out
    size_t scanned_ = 0;  // bytes from start_ known to hold no LF
};

}  // namespace zeph
