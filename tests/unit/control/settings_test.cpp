// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up settings: settings-file lines, the settings file itself, the command line, the usage
// screen and the open text.
#include "control/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "host/text_file.hpp"

namespace zeph {
namespace {

using test::RecordingConsole;

// Checks how start-up settings are built up in layers: defaults first, then the lines of a
// settings file, then the command line, each step changing one StartupSettings record in place.
// Case tables pair an input with the whole record it should leave, built with the chained Settings
// helper, so a change to a field the input should not touch fails as well. Tests that need real
// files share a fixture with a temporary folder, while the search order runs against an in-memory
// list of files that are said to exist. The usage screen is captured by a recording console.
const char kDefaultOpenText[] = "COM1:1200,N,8,1,CS0,DS0,CD0,RS,BIN";

}  // namespace

// Every field, so a failed comparison shows what differs.
void PrintTo(const StartupSettings& s, std::ostream* out) {
    *out << "{com=" << testing::PrintToString(s.portName)
         << " baud=" << testing::PrintToString(s.baudText)
         << " name=" << testing::PrintToString(s.engineName)
         << " modul=" << testing::PrintToString(s.moduleName)
         << " pv=" << (s.pvNotation == PvNotation::board ? "board" : "uci")
         << " log=" << testing::PrintToString(s.logFileName) << " table=";
    // The device is printed in quotes, so a port mapped to nothing shows as com2="" and can be
    // told from a port with no entry.
    for (const auto& [number, device] : s.portTable) {
        *out << " com" << number << "=" << testing::PrintToString(device);
    }
    *out << "}";
}

namespace {

// The defaults with the named settings changed; each is named by its settings-file key.
struct Settings : StartupSettings {
    // Returns the object itself so that calls chain on a temporary, as in
    // Settings().com("COM2:").baud("9600"). The value goes into the inherited field without any
    // cleaning, so expected values must be written as the parser leaves them: "MyEngine", not "My
    // Engine". Settings adds no fields, so copying it into a plain StartupSettings in the case
    // tables loses nothing.
    Settings& com(Text value) {
        portName = std::move(value);
        return *this;
    }
    Settings& baud(Text value) {
        baudText = std::move(value);
        return *this;
    }
    Settings& name(Text value) {
        engineName = std::move(value);
        return *this;
    }
    // Spelled like the key: "modul=" is read, while "module=" is ignored.
    Settings& modul(Text value) {
        moduleName = std::move(value);
        return *this;
    }
    // The default is already empty, which is why a "log=" row can expect plain defaults.
    Settings& log(Text value) {
        logFileName = std::move(value);
        return *this;
    }
    Settings& pv(PvNotation value) {
        pvNotation = value;
        return *this;
    }
    // Replaces the whole table, so a case with several ports has to pass them in one call.
    Settings& table(PortTable value) {
        portTable = std::move(value);
        return *this;
    }
};

// Spells out each field instead of using Settings, because Settings starts from the same defaults
// and would hide a changed one.
TEST(StartupSettings, Defaults) {
    const StartupSettings settings;
    EXPECT_EQ(settings, (StartupSettings{.portName = "COM1:",
                                         .baudText = "1200",
                                         .engineName = "",
                                         .moduleName = "",
                                         .pvNotation = PvNotation::uci,
                                         .logFileName = "",
                                         .portTable = {}}));
    // The text is the port name, the baud text and a fixed tail joined directly: "COM1:" and
    // "1200" give "COM1:1200" before the first comma.
    EXPECT_EQ(portOpenText(settings), kDefaultOpenText);
}

// ---------------------------------------------------------------------------------------------
// applySettingsLine

// Lines applied in order to the defaults, and the whole record they leave.
struct LinesCase {
    // Applied one after another to the same record, so a row can show a later line overriding an
    // earlier one.
    std::vector<Text> lines;
    // An empty {} in the table means the defaults: the line was ignored, or it set a value that
    // was already there.
    StartupSettings expected;
};

// Lines that set some keys more than once, and each port's device twice.
const std::vector<Text> kSeveralLines = {
    "baud=2400", "com2=/dev/ttyUSB0", "com=COM2:",  "com3=/dev/ttyUSB1",
    "baud=9600", "com2=/dev/ttyACM0", "name=First", "name=Second"};

// Works on a copy, so the shared list stays as it is for other rows. The extra lines go to the
// end, where they win over earlier lines with the same key.
std::vector<Text> severalLinesThen(const std::vector<Text>& more) {
    std::vector<Text> lines = kSeveralLines;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Pins the parsing rules: spaces vanish inside keys and values alike, so "  BAUD = 9 600  " sets
// "9600", but tabs stay, so a leading tab spoils the key. The first "=" splits the line and later
// ones belong to the value: "com=COM2:baud=9600" sets only the port name. Keys match in any case
// but must match whole, so "names=" and "pvs=" do nothing.
TEST(ApplySettingsLine, KeysValuesCleaningAndOrder) {
    // What the repeated lines leave: com2 is first /dev/ttyUSB0 and then /dev/ttyACM0, so the
    // second device stays, and com3 keeps its single value.
    const PortTable severalTable = {{2, "/dev/ttyACM0"}, {3, "/dev/ttyUSB1"}};
    // For the numbered keys, what stands between "com" and "=" must be digits once spaces are
    // gone. "com007" and "c o m 3" give ports 7 and 3, while "comx", "com-2", "com2x" and "com2:"
    // are ignored. In the pv rows, "pv=raw" after "pv=Board" keeps board, and a further "pv=UCI"
    // switches back.
    const std::vector<LinesCase> cases = {
        // Keys, values and cleaning.
        {{"com = COM2:"}, Settings().com("COM2:")},
        {{"COM=COM2:"}, Settings().com("COM2:")},
        {{"com=com2:"}, Settings().com("com2:")},
        {{"name=My Engine"}, Settings().name("MyEngine")},
        {{"NaMe = Ab Cd"}, Settings().name("AbCd")},
        {{"modul=Tournament 2"}, Settings().modul("Tournament2")},
        {{"module=Tournament"}, {}},
        {{"com="}, Settings().com("")},
        {{"baud="}, Settings().baud("")},
        {{"  BAUD = 9 600  "}, Settings().baud("9600")},
        {{"com=COM2:baud=9600"}, Settings().com("COM2:baud=9600")},
        {{";com=COM2:"}, {}},
        {{"\tcom=COM2:"}, {}},
        {{"com=\tCOM2:"}, Settings().com("\tCOM2:")},
        {{"c o m = COM5:"}, Settings().com("COM5:")},
        {{"com:COM2:"}, {}},
        {{""}, {}},
        {{"   "}, {}},
        {{"# a comment"}, {}},
        {{"names=x"}, {}},
        // "pv=" takes "uci" or "board" in any case; any other value changes nothing.
        {{"pv=board"}, Settings().pv(PvNotation::board)},
        {{" PV = Bo ard "}, Settings().pv(PvNotation::board)},
        {{"pv=BOARD"}, Settings().pv(PvNotation::board)},
        {{"pv=uci"}, {}},
        {{"pv="}, {}},
        {{"pv=boards"}, {}},
        {{"pvs=board"}, {}},
        // "log=" names the session log like any other key; it touches no other setting.
        {{"log=zephrantile.log"}, Settings().log("zephrantile.log")},
        {{"LOG = C:\\Logs\\Board.log"}, Settings().log("C:\\Logs\\Board.log")},
        {{"Log=/var/tmp/My Board.log"}, Settings().log("/var/tmp/MyBoard.log")},
        {{"log="}, {}},
        {{"logfile=x.log"}, {}},
        {{"; log=x.log"}, {}},
        {{"com=COM2:log=x.log"}, Settings().com("COM2:log=x.log")},
        // "comN=" lines name the device for port N; "com=" stays the port name.
        {{"com2=/dev/ttyUSB0"}, Settings().table({{2, "/dev/ttyUSB0"}})},
        {{"COM1 = /dev/serial/by-id/usb-Board_X-if00"},
         Settings().table({{1, "/dev/serial/by-id/usb-Board_X-if00"}})},
        {{"Com12=/tmp/My Pty"}, Settings().table({{12, "/tmp/MyPty"}})},
        {{"com007=/dev/ttyACM0"}, Settings().table({{7, "/dev/ttyACM0"}})},
        {{"c o m 3 = /dev/ttyS9"}, Settings().table({{3, "/dev/ttyS9"}})},
        {{"comx=/dev/ttyUSB0"}, {}},
        {{"com2:=/dev/ttyUSB0"}, {}},
        {{"com-2=/dev/ttyUSB0"}, {}},
        {{"com2x=/dev/ttyUSB0"}, {}},
        {{";com2=/dev/ttyUSB0"}, {}},
        // "com2=" maps port 2 to the empty rest like any other value, and as the last line for
        // port 2 it wins: the port then has no device to open rather than falling back to the
        // platform's own name for it.
        {{"com2="}, Settings().table({{2, ""}})},
        {{"com2=", "com2=/dev/ttyUSB0", "com2 ="}, Settings().table({{2, ""}})},
        // Later lines win, key by key.
        {kSeveralLines, Settings().com("COM2:").baud("9600").name("Second").table(severalTable)},
        // "pv=" goes back and forth; a value it does not know leaves it where it was.
        {severalLinesThen({"pv=board", "pv=uci", "pv=Board", "pv=raw"}), Settings()
                                                                             .com("COM2:")
                                                                             .baud("9600")
                                                                             .name("Second")
                                                                             .pv(PvNotation::board)
                                                                             .table(severalTable)},
        {severalLinesThen({"pv=board", "pv=uci", "pv=Board", "pv=raw", "pv=UCI"}),
         Settings()
             .com("COM2:")
             .baud("9600")
             .name("Second")
             .pv(PvNotation::uci)
             .table(severalTable)},
    };
    for (const LinesCase& c : cases) {
        // A fresh record for each row, so no row depends on the ones before it.
        StartupSettings settings;
        Text what;
        for (const Text& line : c.lines) {
            applySettingsLine(settings, line);
            // Brackets make leading and trailing spaces visible when a row fails.
            what += "[" + line + "]";
        }
        EXPECT_EQ(settings, c.expected) << what;
    }
}

// ---------------------------------------------------------------------------------------------
// readSettingsFile

class SettingsFileTest : public ::testing::Test {
  protected:
    // Two random numbers in the name keep test processes that run at the same time out of each
    // other's folders.
    void SetUp() override {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() /
               ("zephrantile-settings-test-" + std::to_string(random()) + "-" +
                std::to_string(random()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // The overload taking an error code does not throw for file system errors, so a folder
        // that cannot be removed does not turn a passed test into a failure.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Binary mode writes the bytes as given, which the CR LF test needs, since text mode on
    // Windows would turn "\n" into "\r\n". The stream closes when the function returns, so the
    // content is flushed before the caller opens the path. Folders inside the name must already
    // exist, because ofstream does not create them.
    Text writeFile(const Text& name, const Text& bytes) {
        const std::filesystem::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out << bytes;
        return path.string();
    }

    // Set by SetUp before each test body and removed with its contents by TearDown.
    std::filesystem::path dir_;
};

// The engine name is set beforehand so that a reader which reset the record to defaults would be
// caught; starting from defaults could not show the difference.
TEST_F(SettingsFileTest, MissingFileLeavesTheSettings) {
    StartupSettings settings;
    settings.engineName = "Kept";
    readSettingsFile(settings, (dir_ / "zephrantile.ini").string());
    EXPECT_EQ(settings, Settings().name("Kept"));
}

// The path exists under the right name but holds no lines, and the record must come through
// untouched.
TEST_F(SettingsFileTest, DirectoryIsNoSettingsFile) {
    std::filesystem::create_directory(dir_ / "zephrantile.ini");
    StartupSettings settings;
    readSettingsFile(settings, (dir_ / "zephrantile.ini").string());
    EXPECT_EQ(settings, StartupSettings{});
}

// One file covers what line-by-line reading has to get right: a comment and a blank line change
// nothing, the unknown "module" key does not stop the reading, the second baud line replaces 2400
// with 9600, and the last line counts although no newline ends it.
TEST_F(SettingsFileTest, EveryLineIsApplied) {
    const Text file = writeFile("zephrantile.ini",
                                "; board on the USB adapter\n"
                                "com = COM2:\n"
                                "baud=2400\n"
                                "\n"
                                "com2 = /dev/ttyUSB0\n"
                                "name=My Engine\n"
                                "module=ignored\n"
                                "baud = 9600\n"
                                "modul=Tournament 2");
    StartupSettings settings;
    readSettingsFile(settings, file);
    EXPECT_EQ(settings, (Settings()
                             .com("COM2:")
                             .baud("9600")
                             .name("MyEngine")
                             .modul("Tournament2")
                             .table({{2, "/dev/ttyUSB0"}})));
}

// A carriage return must not end up in a value: "COM3:\r" would print almost like "COM3:" but name
// a different port. Both files come from the same text, so line endings are their only difference.
TEST_F(SettingsFileTest, CrLfLinesReadLikeLfLines) {
    const Text body = "com=COM3:\nbaud=4800\nname=Board\ncom1=/dev/ttyACM0\nmodul=Easy\n";
    Text crlf;
    for (char c : body) {
        // Puts "\r" in front of each "\n", so "baud=4800\n" becomes "baud=4800\r\n".
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    StartupSettings fromLf;
    readSettingsFile(fromLf, writeFile("lf.ini", body));
    StartupSettings fromCrLf;
    readSettingsFile(fromCrLf, writeFile("crlf.ini", crlf));

    const StartupSettings expected =
        Settings().com("COM3:").baud("4800").name("Board").modul("Easy").table(
            {{1, "/dev/ttyACM0"}});
    EXPECT_EQ(fromLf, expected) << "LF file";
    EXPECT_EQ(fromCrLf, expected) << "CR LF file";
}

// The example settings file that the packages ship: as it stands it changes nothing, and each of
// its commented-out settings, with its "#" removed, is read as the setting it explains.
TEST_F(SettingsFileTest, ShippedExampleFile) {
    // ZEPH_SOURCE_DIR has to come from the build as a string; the test reads the example from the
    // source tree, not a copy in the temporary folder.
    const std::filesystem::path example =
        std::filesystem::path(ZEPH_SOURCE_DIR) / "zephrantile.ini.example";
    StartupSettings asShipped;
    readSettingsFile(asShipped, example.string());
    EXPECT_EQ(asShipped, StartupSettings{});

    std::ifstream in(example, std::ios::binary);
    // Needed because a missing file also leaves the defaults, so the check above would pass
    // without any example there. Stopping here gives the reason, rather than a count of zero
    // further down.
    ASSERT_TRUE(in) << example;
    const StartupSettings expected =
        Settings()
            .com("COM2:")
            .baud("9600")
            .name("Board")
            .modul("Level5")
            .pv(PvNotation::board)
            .log("zephrantile.log")
            .table({{1, "/dev/ttyUSB0"},
                    {2, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600xyz-if00-port0"},
                    {3, "\\\\.\\COM12"},
                    {4, "socket://raspberrypi.local:3333"},
                    {5, "rfc2217://192.168.1.20:3334"}});
    // Carried from line to line, so at the end it holds the sum of the commented-out settings.
    StartupSettings uncommented;
    int settingLines = 0;
    for (std::string line; std::getline(in, line);) {
        // A commented-out setting: "#" right before its key; prose has a space there.
        if (line.size() > 1 && line[0] == '#' && line[1] != ' ' && line[1] != '-') {
            // The copy lets the next check prove that this one line changed something. It follows
            // that a setting in the example must differ from the value in force before it:
            // "#baud=1200" as the first baud line would fail here, since 1200 is the default.
            const StartupSettings before = uncommented;
            applySettingsLine(uncommented, line.substr(1));
            EXPECT_NE(uncommented, before) << "not read as a setting: " << line;
            ++settingLines;
        }
    }
    // Six single settings (com, baud, name, modul, pv, log) and five port devices. A setting added
    // to the example needs this count and the expected record changed together.
    EXPECT_EQ(settingLines, 11);
    EXPECT_EQ(uncommented, expected);
}

TEST_F(SettingsFileTest, EmptyFileChangesNothing) {
    StartupSettings settings;
    readSettingsFile(settings, writeFile("zephrantile.ini", ""));
    EXPECT_EQ(settings, StartupSettings{});
}

// ---------------------------------------------------------------------------------------------
// applyCommandLine and portOpenText

CommandArguments arguments(std::vector<const char*> args) {
    // Puts a program name at index 0, as main() receives it, so the rows list only what a user
    // types: {"COM3:", "9600"} gives a count of 3.
    args.insert(args.begin(), "zephrantile");
    return CommandArguments(static_cast<int>(args.size()), args.data());
}

struct CommandLineCase {
    std::vector<const char*> args;
    // The expected return value: true when the first argument asks for the usage screen, in which
    // case the settings stay as they were.
    bool help;
    StartupSettings expected;
};

// The first argument is the port and the second the baud text; further ones are ignored. Help
// counts only in first place and as the whole argument, so "/help" is taken as a device path and
// "/h" in second place becomes the baud text. An empty argument ends the reading: {"", "9600"}
// changes nothing, and {"COM2:", "", "4800"} sets only the port. The baud text is not checked, as
// "9600baud" shows.
TEST(ApplyCommandLine, ArgumentsAndOpenText) {
    const std::vector<CommandLineCase> cases = {
        {{}, false, {}},
        {{"com3:"}, false, Settings().com("COM3:")},
        {{"COM3:", "9600"}, false, Settings().com("COM3:").baud("9600")},
        {{"COM3"}, false, Settings().com("COM3")},
        {{"", "9600"}, false, {}},
        {{"COM2:", "", "4800"}, false, Settings().com("COM2:")},
        {{"COM2:", "9600", "extra", "more"}, false, Settings().com("COM2:").baud("9600")},
        {{"COM2:", "/h"}, false, Settings().com("COM2:").baud("/h")},
        {{"com2:", "9600baud"}, false, Settings().com("COM2:").baud("9600baud")},
        // A device path or a network port keeps its case, colons and all.
        {{"/help"}, false, Settings().com("/help")},
        {{"/hh"}, false, Settings().com("/hh")},
        {{"/dev/ttyUSB0", "9600"}, false, Settings().com("/dev/ttyUSB0").baud("9600")},
        {{"/dev/ttyUSB0:"}, false, Settings().com("/dev/ttyUSB0:")},
        {{"/tmp/Board:A"}, false, Settings().com("/tmp/Board:A")},
        {{"rfc2217://Pi.local:3333"}, false, Settings().com("rfc2217://Pi.local:3333")},
        {{"SOCKET://Pi:2000", "4800"}, false, Settings().com("SOCKET://Pi:2000").baud("4800")},
        // Not a path here: "\\.\" is Windows's device namespace.
        {{"\\\\.\\com2"}, false, Settings().com("\\\\.\\COM2")},
        {{"dev/ttyUSB0:"}, false, Settings().com("DEV/TTYUSB0:")},
        {{"socket:/x"}, false, Settings().com("SOCKET:/X")},
        {{"/?"}, true, {}},
        {{"/h"}, true, {}},
        {{"/H"}, true, {}},
        {{"/?", "COM2:", "9600"}, true, {}},
        {{"/h", "9600"}, true, {}},
    };
    for (const CommandLineCase& c : cases) {
        Text what;
        for (const char* a : c.args) {
            what += Text("[") + a + "]";
        }
        StartupSettings settings;
        // The return value is checked along with the record, because a help request and an ignored
        // argument both leave the defaults.
        EXPECT_EQ(applyCommandLine(settings, arguments(c.args)), c.help) << what;
        EXPECT_EQ(settings, c.expected) << what;
    }
}

// A single argument replaces just the port; speed, name and port table from the file survive.
// "com4:" is raised to "COM4:".
TEST(ApplyCommandLine, OverridesTheSettingsFile) {
    StartupSettings settings;
    applySettingsLine(settings, "com=COM2:");
    applySettingsLine(settings, "baud=2400");
    applySettingsLine(settings, "name=Board");
    applySettingsLine(settings, "com4=/dev/ttyUSB0");
    EXPECT_FALSE(applyCommandLine(settings, arguments({"com4:"})));
    EXPECT_EQ(settings,
              (Settings().com("COM4:").baud("2400").name("Board").table({{4, "/dev/ttyUSB0"}})));
    // The open text carries the port name, not the device that the table gives for port 4.
    EXPECT_EQ(portOpenText(settings), "COM4:2400,N,8,1,CS0,DS0,CD0,RS,BIN");
}

// The port is set to COM2: first, so a help request that reset the record would show, as would one
// that went on to apply the 9600 behind it.
TEST(ApplyCommandLine, HelpAppliesNothing) {
    StartupSettings settings;
    applySettingsLine(settings, "com=COM2:");
    EXPECT_TRUE(applyCommandLine(settings, arguments({"/H", "9600"})));
    EXPECT_EQ(settings, Settings().com("COM2:"));
}

// The match covers the whole argument, so neither the shorter "/port" nor the longer "/portsx"
// counts. With no arguments there is just the program name, and the answer is false.
TEST(AsksForPortList, OnlyTheFirstArgumentInAnyCase) {
    EXPECT_TRUE(asksForPortList(arguments({"/ports"})));
    EXPECT_TRUE(asksForPortList(arguments({"/PORTS"})));
    EXPECT_TRUE(asksForPortList(arguments({"/Ports", "COM2:"})));
    EXPECT_FALSE(asksForPortList(arguments({})));
    EXPECT_FALSE(asksForPortList(arguments({"/port"})));
    EXPECT_FALSE(asksForPortList(arguments({"/portsx"})));
    EXPECT_FALSE(asksForPortList(arguments({"ports"})));
    EXPECT_FALSE(asksForPortList(arguments({"COM2:", "/ports"})));
    EXPECT_FALSE(asksForPortList(arguments({"/?"})));
}

TEST(NamesDeviceDirectly, PathsOfThisSystemAndNetworkPorts) {
    for (const char* name :
         {"/dev/ttyUSB0", "/dev/ttyUSB0:", "/", "/dev/serial/by-id/usb-X:if00",
          "socket://127.0.0.1:2000", "rfc2217://[::1]:3333", "RFC2217://h:1", "socket://"}) {
        EXPECT_TRUE(namesDeviceDirectly(name)) << name;
    }
    // Near misses: relative paths, a drive letter, the Windows device prefix, a single slash after
    // the scheme, an unlisted scheme, and a leading space, which is not trimmed here.
    for (const char* name : {"", "COM1:", "COM2", "SER:", "dev/ttyUSB0", "./board", "X:/board",
                             "\\\\.\\COM3", "socket:/x", "tcp://h:1", " /dev/ttyUSB0"}) {
        EXPECT_FALSE(namesDeviceDirectly(name)) << name;
    }
}

// The path replaces COM2: but keeps its capital B and its colon. With no second argument the
// file's 4800 stays, and the entry for port 1 is kept although the port is now named directly.
TEST(ApplyCommandLine, DevicePathKeepsTheSettingsFileSpeedAndTable) {
    StartupSettings settings;
    applySettingsLine(settings, "com=COM2:");
    applySettingsLine(settings, "baud=4800");
    applySettingsLine(settings, "com1=/dev/ttyS0");
    EXPECT_FALSE(applyCommandLine(settings, arguments({"/dev/Board:1"})));
    EXPECT_EQ(settings, Settings().com("/dev/Board:1").baud("4800").table({{1, "/dev/ttyS0"}}));
    EXPECT_TRUE(namesDeviceDirectly(settings.portName));
    // Same text as portOpenText gives, without the port name in front, so a device path does not
    // get into the line options.
    EXPECT_EQ(portLineOptions(settings), "4800,N,8,1,CS0,DS0,CD0,RS,BIN");
}

// The colon has to come with the port name, since the join adds none: "SER:" and "31250" give
// "SER:31250". With both parts empty the text starts at the comma of the fixed tail.
TEST(PortOpenText, JoinsWithoutSeparators) {
    StartupSettings settings;
    settings.portName = "";
    settings.baudText = "";
    EXPECT_EQ(portOpenText(settings), ",N,8,1,CS0,DS0,CD0,RS,BIN");
    settings.portName = "SER:";
    settings.baudText = "31250";
    EXPECT_EQ(portOpenText(settings), "SER:31250,N,8,1,CS0,DS0,CD0,RS,BIN");
}

// ---------------------------------------------------------------------------------------------
// printUsage

TEST(PrintUsage, ExactScreen) {
    RecordingConsole console;
    printUsage(console);
    const std::vector<Text> lines = console.lines();
    // Fatal on purpose: the checks below index up to lines[11], and taking the last character
    // needs output that is not empty.
    ASSERT_EQ(lines.size(), 12u) << console.output;
    EXPECT_EQ(console.output.substr(console.output.size() - 1), "\n");
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Zephrantile for serial chess boards");
    // Looks only for the version number inside the line, so the wording around it may change; the
    // other lines are compared in full.
    EXPECT_NE(lines[2].find("1.1"), Text::npos) << lines[2];
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Usage: Zephrantile [/?] Or [/h]");
    EXPECT_EQ(lines[5], "       Zephrantile [COMx:] [baud]");
    EXPECT_EQ(lines[6], "Call without parameters sets COM1: with 1200 baud");
    EXPECT_EQ(lines[7], "Board shall be set to corresponding baud rate before!");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "e.g.   Zephrantile             (COM1: with 1200 baud)");
    EXPECT_EQ(lines[10], "       Zephrantile COM2:       (COM2: with 1200 baud)");
    EXPECT_EQ(lines[11], "       Zephrantile COM3: 9600  (COM3: with 9600 baud)");
}

}  // namespace
}  // namespace zeph

// ---------------------------------------------------------------------------------------------
// Where the settings file is looked for

namespace zeph {
namespace {

// An empty string stands for a variable that is not set. The working directory is fixed because
// the candidate list names that file without a folder; the directory itself appears only in the
// description.
SettingsEnvironment posixEnvironment(const Text& xdgConfigHome, const Text& home) {
    SettingsEnvironment environment;
    environment.system = SystemFamily::posix;
    environment.workingDirectory = "/work/here";
    environment.xdgConfigHome = xdgConfigHome;
    environment.home = home;
    return environment;
}

// The fixed working directory matters here: the row with program folder "c:\games" relies on it
// being the same folder in different case.
SettingsEnvironment windowsEnvironment(const Text& programFolder, const Text& appData) {
    SettingsEnvironment environment;
    environment.system = SystemFamily::windows;
    environment.workingDirectory = "C:\\Games";
    environment.programFolder = programFolder;
    environment.appData = appData;
    return environment;
}

TEST(SettingsFileSearch, OrderAndFirstFoundByPlace) {
    const Text user = "/home/ann/.config/zephrantile/zephrantile.ini";
    const Text xdg = "/xdg/zephrantile/zephrantile.ini";
    const Text etc = "/etc/zephrantile.ini";
    // One search: the files that are said to exist, the full list of places expected in order, and
    // the one that should be found, empty for none. The existing files may include places that
    // must not be searched, such as HOME's file while XDG_CONFIG_HOME is set, to prove they are
    // passed over.
    struct Case {
        const char* what;
        SettingsEnvironment environment;
        std::vector<Text> existing;
        std::vector<Text> candidates;
        Text found;
    };
    // A program folder equal to the working directory apart from case is dropped from the list, so
    // the same file is not listed twice. Unset folders add no entry, so two empty Windows folders
    // leave just the bare file name.
    const std::vector<Case> cases = {
        {"the working directory's file wins over every other",
         posixEnvironment("/xdg", "/home/ann"),
         {"zephrantile.ini", xdg, etc},
         {"zephrantile.ini", xdg, etc},
         "zephrantile.ini"},
        {"XDG_CONFIG_HOME when the working directory has none",
         posixEnvironment("/xdg", "/home/ann"),
         {xdg, user, etc},
         {"zephrantile.ini", xdg, etc},
         xdg},
        {"with XDG_CONFIG_HOME set, HOME's .config is not looked at",
         posixEnvironment("/xdg", "/home/ann"),
         {user},
         {"zephrantile.ini", xdg, etc},
         ""},
        {"HOME/.config without XDG_CONFIG_HOME",
         posixEnvironment("", "/home/ann"),
         {user, etc},
         {"zephrantile.ini", user, etc},
         user},
        {"a relative XDG_CONFIG_HOME counts as unset",
         posixEnvironment("xdg", "/home/ann"),
         {"xdg/zephrantile/zephrantile.ini", user},
         {"zephrantile.ini", user, etc},
         user},
        {"the system's file last",
         posixEnvironment("", "/home/ann"),
         {etc},
         {"zephrantile.ini", user, etc},
         etc},
        {"no HOME and no XDG_CONFIG_HOME: no user file",
         posixEnvironment("", ""),
         {etc},
         {"zephrantile.ini", etc},
         etc},
        {"none at all", posixEnvironment("/xdg", ""), {}, {"zephrantile.ini", xdg, etc}, ""},
        {"Windows: the program's folder, then APPDATA, and no /etc",
         windowsEnvironment("C:\\Zeph", "C:\\Users\\ann\\AppData\\Roaming"),
         {"C:\\Users\\ann\\AppData\\Roaming\\zephrantile\\zephrantile.ini", etc},
         {"zephrantile.ini", "C:\\Zeph\\zephrantile.ini",
          "C:\\Users\\ann\\AppData\\Roaming\\zephrantile\\zephrantile.ini"},
         "C:\\Users\\ann\\AppData\\Roaming\\zephrantile\\zephrantile.ini"},
        {"Windows: the file beside the program before APPDATA's",
         windowsEnvironment("C:\\Zeph", "C:\\Roaming"),
         {"C:\\Zeph\\zephrantile.ini", "C:\\Roaming\\zephrantile\\zephrantile.ini"},
         {"zephrantile.ini", "C:\\Zeph\\zephrantile.ini",
          "C:\\Roaming\\zephrantile\\zephrantile.ini"},
         "C:\\Zeph\\zephrantile.ini"},
        {"Windows: started in its own folder, that folder is the working directory",
         windowsEnvironment("c:\\games", "C:\\Roaming"),
         {},
         {"zephrantile.ini", "C:\\Roaming\\zephrantile\\zephrantile.ini"},
         ""},
        {"Windows: unknown folders are skipped",
         windowsEnvironment("", ""),
         {},
         {"zephrantile.ini"},
         ""},
    };
    for (const Case& c : cases) {
        std::vector<Text> asked;
        // Stands in for the disk: it answers from the row's list and notes each path asked about,
        // so the number of lookups can be checked too.
        const SettingsFileSearch search = findSettingsFile(c.environment, [&](const Text& file) {
            asked.push_back(file);
            return std::find(c.existing.begin(), c.existing.end(), file) != c.existing.end();
        });
        // The list is complete even when an early place matches, although the later ones were
        // never asked about.
        EXPECT_EQ(search.candidates, c.candidates) << c.what;
        EXPECT_EQ(search.found, c.found) << c.what;
        // The search stops at the first file found.
        const auto foundAt = std::find(c.candidates.begin(), c.candidates.end(), c.found);
        // The number of lookups expected: the position of the found file plus one, or the length
        // of the list if none is found. With candidates {zephrantile.ini, xdg, etc} and xdg found
        // at index 1, that is 2 lookups; with nothing found it is 3.
        const size_t wanted = foundAt == c.candidates.end() ? c.candidates.size()
                                                            : foundAt - c.candidates.begin() + 1;
        EXPECT_EQ(asked.size(), wanted) << c.what;
    }
}

TEST(SettingsFileSearch, DescriptionNamesTheFileOrEveryPlaceLookedAt) {
    const SettingsEnvironment environment = posixEnvironment("", "/home/ann");
    // Lets exactly one path exist; an empty string equals no candidate, so it gives the case where
    // nothing is found. The environment is passed again for the description because the working
    // directory's candidate is a bare name that does not say which folder was meant.
    const auto describe = [&](const Text& existing) {
        return describeSettingsSearch(
            findSettingsFile(environment, [&](const Text& file) { return file == existing; }),
            environment);
    };
    EXPECT_EQ(describe("zephrantile.ini"), "zephrantile.ini in the working directory /work/here");
    EXPECT_EQ(describe("/etc/zephrantile.ini"), "/etc/zephrantile.ini");
    EXPECT_EQ(describe(""),
              "none found; looked for zephrantile.ini in the working directory /work/here, "
              "/home/ann/.config/zephrantile/zephrantile.ini and /etc/zephrantile.ini");
}

TEST_F(SettingsFileTest, UserFileIsReadWhenTheWorkingDirectoryHasNone) {
    // The working directory of the test run has no settings file of its own.
    ASSERT_FALSE(fileExists(kSettingsFileName));
    // The folder has to exist before writeFile can create a file in it.
    std::filesystem::create_directories(dir_ / "zephrantile");
    const Text file = writeFile("zephrantile/zephrantile.ini", "com=COM4:\r\ncom4=/dev/pts/9\r\n");
    // The temporary folder acts as XDG_CONFIG_HOME, so the real files of the user running the test
    // play no part.
    SettingsEnvironment environment = posixEnvironment(dir_.string(), "/nonexistent-home");
    StartupSettings settings;
    // Unlike the table tests above, this looks at the real disk and reads what it finds, CR LF
    // endings included.
    const SettingsFileSearch search = readFirstSettingsFile(settings, environment);
    EXPECT_EQ(search.found, file);
    EXPECT_EQ(settings.portName, "COM4:");
    EXPECT_EQ(settings.portTable, (PortTable{{4, "/dev/pts/9"}}));

    // A folder of that name is no settings file: the search goes on and finds none.
    std::filesystem::remove(file);
    // The file had to be removed first, as a folder cannot take a path that a file still holds.
    std::filesystem::create_directories(file);
    StartupSettings untouched;
    // The machine running the test may have a system-wide file of its own, so the expected result
    // depends on that. The settings are not compared here, because such a file could change them.
    EXPECT_EQ(readFirstSettingsFile(untouched, environment).found,
              fileExists(kSystemSettingsFile) ? Text(kSystemSettingsFile) : Text());
}

}  // namespace
}  // namespace zeph
