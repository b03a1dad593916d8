// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting a byte stream into lines: LF ends a line, and one CR directly before the LF belongs to
// the line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "host/text.hpp"

namespace zeph {

// Splits a byte stream into lines by the console line rules. Used by the real console and the
// settings-file reader, which share those rules, and usable on any chunked source.
//
// With a bound, a line keeps at most that many bytes (its line end aside): the bytes beyond it
// are dropped as they arrive, up to the line's end, so that a line never costs more than the
// bound however long it runs; the line handed out is said to be cut (lastLineCut).
class LineAssembler {
  public:
    // `maxLineBytes` 0: no bound.
    explicit LineAssembler(size_t maxLineBytes = 0) : maxLineBytes_(maxLineBytes) {}

    // Feeds `size` bytes; complete lines are handed out by takeLine().
    void feed(const char* data, size_t size);
    // Takes the next complete line (without its line end) when there is one.
    bool takeLine(Text& line);
    // At the end of the stream: the bytes left without LF form the last line (one trailing CR
    // removed). Returns false when nothing was left.
    bool takeLastLine(Text& line);
    // True while bytes are held that have not been handed out as a line.
    bool hasPending() const { return start_ < pending_.size(); }
    // Whether the line last handed out was longer than the bound, and cut to it.
    bool lastLineCut() const { return lastLineCut_; }

  private:
    // Ends the line being fed (at its LF, or at the end of the stream): true when it was cut.
    bool finishLine();

    size_t maxLineBytes_ = 0;
    Text pending_;
    size_t start_ = 0;    // first byte of pending_ not yet handed out
    size_t scanned_ = 0;  // bytes from start_ known to hold no LF
    // With a bound: the bytes of the line being fed kept so far (one more than the bound while
    // it is not known whether that byte is the CR of the line end), and whether bytes of it
    // have been dropped.
    size_t lineBytes_ = 0;
    bool dropping_ = false;
    // The numbers of the complete lines that were cut (counted from 0, in the order fed), and
    // the lines fed and taken so far.
    std::deque<uint64_t> cutLines_;
    uint64_t linesFed_ = 0;
    uint64_t linesTaken_ = 0;
    bool lastLineCut_ = false;
};

}  // namespace zeph
