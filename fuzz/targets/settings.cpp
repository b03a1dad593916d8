// The start-up settings from arbitrary bytes.
//
// The input is taken twice: as a settings file, applied line by line with applySettingsLine and
// read through readSettingsFile from a scratch file; and cut at NUL bytes into command-line
// arguments for applyCommandLine. Both are compared with a model of the settings rules.

#include <vector>

#include "check.hpp"
#include "control/settings.hpp"
#include "host/process.hpp"
#include "targets.hpp"

namespace zeph::fuzz {

namespace {

// At most this many arguments are counted.
constexpr size_t kCountedArguments = 255;

struct ModelKey {
    const char* key;
    Text StartupSettings::*field;
};

constexpr ModelKey kModelKeys[] = {
    {"com=", &StartupSettings::portName},
    {"baud=", &StartupSettings::baudText},
    {"name=", &StartupSettings::engineName},
    {"modul=", &StartupSettings::moduleName},
};

void modelSettingsLine(StartupSettings& settings, const Text& line) {
    Text cleaned;
    for (char c : referenceTrim(line)) {
        if (c != ' ') {
            cleaned += c;
        }
    }
    const Text lower = referenceLower(cleaned);
    for (const ModelKey& entry : kModelKeys) {
        const Text key = entry.key;
        if (lower.compare(0, key.size(), key) == 0) {
            settings.*entry.field = cleaned.substr(key.size());
        }
    }
    // "comN=device" for N of one or more decimal digits, counted modulo 2^32; an empty device is
    // kept as well.
    if (lower.compare(0, 3, "com") != 0) {
        return;
    }
    size_t i = 3;
    uint32_t number = 0;
    while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') {
        number = number * 10u + static_cast<uint32_t>(lower[i] - '0');
        ++i;
    }
    if (i == 3 || i >= lower.size() || lower[i] != '=') {
        return;
    }
    settings.portTable[number] = cleaned.substr(i + 1);
}

Text describe(const StartupSettings& settings) {
    Text text = "port=" + settings.portName + "|baud=" + settings.baudText +
                "|name=" + settings.engineName + "|modul=" + settings.moduleName + "|table:";
    for (const auto& [number, device] : settings.portTable) {
        text += std::to_string(number) + "=" + device + "|";
    }
    return text;
}

std::vector<Text> splitAtNul(const Text& bytes) {
    std::vector<Text> pieces;
    size_t begin = 0;
    for (;;) {
        const size_t nul = bytes.find('\0', begin);
        if (nul == Text::npos) {
            pieces.push_back(bytes.substr(begin));
            return pieces;
        }
        pieces.push_back(bytes.substr(begin, nul - begin));
        begin = nul + 1;
    }
}

void checkSettingsFile(const Text& bytes, Checker& check) {
    StartupSettings expected;
    StartupSettings perLine;
    for (const Text& line : referenceLines(bytes)) {
        modelSettingsLine(expected, line);
        applySettingsLine(perLine, line);
    }
    check.expectEqual(describe(perLine), describe(expected), "settings applied line by line");

    static ScratchFile file;
    if (file.write(bytes)) {
        StartupSettings viaFile;
        readSettingsFile(viaFile, file.path());
        check.expectEqual(describe(viaFile), describe(expected), "settings read from the file");
    }
}

// Argument 1 names its device when it begins with this system's device path prefix or with
// "socket://" or "rfc2217://" in any case: then it is kept as written.
bool modelNamesDevice(const Text& argument) {
    const Text prefix = devicePathPrefix();
    const Text lower = referenceLower(argument);
    return argument.compare(0, prefix.size(), prefix) == 0 ||
           lower.compare(0, 9, "socket://") == 0 || lower.compare(0, 10, "rfc2217://") == 0;
}

void checkCommandLine(const Text& bytes, Checker& check) {
    const std::vector<Text> arguments = splitAtNul(bytes);
    size_t count = 0;
    while (count < kCountedArguments && count < arguments.size() && !arguments[count].empty()) {
        ++count;
    }
    const Text first = count >= 1 ? referenceUpper(arguments[0]) : Text();
    const bool expectedHelp = first == "/?" || first == "/H";
    StartupSettings expected;
    if (!expectedHelp) {
        if (count >= 1) {
            expected.portName = modelNamesDevice(arguments[0]) ? arguments[0] : first;
        }
        if (count >= 2) {
            expected.baudText = arguments[1];
        }
    }

    StartupSettings settings;
    const bool help = applyCommandLine(settings, CommandArguments(arguments));
    check.expect(help == expectedHelp,
                 expectedHelp ? "help request not seen" : "help seen where none was asked");
    check.expectEqual(describe(settings), describe(expected), "settings from the command line");
    check.expectEqual(portOpenText(settings),
                      settings.portName + settings.baudText + ",N,8,1,CS0,DS0,CD0,RS,BIN",
                      "open text");
    check.expect(namesDeviceDirectly(settings.portName) == modelNamesDevice(settings.portName),
                 "device named directly or not");
}

}  // namespace

Verdict settings(const uint8_t* data, size_t size) {
    const Text bytes = bytesOf(data, size);
    Checker check;
    checkSettingsFile(bytes, check);
    checkCommandLine(bytes, check);
    return check.verdict();
}

}  // namespace zeph::fuzz
