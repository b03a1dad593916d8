// SPDX-License-Identifier: GPL-3.0-or-later
// The settings a GUI's engine dialog can change: the port, its speed, the session log and the
// form of the variations, offered as UCI options after OwnBook.
//
// Their defaults are what the settings file and the command line gave. A "setoption" for one of
// them changes the settings the next board session is opened with; a value that cannot be used
// changes nothing and gets one "info string" line that names the option and why.
#pragma once

#include "control/settings.hpp"
#include "host/console.hpp"
#include "host/text.hpp"

namespace zeph {

inline constexpr char kPortOption[] = "Port";
inline constexpr char kBaudOption[] = "Baud";
inline constexpr char kLogFileOption[] = "Log File";
inline constexpr char kVariationOption[] = "Variation Notation";

// The value by which a GUI shows (and sends back) an empty string option.
inline constexpr char kEmptyOptionValue[] = "<empty>";

// The port value that finds the board by itself, in any case.
inline constexpr char kAutoPort[] = "auto";

// Whether a port name asks for the board to be found: "auto" in any case.
bool isAutoPort(const Text& portName);

// The option lines for Port, Baud, Log File and Variation Notation, defaults from `settings`.
void writeOptionLines(const StartupSettings& settings, ConsoleOutput& console);

// What one "setoption" line did.
struct OptionChange {
    bool ours = false;         // it names one of the options above
    bool changed = false;      // the settings now differ from before
    bool portChanged = false;  // the port or its speed changed: an open session is to be closed
    Text message;              // the "info string" line for a value that cannot be used; else empty
};

// Applies "setoption name NAME [value VALUE]" to `settings` when NAME (case ignored) is one of
// the options above; any other line, other options included, changes nothing and is not ours.
OptionChange applySetOption(const Text& commandText, StartupSettings& settings);

}  // namespace zeph
