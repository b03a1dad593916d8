// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/port.hpp"

#include <string>

namespace zeph {

// Builds one line of text from the settings as they stand, unchecked, so a speed left at 0 reads
// "0 baud".
Text describeLineSettings(const LineSettings& settings) {
    // Only the exact text "1" takes the singular: "1.5" gives "1.5 stop bits".
    return std::to_string(settings.speed) + " baud, " + std::to_string(settings.dataBits) +
           " data bits, parity " + settings.parity + ", " + settings.stopBits +
           (settings.stopBits == "1" ? " stop bit" : " stop bits") + ", flow control " +
           settings.flowControl;
}

}  // namespace zeph
