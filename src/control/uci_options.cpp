// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/uci_options.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "control/port_search.hpp"

namespace zeph {

namespace {

// The speeds the Baud option offers: those the boards' own menus offer.
constexpr std::array<uint32_t, 10> kOfferedSpeeds = {300,  600,   1200,  2400,  4800,
                                                     9600, 19200, 38400, 57600, 115200};

// The speed a baud text gives the line, as the open reads it; none when it cannot be used.
std::optional<uint32_t> speedOf(const Text& baudText) {
    // The fixed options are appended so that the text parsed has the same form as the one
    // portLineOptions builds. A result of 0 is possible as far as the callers are concerned, and
    // they test for it.
    return parsePortOptions(baudText + kFixedPortOptions);
}

// The speeds offered, with the one the settings give when it is another usable speed.
std::vector<uint32_t> offeredSpeeds(const StartupSettings& settings) {
    std::vector<uint32_t> speeds(kOfferedSpeeds.begin(), kOfferedSpeeds.end());
    if (const std::optional<uint32_t> own = speedOf(settings.baudText);
        own && *own != 0 && std::find(speeds.begin(), speeds.end(), *own) == speeds.end()) {
        // The insertion relies on kOfferedSpeeds being in ascending order and keeps it so: 14400
        // goes between 9600 and 19200. A speed already in the list is not added twice.
        speeds.insert(std::upper_bound(speeds.begin(), speeds.end(), *own), *own);
    }
    return speeds;
}

// An option line needs a visible word for an empty default. applySetOption turns the same word
// back into an empty log file name, and portNameOf refuses it.
Text shownValue(const Text& value) {
    return value.empty() ? Text(kEmptyOptionValue) : value;
}

bool hasControlBytes(const Text& value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would count as below
        // 0x20 without this cast.
        const auto code = static_cast<unsigned char>(c);
        return code < 0x20 || code == 0x7F;
    });
}

// The words of a "setoption" line: the option's name (words between "name" and "value",
// joined by single spaces) and its value (everything after "value", trimmed).
struct SetOption {
    Text name;
    Text value;
};

// Words are kept as positions in the line, not as copies, so that the value can be cut from the
// original text with its inner spacing intact.
std::optional<SetOption> readSetOption(const Text& commandText) {
    std::vector<std::pair<size_t, size_t>> words;  // start, length
    for (size_t at = 0; at < commandText.size();) {
        if (commandText[at] == ' ' || commandText[at] == '\t') {
            ++at;
            continue;
        }
        // After the last word there is no separator and the search gives npos; the minimum turns
        // that into the end of the line.
        const size_t end = std::min(commandText.find_first_of(" \t", at), commandText.size());
        words.emplace_back(at, end - at);
        at = end;
    }
    auto word = [&](size_t i) { return commandText.substr(words[i].first, words[i].second); };
    // At least one word must follow "name". Both keywords are matched in lower case only.
    if (words.size() < 3 || word(0) != "setoption" || word(1) != "name") {
        return std::nullopt;
    }
    SetOption option;
    size_t i = 2;
    // The first "value" after the name's first position ends the name, so an option name cannot
    // contain that word.
    for (; i < words.size() && word(i) != "value"; ++i) {
        if (!option.name.empty()) {
            option.name += ' ';
        }
        option.name += word(i);
    }
    // Without a word after "value", or without "value" itself, the value stays empty. In
    // "setoption name X value 9600" the loop stops at word 3, and the value starts at word 4.
    if (i + 1 < words.size()) {
        option.value = trimSpaces(commandText.substr(words[i + 1].first));
    }
    return option;
}

// Joins the speeds for the refusal message, so the user sees the same choice that the combo option
// offers.
Text speedList(const std::vector<uint32_t>& speeds) {
    Text list;
    for (const uint32_t speed : speeds) {
        if (!list.empty()) {
            list += ", ";
        }
        list += std::to_string(speed);
    }
    return list;
}

// In UCI, an "info string" line is free text for the GUI to show. The wording promises that
// nothing changed, so a caller must not touch the settings before refusing.
Text refused(const char* option, const Text& why) {
    return Text("info string Option ") + option + ": " + why + "; nothing changed";
}

// The port name a value stands for, as argument 1 would give it, or the reason it cannot be one.
std::optional<Text> portNameOf(const Text& value, const StartupSettings& settings, Text& why) {
    // The placeholder counts as empty here, because a GUI may send back the default it was shown.
    if (value.empty() || value == kEmptyOptionValue) {
        why =
            "an empty port name opens nothing; give COMn: (with its colon), a device path, "
            "socket://HOST:PORT, rfc2217://HOST:PORT or auto";
        return std::nullopt;
    }
    if (hasControlBytes(value)) {
        why = "the port name holds control bytes";
        return std::nullopt;
    }
    // Asked before the device and port number checks, and stored under one fixed name however the
    // request was written.
    if (asksForPortSearch(value)) {
        return Text(kPortSearchName);
    }
    // Returned before the capitals below, since a device path or network address must keep its
    // case.
    if (namesDeviceDirectly(value)) {
        return value;
    }
    const Text name = toUpperAscii(value);
    // The check runs on the name with its line options, in the form in which the port is later
    // opened.
    if (!selectPortNumber(name + portLineOptions(settings))) {
        // The example in the message follows the input where it can: "com7" lacks only its colon,
        // so COM7: is suggested; "xyz" gets COM2:.
        why = "\"" + value + "\" is not a port name: a port number ends with its colon (COM" +
              (name.starts_with("COM") && name.find(':') == Text::npos ? name.substr(3) : "2") +
              ":), a device path begins with " + devicePathPrefix();
        return std::nullopt;
    }
    return name;
}

}  // namespace

void writeOptionLines(const StartupSettings& settings, ConsoleOutput& console) {
    console.writeConsoleLine(Text("option name ") + kPortOption + " type string default " +
                             shownValue(settings.portName));
    const std::vector<uint32_t> speeds = offeredSpeeds(settings);
    const std::optional<uint32_t> own = speedOf(settings.baudText);
    // An unusable speed in the settings is replaced by 1200 as the default shown. Either way the
    // default is among the "var" entries, because offeredSpeeds adds the settings' own speed.
    Text baud = Text("option name ") + kBaudOption + " type combo default " +
                (own && *own != 0 ? std::to_string(*own) : Text(kDefaultBaudText));
    for (const uint32_t speed : speeds) {
        baud += " var " + std::to_string(speed);
    }
    console.writeConsoleLine(baud);
    console.writeConsoleLine(Text("option name ") + kLogFileOption + " type string default " +
                             shownValue(settings.logFileName));
    console.writeConsoleLine(Text("option name ") + kVariationOption + " type combo default " +
                             (settings.pvNotation == PvNotation::board ? "board" : "uci") +
                             " var uci var board");
}

// A value is checked first and stored only if it passes, so a refusal leaves the settings as they
// were and sets the message. A line that is no complete "setoption" returns the untouched result.
OptionChange applySetOption(const Text& commandText, StartupSettings& settings) {
    OptionChange change;
    const std::optional<SetOption> option = readSetOption(commandText);
    if (!option) {
        return change;
    }
    // UCI option names ignore case, so both sides are lowered for each comparison.
    const Text name = toLowerAscii(option->name);
    const Text& value = option->value;
    const StartupSettings before = settings;
    change.ours = true;
    if (name == toLowerAscii(kPortOption)) {
        Text why;
        if (const std::optional<Text> port = portNameOf(value, settings, why)) {
            settings.portName = *port;
        } else {
            change.message = refused(kPortOption, why);
        }
    } else if (name == toLowerAscii(kBaudOption)) {
        const std::vector<uint32_t> speeds = offeredSpeeds(settings);
        // Nine digits are at most 999999999, which fits in 32 bits, so std::stoul can neither
        // throw nor lose digits in the cast.
        const bool digits = !value.empty() && value.size() <= 9 &&
                            value.find_first_not_of("0123456789") == Text::npos;
        const uint32_t speed = digits ? static_cast<uint32_t>(std::stoul(value)) : 0;
        if (digits && std::find(speeds.begin(), speeds.end(), speed) != speeds.end()) {
            // Written anew from the number, so leading zeros vanish: "09600" is stored as "9600".
            settings.baudText = std::to_string(speed);
        } else {
            change.message = refused(
                kBaudOption, "\"" + value + "\" is not one of the speeds " + speedList(speeds));
        }
    } else if (name == toLowerAscii(kLogFileOption)) {
        if (hasControlBytes(value)) {
            change.message = refused(kLogFileOption, "the file name holds control bytes");
        } else {
            // The placeholder and an empty value both end up as an empty name, which means no log.
            settings.logFileName = value == kEmptyOptionValue ? Text() : value;
        }
    } else if (name == toLowerAscii(kVariationOption)) {
        const Text form = toLowerAscii(value);
        if (form == "uci") {
            settings.pvNotation = PvNotation::uci;
        } else if (form == "board") {
            settings.pvNotation = PvNotation::board;
        } else {
            change.message =
                refused(kVariationOption, "\"" + value + "\" is neither uci nor board");
        }
    } else {
        // The option has a name this function does not handle; the settings are untouched, and the
        // caller can see that it is not one of these.
        change.ours = false;
    }
    // Compares every field with the copy taken at the start, so setting a value that is already in
    // force does not count as a change. Going from "+9600" to "9600" gives changed but not
    // portChanged.
    change.changed = !(settings == before);
    // A speed written another way ("+9600" in the settings, "9600" here) is the same line.
    change.portChanged = settings.portName != before.portName ||
                         speedOf(settings.baudText) != speedOf(before.baudText);
    return change;
}

}  // namespace zeph
