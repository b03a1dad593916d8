// SPDX-License-Identifier: GPL-3.0-or-later
// Serial devices on POSIX systems other than Linux (Linux has serial_devices_linux.cpp): the
// call-out devices /dev/cu.* that macOS and the BSDs give their serial ports. Only names are
// read; nothing is opened.
#include <dirent.h>

#include <algorithm>
#include <string>

#include "port/serial/serial_devices.hpp"
#include "port/serial/system_console.hpp"

namespace zeph {

std::vector<SerialDevice> listSerialDevices(const Text& systemRoot) {
    std::vector<SerialDevice> devices;
    const std::string dev = (systemRoot.empty() ? std::string() : systemRoot) + "/dev";
    DIR* directory = ::opendir(dev.c_str());
    if (directory == nullptr) {
        return devices;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 3, "cu.") == 0) {
            devices.push_back(SerialDevice{"/dev/" + name, "", "/dev/" + name});
        }
    }
    ::closedir(directory);
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.device < b.device; });
    return devices;
}

// These systems name no terminal of theirs as the console's here.
Text systemConsoleTerminal(const Text&, const Text&) {
    return "";
}

}  // namespace zeph
