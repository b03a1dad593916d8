// SPDX-License-Identifier: GPL-3.0-or-later
// The settings the GUI's engine dialog can change: their option lines and "setoption".
#include "control/uci_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.hpp"

namespace zeph {

namespace {

using namespace std::string_literals;
using test::RecordingConsole;

// Each case feeds one StartupSettings to writeOptionLines and compares everything the console
// recorded, so the order of the option lines, their number and their exact text all count.
TEST(UciOptions, OptionLinesShowTheSettings) {
    struct Case {
        const char* name;
        StartupSettings settings;
        std::vector<Text> lines;
    };
    // Four fields are moved off their defaults, so each of the four option lines has to differ
    // from the "defaults" case. A line that ignored its setting would show up here.
    StartupSettings changed;
    changed.portName = "/dev/ttyUSB0";
    // The sign checks that the speed is shown as a number and not as typed: "+9600" has to come
    // out as "default 9600", which matches an entry of the var list.
    changed.baudText = "+9600";
    changed.logFileName = "board.log";
    changed.pvNotation = PvNotation::board;
    StartupSettings odd;
    // 31250 is not among the ten usual speeds. The expected line lists it as a var of its own, in
    // ascending place between 19200 and 38400.
    odd.baudText = "31250";
    odd.portName = "";
    StartupSettings unusable;
    unusable.baudText = "fast";
    // Starts with a space so that it can be appended straight after the default speed. The 31250
    // case can't use it, because its extra entry falls in the middle of the list, and so spells
    // out the whole line.
    const Text speeds =
        " var 300 var 600 var 1200 var 2400 var 4800 var 9600 var 19200 var 38400 "
        "var 57600 var 115200";
    const std::vector<Case> cases = {
        {"defaults",
         StartupSettings(),
         {"option name Port type string default COM1:",
          "option name Baud type combo default 1200" + speeds,
          "option name Log File type string default <empty>",
          "option name Variation Notation type combo default uci var uci var board"}},
        {"settings of their own",
         changed,
         {"option name Port type string default /dev/ttyUSB0",
          "option name Baud type combo default 9600" + speeds,
          "option name Log File type string default board.log",
          "option name Variation Notation type combo default board var uci var board"}},
        {"a speed of its own is offered too; an empty port shows as <empty>",
         odd,
         {"option name Port type string default <empty>",
          "option name Baud type combo default 31250 var 300 var 600 var 1200 var 2400 var 4800 "
          "var 9600 var 19200 var 31250 var 38400 var 57600 var 115200",
          "option name Log File type string default <empty>",
          "option name Variation Notation type combo default uci var uci var board"}},
        {"a speed that cannot be used: the default speed",
         unusable,
         {"option name Port type string default COM1:",
          "option name Baud type combo default 1200" + speeds,
          "option name Log File type string default <empty>",
          "option name Variation Notation type combo default uci var uci var board"}},
    };
    for (const Case& c : cases) {
        // A new console for each case, since the recorder keeps adding to its output and would
        // otherwise carry the lines of earlier cases along.
        RecordingConsole console;
        writeOptionLines(c.settings, console);
        // lines() splits at CR LF and returns an unfinished tail as an extra element, so a stray
        // write after the last option line fails the comparison too.
        EXPECT_EQ(console.lines(), c.lines) << c.name;
    }
}

TEST(UciOptions, SetOptionGoodBadAndUnknown) {
    struct Case {
        Text line;
        // Tells whether the option name was recognised, not whether the value was accepted: "Baud
        // value fast" is refused and still ours, while Hash is not.
        bool ours;
        // Covers the speed as well as the port name: "Baud value 9600" sets it with the port still
        // COM1:. It stays false when the value given equals the current one, as with COM1: or
        // 1200.
        bool portChanged;
        // This and the next three fields are the settings expected after the call. Rows that are
        // refused or not ours repeat the defaults: COM1:, 1200, no log file, uci.
        Text portName;
        Text baudText;
        Text logFileName;
        PvNotation pv;
        Text message;  // a prefix of the one line written; empty: none
    };
    const PvNotation U = PvNotation::uci;
    const PvNotation B = PvNotation::board;
    const Text refusedPort = "info string Option Port: ";
    // Option names match in any letter case and extra spaces around the parts are dropped, but a
    // space inside a value stays, as in "/tmp/board game.log". The value <empty> clears the log
    // file yet is refused for the port.
    const std::vector<Case> cases = {
        // Ports as argument 1 takes them: numbers in capitals, devices and addresses as written.
        {"setoption name Port value com2:", true, true, "COM2:", "1200", "", U, ""},
        {"setoption name port value /dev/ttyUSB0", true, true, "/dev/ttyUSB0", "1200", "", U, ""},
        {"setoption name Port value socket://192.168.1.5:4001", true, true,
         "socket://192.168.1.5:4001", "1200", "", U, ""},
        {"setoption name Port value rfc2217://board:2217", true, true, "rfc2217://board:2217",
         "1200", "", U, ""},
        {"setoption name Port value AUTO", true, true, "auto", "1200", "", U, ""},
        {"setoption  name  PORT  value  COM1:  ", true, false, "COM1:", "1200", "", U, ""},
        // Values that cannot be used change nothing and are named.
        {"setoption name Port value COM2", true, false, "COM1:", "1200", "", U,
         refusedPort + "\"COM2\" is not a port name: a port number ends with its colon (COM2:)"},
        {"setoption name Port value", true, false, "COM1:", "1200", "", U,
         refusedPort + "an empty port name opens nothing"},
        {"setoption name Port value <empty>", true, false, "COM1:", "1200", "", U,
         refusedPort + "an empty port name"},
        {"setoption name Port value /dev/tty\x01USB0", true, false, "COM1:", "1200", "", U,
         refusedPort + "the port name holds control bytes"},
        // Speeds: one of those offered.
        {"setoption name Baud value 9600", true, true, "COM1:", "9600", "", U, ""},
        {"setoption name Baud value 1200", true, false, "COM1:", "1200", "", U, ""},
        {"setoption name Baud value 1201", true, false, "COM1:", "1200", "", U,
         "info string Option Baud: \"1201\" is not one of the speeds 300, 600, 1200"},
        {"setoption name Baud value fast", true, false, "COM1:", "1200", "", U,
         "info string Option Baud: \"fast\" is not one of the speeds"},
        {"setoption name Baud", true, false, "COM1:", "1200", "", U,
         "info string Option Baud: \"\" is not one of the speeds"},
        // The log and the variations: no new session for them.
        {"setoption name Log File value /tmp/board game.log", true, false, "COM1:", "1200",
         "/tmp/board game.log", U, ""},
        {"setoption name log file value <empty>", true, false, "COM1:", "1200", "", U, ""},
        {"setoption name Log File value a\tb", true, false, "COM1:", "1200", "", U,
         "info string Option Log File: the file name holds control bytes"},
        {"setoption name Variation Notation value board", true, false, "COM1:", "1200", "", B, ""},
        {"setoption name Variation Notation value san", true, false, "COM1:", "1200", "", U,
         "info string Option Variation Notation: \"san\" is neither uci nor board"},
        // Not ours: other options, and lines that are not a setoption.
        {"setoption name OwnBook value false", false, false, "COM1:", "1200", "", U, ""},
        {"setoption name Hash value 32", false, false, "COM1:", "1200", "", U, ""},
        {"setoption Port value COM2:", false, false, "COM1:", "1200", "", U, ""},
        {"setoption name", false, false, "COM1:", "1200", "", U, ""},
    };
    for (const Case& c : cases) {
        // Every row starts again from the defaults, so rows don't depend on their order and
        // "changed" always means changed from COM1: at 1200.
        StartupSettings settings;
        const OptionChange change = applySetOption(c.line, settings);
        EXPECT_EQ(change.ours, c.ours) << c.line;
        EXPECT_EQ(change.portChanged, c.portChanged) << c.line;
        // All four settings are compared in every row, so a command that also altered a setting it
        // doesn't name would be caught.
        EXPECT_EQ(settings.portName, c.portName) << c.line;
        EXPECT_EQ(settings.baudText, c.baudText) << c.line;
        EXPECT_EQ(settings.logFileName, c.logFileName) << c.line;
        EXPECT_EQ(settings.pvNotation, c.pv) << c.line;
        // Only the beginning is compared, which lets the row for 1201 stop after "300, 600, 1200"
        // without listing the remaining speeds.
        EXPECT_TRUE(change.message.starts_with(c.message)) << c.line << ": " << change.message;
        // Needed beside the prefix check, because every string starts with an empty prefix: a row
        // expecting no message would otherwise accept any message.
        EXPECT_EQ(change.message.empty(), c.message.empty()) << c.line << ": " << change.message;
        if (!c.message.empty()) {
            // The ending is the same for every refusal, so it is checked here once and left out of
            // the rows.
            EXPECT_TRUE(change.message.ends_with("; nothing changed")) << change.message;
        }
    }
}

// The same speed written another way is no change of the line.
TEST(UciOptions, TheSameSpeedWrittenOtherwiseIsNoChange) {
    StartupSettings settings;
    // Differs from the "9600" sent below as text but not as a number, so comparing the two strings
    // would wrongly report a change.
    settings.baudText = "+9600";
    const OptionChange change = applySetOption("setoption name Baud value 9600", settings);
    EXPECT_FALSE(change.portChanged);
    // The stored text still takes the new spelling, even though no change is reported.
    EXPECT_EQ(settings.baudText, "9600");
}

}  // namespace
}  // namespace zeph
