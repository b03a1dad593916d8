// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/serial/serial_devices.hpp"

#include <string>

namespace zeph {

// Builds one text line per device in the order given: name and description first, then either the
// console note or the command.
std::vector<Text> portListLines(const std::vector<SerialDevice>& devices) {
    if (devices.empty()) {
        return {kNoSerialPorts};
    }
    std::vector<Text> lines;
    int number = 0;
    for (const SerialDevice& device : devices) {
        Text line = device.device;
        // Without this test an empty description would leave " ()" after the name.
        if (!device.description.empty()) {
            line += " (" + device.description + ")";
        }
        if (device.systemConsole) {
            line += ": ";
            line += kNotUsedSystemConsole;
            lines.push_back(line);
            // Skips the ++number below, so when the second of three devices is the console, the
            // others still get com1 and com2.
            continue;
        }
        // The device named directly as argument 1, or as a port table entry.
        line += ": zephrantile " + device.stableName + " or com" + std::to_string(++number) + "=" +
                device.stableName;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace zeph
