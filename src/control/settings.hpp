// Start-up settings: built-in defaults, then "zephrantile.ini" in the working directory, then the
// command line, each later source overriding the earlier one.
#pragma once

#include "host/console.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "port/serial_port.hpp"
#include "relay/pv_notation.hpp"

namespace zeph {

inline constexpr char kSettingsFileName[] = "zephrantile.ini";
inline constexpr char kDefaultPortName[] = "COM1:";
inline constexpr char kDefaultBaudText[] = "1200";
// Appended to port name and speed to form the open text.
inline constexpr char kFixedPortOptions[] = ",N,8,1,CS0,DS0,CD0,RS,BIN";

struct StartupSettings {
    Text portName = kDefaultPortName;
    Text baudText = kDefaultBaudText;
    Text engineName;
    Text moduleName;
    // How the board's variations reach the GUI: "pv=uci" (the default) or "pv=board".
    PvNotation pvNotation = PvNotation::uci;
    // The session log's file, from "log="; empty means no log.
    Text logFileName;
    // Devices for port numbers, from "comN=device" lines of the settings file.
    PortTable portTable;

    bool operator==(const StartupSettings&) const = default;
};

// Applies one line of the settings file: trimmed, every space removed, then matched against the
// keys "com=", "baud=", "name=", "modul=", "log=" (case ignored, values keep their case), "pv="
// (value "uci" or "board", case ignored; any other value changes nothing) and the port table key
// "comN=" (N decimal digits). Lines that match nothing are skipped.
void applySettingsLine(StartupSettings& settings, const Text& line);

// Applies the settings file when it can be read; otherwise the settings stay as they are.
void readSettingsFile(StartupSettings& settings, const Text& fileName = kSettingsFileName);

// Applies arguments 1 (port name) and 2 (baud text), counting arguments up to the first empty
// one. Argument 1 goes in capitals, unless it names its device directly (namesDeviceDirectly):
// then it stays as written. Returns true when argument 1 asks for help ("/?", "/h", "/H"); then
// nothing is applied.
bool applyCommandLine(StartupSettings& settings, const CommandArguments& arguments);

// True when argument 1 asks for the list of serial ports ("/ports" in any case).
bool asksForPortList(const CommandArguments& arguments);

// Writes the usage screen.
void printUsage(ConsoleOutput& console);

// Whether a port name is the device itself rather than a port number to look up in the port
// table: a device path of this system (beginning with devicePathPrefix(): "/" on POSIX systems,
// "\\.\" on Windows) or a network port ("socket://", "rfc2217://", case ignored). Such a port
// is opened as written, with the line options of portLineOptions.
bool namesDeviceDirectly(const Text& portName);

// Baud text and the fixed options joined without separators: the part of the open text after
// the port name.
Text portLineOptions(const StartupSettings& settings);

// Port name, baud text and the fixed options joined without separators.
Text portOpenText(const StartupSettings& settings);

}  // namespace zeph
