// SPDX-License-Identifier: GPL-3.0-or-later
// The clock the program measures its durations with.
#pragma once

#include <cstdint>

namespace zeph {

// Milliseconds that never go back. Durations the program reports to the GUI are read from one
// of these, so that tests can hand in a clock of their own.
class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;
    // Milliseconds since some fixed moment; never less than an earlier answer.
    virtual int64_t nowMs() const = 0;
};

// The system's steady clock.
const MonotonicClock& steadyClock();

}  // namespace zeph
