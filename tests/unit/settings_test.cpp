// Start-up settings: settings-file lines, the settings file itself, the command line, the usage
// screen and the open text.
#include "control/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fakes.hpp"

namespace zeph {
namespace {

using test::RecordingConsole;

// What portOpenText gives for untouched settings: the port "COM1:" with the baud "1200" set
// directly behind it, then the fixed tail. The command-line cases expect the same text whenever no
// argument is applied, as with a help request or an empty first argument.
const char kDefaultOpenText[] = "COM1:1200,N,8,1,CS0,DS0,CD0,RS,BIN";

// The settings as fields, for comparing whole records.
struct Fields {
    // Port and baud start from the named constants, so a case lists only what its line changes and
    // Fields{} stands for "nothing changed". The literal values behind the constants are pinned
    // through kDefaultOpenText.
    Text portName = kDefaultPortName;
    Text baudText = kDefaultBaudText;
    Text engineName;
    Text moduleName;
    PvNotation pvNotation = PvNotation::uci;
    // Port number to device text. It is compared as a whole, so an entry too many fails a test
    // just as a missing one does.
    PortTable portTable;
};

// EXPECT rather than ASSERT lets one call report each field that differs. The log file name is not
// compared here; the test for "log=" checks it on its own.
void expectSettings(const StartupSettings& settings, const Fields& expected, const Text& what) {
    EXPECT_EQ(settings.portName, expected.portName) << what;
    EXPECT_EQ(settings.baudText, expected.baudText) << what;
    EXPECT_EQ(settings.engineName, expected.engineName) << what;
    EXPECT_EQ(settings.moduleName, expected.moduleName) << what;
    EXPECT_EQ(settings.portTable, expected.portTable) << what;
    // Both sides are reduced to "is it the board's notation", so a mismatch prints as true against
    // false, and the added text names the setting meant.
    EXPECT_EQ(settings.pvNotation == PvNotation::board, expected.pvNotation == PvNotation::board)
        << what << ": pv=board";
}

// This helper and the ones after it change one field and leave the others at their defaults, so a
// case built with them also proves that its line touched nothing else.
Fields withPort(Text port) {
    Fields f;
    f.portName = std::move(port);
    return f;
}
Fields withBaud(Text baud) {
    Fields f;
    f.baudText = std::move(baud);
    return f;
}
Fields withEngine(Text name) {
    Fields f;
    f.engineName = std::move(name);
    return f;
}
Fields withModule(Text name) {
    Fields f;
    f.moduleName = std::move(name);
    return f;
}
Fields withPvInBoardNotation() {
    Fields f;
    f.pvNotation = PvNotation::board;
    return f;
}
// Replaces the whole table, so the entries given are the only ones allowed.
Fields withTable(PortTable table) {
    Fields f;
    f.portTable = std::move(table);
    return f;
}

TEST(StartupSettings, Defaults) {
    StartupSettings settings;
    expectSettings(settings, Fields{}, "defaults");
    EXPECT_EQ(portOpenText(settings), kDefaultOpenText);
}

// ---------------------------------------------------------------------------------------------
// applySettingsLine

struct LineCase {
    Text line;
    Fields expected;
};

// The cases fix these rules: keys match in any letter case, spaces vanish from key and value
// alike, and the first "=" splits the line. So "  BAUD = 9 600  " gives "9600", and
// "com=COM2:baud=9600" gives the port "COM2:baud=9600" and no baud. A tab is not a space: before
// the key it makes the key unknown, in a value it stays. Values keep their case, except that "pv"
// accepts "BOARD" as well.
TEST(ApplySettingsLine, KeysValuesAndCleaning) {
    const std::vector<LineCase> cases = {
        {"com = COM2:", withPort("COM2:")},
        {"COM=COM2:", withPort("COM2:")},
        {"com=com2:", withPort("com2:")},
        {"name=My Engine", withEngine("MyEngine")},
        {"NaMe = Ab Cd", withEngine("AbCd")},
        {"modul=Tournament 2", withModule("Tournament2")},
        {"module=Tournament", Fields{}},
        {"com=", withPort("")},
        {"baud=", withBaud("")},
        {"  BAUD = 9 600  ", withBaud("9600")},
        {"com=COM2:baud=9600", withPort("COM2:baud=9600")},
        {";com=COM2:", Fields{}},
        {"\tcom=COM2:", Fields{}},
        {"com=\tCOM2:", withPort("\tCOM2:")},
        {"c o m = COM5:", withPort("COM5:")},
        {"com:COM2:", Fields{}},
        {"", Fields{}},
        {"   ", Fields{}},
        {"# a comment", Fields{}},
        {"names=x", Fields{}},
        {"pv=board", withPvInBoardNotation()},
        {" PV = Bo ard ", withPvInBoardNotation()},
        {"pv=BOARD", withPvInBoardNotation()},
        {"pv=uci", Fields{}},
        {"pv=", Fields{}},
        {"pv=boards", Fields{}},
        {"pvs=board", Fields{}},
    };
    for (const LineCase& c : cases) {
        // Fresh settings for each case, so a value left by one line cannot hide that a later one
        // did nothing.
        StartupSettings settings;
        applySettingsLine(settings, c.line);
        expectSettings(settings, c.expected, c.line);
    }
}

// "log=" names the session log like any other key; it touches no other setting.
TEST(ApplySettingsLine, LogFileKey) {
    const struct {
        Text line;
        Text logFileName;
    } cases[] = {
        {"log=zephrantile.log", "zephrantile.log"},
        {"LOG = C:\\Logs\\Board.log", "C:\\Logs\\Board.log"},
        {"Log=/var/tmp/My Board.log", "/var/tmp/MyBoard.log"},
        {"log=", ""},
        {"logfile=x.log", ""},
        {"; log=x.log", ""},
        {"com=COM2:log=x.log", ""},
    };
    for (const auto& c : cases) {
        StartupSettings settings;
        applySettingsLine(settings, c.line);
        // Checked directly because expectSettings does not look at the log name.
        EXPECT_EQ(settings.logFileName, c.logFileName) << c.line;
        Fields unchanged;
        // rfind with position 0 is a prefix test. It picks out the last case, where "log=" stands
        // behind the first "=" and so belongs to the port's value: the port becomes
        // "COM2:log=x.log" and the log name stays empty.
        if (c.line.rfind("com=", 0) == 0) {
            unchanged.portName = "COM2:log=x.log";
        }
        expectSettings(settings, unchanged, c.line);
    }
}

// "comN=" lines name the device for port N; "com=" stays the port name.
TEST(ApplySettingsLine, PortTableLines) {
    // Only digits may follow "com" in the key once spaces are gone. Leading zeros do not count, so
    // "com007" is port 7, while "com2:", "com-2" and "com2x" are unknown keys and leave even the
    // port name alone.
    const std::vector<LineCase> cases = {
        {"com2=/dev/ttyUSB0", withTable({{2, "/dev/ttyUSB0"}})},
        {"COM1 = /dev/serial/by-id/usb-Board_X-if00",
         withTable({{1, "/dev/serial/by-id/usb-Board_X-if00"}})},
        {"Com12=/tmp/My Pty", withTable({{12, "/tmp/MyPty"}})},
        {"com007=/dev/ttyACM0", withTable({{7, "/dev/ttyACM0"}})},
        {"c o m 3 = /dev/ttyS9", withTable({{3, "/dev/ttyS9"}})},
        {"comx=/dev/ttyUSB0", Fields{}},
        {"com2:=/dev/ttyUSB0", Fields{}},
        {"com-2=/dev/ttyUSB0", Fields{}},
        {"com2x=/dev/ttyUSB0", Fields{}},
        {";com2=/dev/ttyUSB0", Fields{}},
    };
    for (const LineCase& c : cases) {
        StartupSettings settings;
        applySettingsLine(settings, c.line);
        expectSettings(settings, c.expected, c.line);
    }
}

// "com2=" maps port 2 to the empty rest like any other value, and as the last line for port 2
// it wins: the port then has no device to open rather than falling back to the platform's own
// name for it.
TEST(ApplySettingsLine, EmptyPortTableEntryIsKept) {
    StartupSettings settings;
    applySettingsLine(settings, "com2=");
    expectSettings(settings, withTable({{2, ""}}), "com2=");
    applySettingsLine(settings, "com2=/dev/ttyUSB0");
    // The table holds a device for port 2 at this point. The empty value must overwrite it and
    // keep the entry; removing the entry would give an empty table and fail the comparison.
    applySettingsLine(settings, "com2 =");
    expectSettings(settings, withTable({{2, ""}}), "com2=/dev/ttyUSB0, then com2 =");
}

TEST(ApplySettingsLine, LaterLinesWin) {
    StartupSettings settings;
    // The keys are mixed on purpose: "com=", "com2=" and "com3=" stand between each other, so a
    // repeated key must replace only its own value.
    for (const char* line : {"baud=2400", "com2=/dev/ttyUSB0", "com=COM2:", "com3=/dev/ttyUSB1",
                             "baud=9600", "com2=/dev/ttyACM0", "name=First", "name=Second"}) {
        applySettingsLine(settings, line);
    }
    Fields expected;
    expected.portName = "COM2:";
    expected.baudText = "9600";
    expected.engineName = "Second";
    expected.portTable = {{2, "/dev/ttyACM0"}, {3, "/dev/ttyUSB1"}};
    expectSettings(settings, expected, "several lines");

    // "pv=" goes back and forth; a value it does not know leaves it where it was.
    for (const char* line : {"pv=board", "pv=uci", "pv=Board", "pv=raw"}) {
        // The notation goes to board, to uci, back to board by "pv=Board", and "pv=raw" changes
        // nothing. Had an unknown value reset it to the default, the result would be uci.
        applySettingsLine(settings, line);
    }
    expected.pvNotation = PvNotation::board;
    expectSettings(settings, expected, "pv=board, pv=uci, pv=Board, pv=raw");
    applySettingsLine(settings, "pv=UCI");
    expected.pvNotation = PvNotation::uci;
    expectSettings(settings, expected, "then pv=UCI");
}

// ---------------------------------------------------------------------------------------------
// readSettingsFile

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two random numbers in the name keep test processes running at the same time out of each
        // other's directory.
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() /
               ("zephrantile-settings-test-" + std::to_string(random()) + "-" +
                std::to_string(random()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not fail a test that has passed.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    Text writeFile(const Text& name, const Text& bytes) {
        const std::filesystem::path path = dir_ / name;
        // Binary mode writes the bytes as given. In text mode Windows would turn "\n" into "\r\n",
        // and the LF file would no longer differ from the CR LF one. The stream closes when the
        // function returns, so the file is complete before the caller reads it.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
        return path.string();
    }

    std::filesystem::path dir_;
};

TEST_F(SettingsFileTest, MissingFileLeavesTheSettings) {
    StartupSettings settings;
    // A value other than the default, so that a reader which resets the settings when there is no
    // file would be noticed.
    settings.engineName = "Kept";
    readSettingsFile(settings, (dir_ / "zephrantile.ini").string());
    Fields expected;
    expected.engineName = "Kept";
    expectSettings(settings, expected, "missing file");
}

TEST_F(SettingsFileTest, DirectoryIsNoSettingsFile) {
    // The path exists here, so a test for existence alone does not tell it from a settings file.
    std::filesystem::create_directory(dir_ / "zephrantile.ini");
    StartupSettings settings;
    readSettingsFile(settings, (dir_ / "zephrantile.ini").string());
    expectSettings(settings, Fields{}, "directory");
}

TEST_F(SettingsFileTest, EveryLineIsApplied) {
    // The text mixes a comment, an empty line, an unknown key and a repeated "baud", where 9600
    // must win over 2400. The last line has no line end and must still be applied.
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
    Fields expected;
    expected.portName = "COM2:";
    expected.baudText = "9600";
    expected.engineName = "MyEngine";
    expected.moduleName = "Tournament2";
    expected.portTable = {{2, "/dev/ttyUSB0"}};
    expectSettings(settings, expected, "settings file");
}

TEST_F(SettingsFileTest, CrLfLinesReadLikeLfLines) {
    const Text body = "com=COM3:\nbaud=4800\nname=Board\ncom1=/dev/ttyACM0\nmodul=Easy\n";
    Text crlf;
    for (char c : body) {
        // Puts a "\r" before each "\n", so both files differ in their line ends only. A "\r" left
        // on a line would show up at the end of a value, as in "COM3:\r".
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    StartupSettings fromLf;
    readSettingsFile(fromLf, writeFile("lf.ini", body));
    StartupSettings fromCrLf;
    readSettingsFile(fromCrLf, writeFile("crlf.ini", crlf));

    Fields expected;
    expected.portName = "COM3:";
    expected.baudText = "4800";
    expected.engineName = "Board";
    expected.moduleName = "Easy";
    expected.portTable = {{1, "/dev/ttyACM0"}};
    expectSettings(fromLf, expected, "LF file");
    expectSettings(fromCrLf, expected, "CR LF file");
}

TEST_F(SettingsFileTest, EmptyFileChangesNothing) {
    StartupSettings settings;
    readSettingsFile(settings, writeFile("zephrantile.ini", ""));
    expectSettings(settings, Fields{}, "empty file");
}

// ---------------------------------------------------------------------------------------------
// applyCommandLine and portOpenText

CommandArguments arguments(std::vector<const char*> args) {
    // The program name takes the first place, as in main, so the cases list only what a user would
    // type. The vector is a copy, which leaves the caller's list unchanged for its failure text.
    args.insert(args.begin(), "zephrantile");
    return CommandArguments(static_cast<int>(args.size()), args.data());
}

struct CommandLineCase {
    std::vector<const char*> args;
    // The expected return value of applyCommandLine: true when the first argument asks for the
    // usage screen.
    bool help;
    Text openText;
};

TEST(ApplyCommandLine, ArgumentsAndOpenText) {
    // The first argument becomes the port in upper case, the second the baud unchanged, and
    // further ones are ignored. No colon is added, so "COM3" runs into the baud as "COM31200". An
    // empty first argument also drops the baud behind it, whereas an empty second one keeps 1200.
    // Help counts only as the whole first argument: "/hh" is taken as a port, and "/h" in second
    // place as a baud.
    const std::vector<CommandLineCase> cases = {
        {{}, false, kDefaultOpenText},
        {{"com3:"}, false, "COM3:1200,N,8,1,CS0,DS0,CD0,RS,BIN"},
        {{"COM3:", "9600"}, false, "COM3:9600,N,8,1,CS0,DS0,CD0,RS,BIN"},
        {{"COM3"}, false, "COM31200,N,8,1,CS0,DS0,CD0,RS,BIN"},
        {{"", "9600"}, false, kDefaultOpenText},
        {{"COM2:", "", "4800"}, false, "COM2:1200,N,8,1,CS0,DS0,CD0,RS,BIN"},
        {{"COM2:", "9600", "extra", "more"}, false, "COM2:9600,N,8,1,CS0,DS0,CD0,RS,BIN"},
        {{"COM2:", "/h"}, false, "COM2:/h,N,8,1,CS0,DS0,CD0,RS,BIN"},
        {{"com2:", "9600baud"}, false, "COM2:9600baud,N,8,1,CS0,DS0,CD0,RS,BIN"},
        {{"/help"}, false, "/HELP1200,N,8,1,CS0,DS0,CD0,RS,BIN"},
        {{"/hh"}, false, "/HH1200,N,8,1,CS0,DS0,CD0,RS,BIN"},
        {{"/?"}, true, kDefaultOpenText},
        {{"/h"}, true, kDefaultOpenText},
        {{"/H"}, true, kDefaultOpenText},
        {{"/?", "COM2:", "9600"}, true, kDefaultOpenText},
        {{"/h", "9600"}, true, kDefaultOpenText},
    };
    for (const CommandLineCase& c : cases) {
        Text what;
        for (const char* a : c.args) {
            what += Text("[") + a + "]";
        }
        StartupSettings settings;
        // This call also fills the settings, so it has to come before the open text is checked.
        EXPECT_EQ(applyCommandLine(settings, arguments(c.args)), c.help) << what;
        EXPECT_EQ(portOpenText(settings), c.openText) << what;
        EXPECT_EQ(settings.engineName, "") << what;
        EXPECT_EQ(settings.moduleName, "") << what;
    }
}

TEST(ApplyCommandLine, OverridesTheSettingsFile) {
    StartupSettings settings;
    applySettingsLine(settings, "com=COM2:");
    applySettingsLine(settings, "baud=2400");
    applySettingsLine(settings, "name=Board");
    applySettingsLine(settings, "com4=/dev/ttyUSB0");
    // Only a port is given, so the baud of 2400 from the settings lines must survive. The table
    // entry for port 4 stays as well and does not alter the open text, which carries "COM4:".
    EXPECT_FALSE(applyCommandLine(settings, arguments({"com4:"})));
    Fields expected;
    expected.portName = "COM4:";
    expected.baudText = "2400";
    expected.engineName = "Board";
    expected.portTable = {{4, "/dev/ttyUSB0"}};
    expectSettings(settings, expected, "file then command line");
    EXPECT_EQ(portOpenText(settings), "COM4:2400,N,8,1,CS0,DS0,CD0,RS,BIN");
}

TEST(ApplyCommandLine, HelpAppliesNothing) {
    StartupSettings settings;
    applySettingsLine(settings, "com=COM2:");
    // With "/H" in front, the "9600" behind it is dropped too: the port set earlier stays "COM2:"
    // and the baud stays at 1200.
    EXPECT_TRUE(applyCommandLine(settings, arguments({"/H", "9600"})));
    EXPECT_EQ(portOpenText(settings), "COM2:1200,N,8,1,CS0,DS0,CD0,RS,BIN");
}

TEST(AsksForPortList, OnlyTheFirstArgumentInAnyCase) {
    EXPECT_TRUE(asksForPortList(arguments({"/ports"})));
    EXPECT_TRUE(asksForPortList(arguments({"/PORTS"})));
    EXPECT_TRUE(asksForPortList(arguments({"/Ports", "COM2:"})));
    // With no argument after the program name the answer is a plain no.
    EXPECT_FALSE(asksForPortList(arguments({})));
    EXPECT_FALSE(asksForPortList(arguments({"/port"})));
    EXPECT_FALSE(asksForPortList(arguments({"/portsx"})));
    EXPECT_FALSE(asksForPortList(arguments({"ports"})));
    EXPECT_FALSE(asksForPortList(arguments({"COM2:", "/ports"})));
    EXPECT_FALSE(asksForPortList(arguments({"/?"})));
}

TEST(PortOpenText, JoinsWithoutSeparators) {
    StartupSettings settings;
    settings.portName = "";
    settings.baudText = "";
    // Empty parts are joined like any others, so only the tail with its leading comma is left. No
    // default is put in their place.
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
    // ASSERT ends the test on a wrong count, because the checks below index up to lines[11].
    ASSERT_EQ(lines.size(), 12u) << console.output;
    EXPECT_EQ(console.output.substr(console.output.size() - 1), "\n");
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Zephrantile for serial chess boards");
    // Only the version number is looked for, so the rest of this line may change without breaking
    // the test; the other lines must match exactly.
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
