// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/line_assembler.hpp"

#include <algorithm>
#include <cstring>

namespace zeph {

namespace {

// Drops one CR that stands directly before the line end.
void dropLineEndCr(Text& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
}

}  // namespace

void LineAssembler::feed(const char* data, size_t size) {
    // Compact once the handed-out front outweighs what is left, so a long burst of short lines
    // costs linear time.
    if (start_ > 0 && start_ >= pending_.size() - start_) {
        pending_.erase(0, start_);
        start_ = 0;
    }
    if (maxLineBytes_ == 0) {
        pending_.append(data, size);
        return;
    }
    // Line by line: of each, the bytes up to the bound and one more (which may be the CR of its
    // line end) are kept.
    const char* const end = data + size;
    while (data < end) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', end - data));
        const size_t piece = static_cast<size_t>((lf != nullptr ? lf : end) - data);
        const size_t room = maxLineBytes_ + 1 - lineBytes_;
        const size_t kept = std::min(piece, room);
        pending_.append(data, kept);
        lineBytes_ += kept;
        dropping_ = dropping_ || kept < piece;
        if (lf == nullptr) {
            return;
        }
        if (finishLine()) {
            cutLines_.push_back(linesFed_);
        }
        pending_ += '\n';
        ++linesFed_;
        data = lf + 1;
    }
}

bool LineAssembler::finishLine() {
    // One byte past the bound stays only as the CR of the line end.
    bool cut = false;
    if (lineBytes_ > maxLineBytes_ && (dropping_ || pending_.back() != '\r')) {
        pending_.pop_back();
        // That byte may have been looked at for an LF already.
        scanned_ = std::min(scanned_, pending_.size() - start_);
        cut = true;
    }
    lineBytes_ = 0;
    dropping_ = false;
    return cut;
}

bool LineAssembler::takeLine(Text& line) {
    size_t lf = pending_.find('\n', start_ + scanned_);
    if (lf == Text::npos) {
        scanned_ = pending_.size() - start_;
        return false;
    }
    line.assign(pending_, start_, lf - start_);
    dropLineEndCr(line);
    lastLineCut_ = !cutLines_.empty() && cutLines_.front() == linesTaken_;
    if (lastLineCut_) {
        cutLines_.pop_front();
    }
    ++linesTaken_;
    start_ = lf + 1;
    scanned_ = 0;
    if (start_ == pending_.size()) {
        pending_.clear();
        start_ = 0;
    }
    return true;
}

bool LineAssembler::takeLastLine(Text& line) {
    if (takeLine(line)) {
        return true;
    }
    if (start_ == pending_.size()) {
        return false;
    }
    lastLineCut_ = maxLineBytes_ != 0 && finishLine();
    line.assign(pending_, start_, Text::npos);
    dropLineEndCr(line);
    pending_.clear();
    start_ = 0;
    scanned_ = 0;
    return true;
}

}  // namespace zeph
