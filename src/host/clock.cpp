// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/clock.hpp"

#include <chrono>

namespace zeph {

namespace {

// Supplies the process-wide clock as one function-local static, built on first use; readings count
// from the steady clock's own epoch, so only differences carry meaning.
class SteadyClock final : public MonotonicClock {
  public:
    int64_t nowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

const MonotonicClock& steadyClock() {
    static const SteadyClock clock;
    return clock;
}

}  // namespace zeph
