// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up settings: built-in defaults, then the first settings file found (the working
// directory's "zephrantile.ini", then the user's own, then the system's), then the command line,
// each later source overriding the earlier one.
#pragma once

#include <functional>
#include <vector>

#include "host/console.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "port/serial_port.hpp"
#include "relay/pv_notation.hpp"

namespace zeph {

inline constexpr char kSettingsFileName[] = "zephrantile.ini";
// The folder of the user's settings that holds the settings file.
inline constexpr char kSettingsFolderName[] = "zephrantile";
// The settings file of the whole machine, on POSIX systems.
inline constexpr char kSystemSettingsFile[] = "/etc/zephrantile.ini";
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

// What the search for the settings file depends on: read from the process by
// processSettingsEnvironment(), or made up by a test.
struct SettingsEnvironment {
    SystemFamily system = SystemFamily::posix;
    // For the messages only: the working directory's file is opened by its bare name.
    Text workingDirectory;
    // POSIX: the variables XDG_CONFIG_HOME and HOME.
    Text xdgConfigHome;
    Text home;
    // Windows: the folder of zephrantile.exe and the variable APPDATA.
    Text programFolder;
    Text appData;
};

SettingsEnvironment processSettingsEnvironment();

// The settings files in the order they are looked for. First kSettingsFileName itself, the
// working directory's. Then, on POSIX systems, the user's own file
// XDG_CONFIG_HOME/zephrantile/zephrantile.ini (XDG_CONFIG_HOME only when it is an absolute path,
// else HOME/.config in its place; neither when HOME is empty too) and kSystemSettingsFile; on
// Windows the program's folder's file, then APPDATA\zephrantile\zephrantile.ini (each only
// when its folder is known; the program's folder not when it is the working directory). A
// place named twice is looked at once.
std::vector<Text> settingsFileCandidates(const SettingsEnvironment& environment);

struct SettingsFileSearch {
    // The file that is read; empty when none was found.
    Text found;
    // Every file looked for, in order (settingsFileCandidates).
    std::vector<Text> candidates;
};

using FileCheck = std::function<bool(const Text& fileName)>;

// The first candidate that `isReadable` (by default fileExists) accepts.
SettingsFileSearch findSettingsFile(const SettingsEnvironment& environment,
                                    const FileCheck& isReadable = FileCheck());

// Finds the settings file and applies it (readSettingsFile) when there is one.
SettingsFileSearch readFirstSettingsFile(StartupSettings& settings,
                                         const SettingsEnvironment& environment);

// Every place the search looked, in order: "A, B and C", the working directory's file as
// "zephrantile.ini in the working directory DIR".
Text describeSettingsCandidates(const SettingsFileSearch& search,
                                const SettingsEnvironment& environment);

// For the session log and the list of ports: the file read ("zephrantile.ini in the working
// directory DIR" for the working directory's, else its path), or "none found; looked for ..."
// with every candidate, in order.
Text describeSettingsSearch(const SettingsFileSearch& search,
                            const SettingsEnvironment& environment);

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
