// Relays the board's search reports as UCI "info" lines.
//
// A search report, after trimming, has fixed columns counted from its "S": 1-8 "Sendinfo",
// 18-19 depth, 21-26 score (centipawns), 29 to the end the principal variation.
#pragma once

#include "host/console.hpp"
#include "host/text.hpp"
#include "relay/pv_notation.hpp"

namespace zeph {

class SearchInfoRelay {
  public:
    explicit SearchInfoRelay(const PvView& view = PvView()) : view_(view) {}

    // Writes "info depth D score cp S pv PV" for the report, unless its PV repeats the last one
    // written, or it is a depth "1" report with |score| > 100 and a PV under 11 characters. Both
    // tests judge the board's own PV text. The PV goes out as the view asks: in UCI moves (the
    // line ends after the score when no move is left), or as the board wrote it.
    void relaySearchInfo(const Text& lineText, ConsoleOutput& console);

    // The board's own text of the last PV written.
    const Text& lastReportedPv() const { return lastReportedPv_; }

  private:
    PvView view_;
    Text lastReportedPv_;
};

}  // namespace zeph
