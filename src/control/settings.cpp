// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/settings.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/text_file.hpp"
#include "port/net/network_port.hpp"

namespace zeph {

namespace {

// At most this many command-line arguments are counted.
constexpr int32_t kMaxCountedArguments = 255;

// Ties a key of the settings file to the StartupSettings member its value goes into, so one loop
// in applySettingsLine serves all the plain text settings.
struct SettingsKey {
    const char* key;
    Text StartupSettings::*field;
};

// Keys are written in lower case because the start of the line is lowered before the comparison; a
// capital here would never match. The "=" belongs to the key, which keeps "com3=..." from being
// taken for "com=". No key is the beginning of another, so a line matches at most one.
constexpr SettingsKey kSettingsKeys[] = {
    {"com=", &StartupSettings::portName},    {"baud=", &StartupSettings::baudText},
    {"name=", &StartupSettings::engineName}, {"modul=", &StartupSettings::moduleName},
    {"log=", &StartupSettings::logFileName},
};

// Every space goes, wherever it stands; tabs and all other bytes stay.
Text withoutSpaces(const Text& text) {
    Text cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        if (c != ' ') {
            cleaned += c;
        }
    }
    return cleaned;
}

// "comN=device": points port N at a device of this machine.
void applyPortTableLine(StartupSettings& settings, const Text& cleaned) {
    // The lowered copy serves only for matching. The device is cut from the cleaned text at the
    // same index, so a path such as "/dev/ttyUSB0" keeps its case.
    const Text lower = toLowerAscii(cleaned);
    if (lower.compare(0, 3, "com") != 0) {
        return;
    }
    size_t i = 3;
    uint32_t portNumber = 0;
    while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') {
        // Accumulated as the port name's number is, so "comN=" and "COMN:" always agree.
        portNumber = portNumber * 10u + static_cast<uint32_t>(lower[i] - '0');
        ++i;
    }
    // No digit at all means "com=", the port name's own key, and a missing "=" means this is no
    // table entry. For "com4=/dev/ttyS3" the digits end at index 4, and the device starts at index
    // 5.
    if (i == 3 || i >= lower.size() || lower[i] != '=') {
        return;
    }
    // An empty device is kept as it is: the open then fails visibly instead of falling back to
    // some other device.
    settings.portTable[portNumber] = cleaned.substr(i + 1);
}

// "pv=uci" or "pv=board": the notation of the variations in the "info" lines.
void applyPvNotationLine(StartupSettings& settings, const Text& cleaned) {
    constexpr char kKey[] = "pv=";
    // The terminating null is not counted: sizeof gives 4 for "pv=", and the key is 3 long.
    constexpr int32_t kKeyLength = sizeof kKey - 1;
    if (toLowerAscii(leftChars(cleaned, kKeyLength)) != kKey) {
        return;
    }
    // Positions count from 1 here, so the value of "pv=board" begins at character 4.
    const Text value = toLowerAscii(midChars(cleaned, kKeyLength + 1));
    if (value == "uci") {
        settings.pvNotation = PvNotation::uci;
    } else if (value == "board") {
        settings.pvNotation = PvNotation::board;
    }
}

}  // namespace

// The cleaned line is offered to all three matchers in turn, with no early return. Their forms
// exclude each other: "com=" has no digits for the port table, and "pv=" is not in the key list.
void applySettingsLine(StartupSettings& settings, const Text& line) {
    const Text cleaned = withoutSpaces(trimSpaces(line));
    for (const SettingsKey& entry : kSettingsKeys) {
        const int32_t keyLength = static_cast<int32_t>(Text(entry.key).size());
        if (toLowerAscii(leftChars(cleaned, keyLength)) == entry.key) {
            // Stored as written, without a check: a port name from the file is not put in capitals
            // as argument 1 is.
            settings.*entry.field = midChars(cleaned, keyLength + 1);
        }
    }
    applyPortTableLine(settings, cleaned);
    applyPvNotationLine(settings, cleaned);
}

void readSettingsFile(StartupSettings& settings, const Text& fileName) {
    if (!fileExists(fileName)) {
        return;
    }
    TextFile file;
    file.openTextFile(fileName);
    // Lines are applied in file order, so when a key stands twice the later line wins.
    while (!file.atEndOfFile()) {
        applySettingsLine(settings, file.readFileLine());
    }
    file.closeTextFile();
}

// Only the variables of the running system are read. The fields of the other system stay empty,
// and settingsFileCandidates does not look at them there.
SettingsEnvironment processSettingsEnvironment() {
    SettingsEnvironment environment;
    environment.system = systemFamily();
    // With an error code, current_path reports a failure, such as a deleted working directory,
    // instead of throwing; the text then becomes "unknown".
    std::error_code error;
    // UTF-8 is asked for explicitly, since the narrow string of a path depends on the platform.
    // The char8_t bytes are then copied one by one, as they do not convert to Text by themselves.
    const std::u8string directory = std::filesystem::current_path(error).u8string();
    environment.workingDirectory =
        error ? Text("unknown") : Text(directory.begin(), directory.end());
    if (environment.system == SystemFamily::windows) {
        environment.programFolder = programFolder();
        environment.appData = environmentVariable("APPDATA");
    } else {
        environment.xdgConfigHome = environmentVariable("XDG_CONFIG_HOME");
        environment.home = environmentVariable("HOME");
    }
    return environment;
}

std::vector<Text> settingsFileCandidates(const SettingsEnvironment& environment) {
    std::vector<Text> candidates{kSettingsFileName};
    // Keeps the order and drops exact repeats. On Windows a program folder of C:\A\zephrantile and
    // an APPDATA of C:\A both lead to C:\A\zephrantile\zephrantile.ini, which is then listed once.
    const auto add = [&candidates](const Text& path) {
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
            candidates.push_back(path);
        }
    };
    const Text inFolder = Text(kSettingsFolderName) +
                          (environment.system == SystemFamily::windows ? "\\" : "/") +
                          kSettingsFileName;
    if (environment.system == SystemFamily::windows) {
        // Started in its own folder, the program finds that file as the working directory's.
        if (!environment.programFolder.empty() &&
            toLowerAscii(environment.programFolder) != toLowerAscii(environment.workingDirectory)) {
            add(environment.programFolder + "\\" + kSettingsFileName);
        }
        if (!environment.appData.empty()) {
            add(environment.appData + "\\" + inFolder);
        }
        return candidates;
    }
    // A relative XDG_CONFIG_HOME is not to be used: the default stands in for it.
    if (environment.xdgConfigHome.starts_with("/")) {
        // The user's file is added before the system's, so it wins when both exist. With
        // XDG_CONFIG_HOME "cfg" and HOME "/home/u" the branch below gives
        // "/home/u/.config/zephrantile/zephrantile.ini".
        add(environment.xdgConfigHome + "/" + inFolder);
    } else if (!environment.home.empty()) {
        add(environment.home + "/.config/" + inFolder);
    }
    add(kSystemSettingsFile);
    return candidates;
}

SettingsFileSearch findSettingsFile(const SettingsEnvironment& environment,
                                    const FileCheck& isReadable) {
    SettingsFileSearch search;
    search.candidates = settingsFileCandidates(environment);
    for (const Text& candidate : search.candidates) {
        // An empty std::function tests false, which selects fileExists. The search stops at the
        // first hit, while the candidates stay complete for the messages.
        if (isReadable ? isReadable(candidate) : fileExists(candidate)) {
            search.found = candidate;
            break;
        }
    }
    return search;
}

SettingsFileSearch readFirstSettingsFile(StartupSettings& settings,
                                         const SettingsEnvironment& environment) {
    SettingsFileSearch search = findSettingsFile(environment);
    if (!search.found.empty()) {
        // One file at most is applied; settings from a later candidate are not merged in.
        readSettingsFile(settings, search.found);
    }
    return search;
}

namespace {

// The bare file name would not tell the user where it lies, so the folder is added for that
// candidate alone.
Text describeSettingsPlace(const Text& candidate, const SettingsEnvironment& environment) {
    return candidate == kSettingsFileName ? Text(kSettingsFileName) + " in the working directory " +
                                                environment.workingDirectory
                                          : candidate;
}

}  // namespace

Text describeSettingsCandidates(const SettingsFileSearch& search,
                                const SettingsEnvironment& environment) {
    Text text;
    for (size_t i = 0; i < search.candidates.size(); ++i) {
        if (i > 0) {
            // The last place is joined with " and ", the others with a comma: two places read "A
            // and B", three "A, B and C".
            text += i + 1 == search.candidates.size() ? " and " : ", ";
        }
        text += describeSettingsPlace(search.candidates[i], environment);
    }
    return text;
}

Text describeSettingsSearch(const SettingsFileSearch& search,
                            const SettingsEnvironment& environment) {
    return search.found.empty()
               ? "none found; looked for " + describeSettingsCandidates(search, environment)
               : describeSettingsPlace(search.found, environment);
}

bool applyCommandLine(StartupSettings& settings, const CommandArguments& arguments) {
    int32_t count = 0;
    // Arguments are numbered from 1. An empty first argument gives a count of 0, so a speed after
    // it is not applied either.
    while (count < kMaxCountedArguments && !arguments.commandArgument(count + 1).empty()) {
        ++count;
    }
    const Text first = count >= 1 ? arguments.commandArgument(1) : Text();
    const Text firstUpper = toUpperAscii(first);
    // Tested before the port name is taken, because on POSIX systems "/h" also begins like a
    // device path.
    if (firstUpper == "/?" || firstUpper == "/H") {
        return true;
    }
    if (count >= 1) {
        // A path keeps its case: "/dev/ttyUSB0" is not "/DEV/TTYUSB0".
        settings.portName = namesDeviceDirectly(first) ? first : firstUpper;
    }
    if (count >= 2) {
        settings.baudText = arguments.commandArgument(2);
    }
    return false;
}

// applyCommandLine does not know this word and would store it as a port name, so the caller has to
// ask here as well.
bool asksForPortList(const CommandArguments& arguments) {
    return toUpperAscii(arguments.commandArgument(1)) == "/PORTS";
}

// The version comes from the build, so the screen and the package never disagree.
constexpr char kVersionLine[] = "Version " ZEPH_VERSION;

void printUsage(ConsoleOutput& console) {
    static constexpr const char* kUsage[] = {
        "",
        "Zephrantile for serial chess boards",
        kVersionLine,
        "",
        "Usage: Zephrantile [/?] Or [/h]",
        "       Zephrantile [COMx:] [baud]",
        "Call without parameters sets COM1: with 1200 baud",
        "Board shall be set to corresponding baud rate before!",
        "",
        "e.g.   Zephrantile             (COM1: with 1200 baud)",
        "       Zephrantile COM2:       (COM2: with 1200 baud)",
        "       Zephrantile COM3: 9600  (COM3: with 9600 baud)",
    };
    for (const char* line : kUsage) {
        console.writeConsoleLine(line);
    }
}

bool namesDeviceDirectly(const Text& portName) {
    // Shared by applyCommandLine and the port option of the UCI side, so both decide alike which
    // names keep their case.
    return portName.starts_with(devicePathPrefix()) || isNetworkAddress(portName);
}

Text portLineOptions(const StartupSettings& settings) {
    // With the default speed this gives "1200,N,8,1,CS0,DS0,CD0,RS,BIN".
    return settings.baudText + kFixedPortOptions;
}

Text portOpenText(const StartupSettings& settings) {
    // The port name must bring its own colon, as nothing is put between the parts: "COM1:" and
    // "1200" become "COM1:1200,N,8,1,...".
    return settings.portName + portLineOptions(settings);
}

}  // namespace zeph
