// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/deadline.hpp"

#include <algorithm>

namespace zeph {

// Fixes a wait's end once as an absolute moment, so repeated waits can ask for the remainder
// without stretching the total; an empty moment means no limit.
Deadline Deadline::in(int32_t milliseconds) {
    if (milliseconds < 0) {
        return Deadline(std::nullopt);
    }
    return Deadline(Clock::now() + std::chrono::milliseconds(milliseconds));
}

int32_t Deadline::remainingMs() const {
    if (!when_) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*when_ - Clock::now());
    // Fractions are cut: with 0.4 ms left this gives 0 while passed() is still false.
    return static_cast<int32_t>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

bool Deadline::passed() const {
    return when_ && Clock::now() >= *when_;
}

}  // namespace zeph
