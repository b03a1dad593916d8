// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/line_assembler.hpp"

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
    pending_.append(data, size);
}

bool LineAssembler::takeLine(Text& line) {
    size_t lf = pending_.find('\n', start_ + scanned_);
    if (lf == Text::npos) {
        scanned_ = pending_.size() - start_;
        return false;
    }
    line.assign(pending_, start_, lf - start_);
    dropLineEndCr(line);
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
    line.assign(pending_, start_, Text::npos);
    dropLineEndCr(line);
    pending_.clear();
    start_ = 0;
    scanned_ = 0;
    return true;
}

}  // namespace zeph
