// SPDX-License-Identifier: GPL-3.0-or-later
// A point in time that a wait must not pass, and the milliseconds left until it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zeph {

class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    // `milliseconds` from now; a negative count sets no limit.
    static Deadline in(int32_t milliseconds);
    // At a time already known.
    static Deadline at(Clock::time_point when) { return Deadline(when); }

    // Whole milliseconds left, 0 once the time has passed; -1 without a limit, which is what
    // the system's waits take for "no limit".
    int32_t remainingMs() const;
    // Whether the time has come; never without a limit.
    bool passed() const;

  private:
    explicit Deadline(std::optional<Clock::time_point> when) : when_(when) {}

    std::optional<Clock::time_point> when_;
};

}  // namespace zeph
