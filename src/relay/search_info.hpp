// SPDX-License-Identifier: GPL-3.0-or-later
// Relays the board's search reports as UCI "info" lines.
//
// A search report, after trimming, has fixed columns counted from its "S": 1-8 "Sendinfo",
// 18-19 depth, 21-26 score (centipawns), 29 to the end the principal variation.
#pragma once

#include <cstdint>

#include "host/clock.hpp"
#include "host/console.hpp"
#include "host/text.hpp"
#include "relay/pv_notation.hpp"

namespace zeph {

// When the program read the "go" whose search is reported, and the clock that read it.
struct SearchClock {
    const MonotonicClock* clock = nullptr;  // none: every report says "time 0"
    int64_t goReadMs = 0;

    // Milliseconds since the "go" was read.
    int64_t elapsedMs() const { return clock != nullptr ? clock->nowMs() - goReadMs : 0; }
};

class SearchInfoRelay {
  public:
    explicit SearchInfoRelay(const PvView& view = PvView(), const SearchClock& clock = {})
        : view_(view), clock_(clock) {}

    // Writes an "info" line for the report, unless its PV repeats the last one written, or it
    // is a depth "1" report with |score| > 100 and a PV under 11 characters. Both tests judge
    // the board's own PV text. As the view asks, the line is either in UCI moves,
    //     info depth D score cp S time T nodes 1 pv MOVES
    // with T the milliseconds since the "go" was read, "nodes 1" standing for a count the board
    // does not make (GUIs drop a line without a node count, or with a count of 0), and
    // " pv MOVES" left out when no move is left; D and S are written as the numbers they are,
    // and left out when their columns hold no number (digits, and for S one sign before them),
    // the whole line when neither they nor a move are left; or the board's own text, byte for
    // byte as it has always been written:
    //     info depth D score cp S pv PV
    void relaySearchInfo(const Text& lineText, ConsoleOutput& console);

    // The board's own text of the last PV written.
    const Text& lastReportedPv() const { return lastReportedPv_; }

  private:
    PvView view_;
    SearchClock clock_;
    Text lastReportedPv_;
};

}  // namespace zeph
