// SPDX-License-Identifier: GPL-3.0-or-later
// Serial devices on Windows: the COM ports in the registry's SERIALCOMM map, which the serial
// drivers keep up to date as ports come and go. Only the registry and the DOS device names are
// read; no port is opened.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "port/serial/serial_devices.hpp"

namespace zeph {

namespace {

constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The number of "COMn"; 0 for any other name.
unsigned long comNumber(const std::string& name) {
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0) {
        return 0;
    }
    return std::strtoul(name.c_str() + 3, nullptr, 10);
}

// Whether the driver's device is the system's own serial driver, which serves the built-in
// UARTs ("\Device\Serial0"); USB adapters come with drivers of their own ("\Device\VCP0",
// "\Device\USBSER000", "\Device\Silabser0").
bool isBuiltInPort(const std::string& driverDevice) {
    constexpr char kBuiltIn[] = "\\Device\\Serial";
    return _strnicmp(driverDevice.c_str(), kBuiltIn, sizeof kBuiltIn - 1) == 0;
}

// Whether the name leads to a device now. A driver may leave an entry behind for a port it
// no longer serves; its DOS device name is gone then.
bool hasDosDevice(const std::string& name) {
    char target[1024];
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

}  // namespace

std::vector<SerialDevice> listSerialDevices(const Text&) {
    std::vector<SerialDevice> devices;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return devices;
    }
    for (DWORD index = 0;; ++index) {
        char name[512];
        DWORD nameSize = sizeof name;
        char data[512];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, index, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        data[dataSize] = '\0';
        const std::string port(data);
        if (port.empty() || !hasDosDevice(port)) {
            continue;
        }
        // The value's name is the driver's device ("\Device\Serial0", "\Device\VCP0" for many
        // USB adapters): the only hint of what the port is that the map gives.
        devices.push_back(SerialDevice{port, std::string(name, nameSize), "\\\\.\\" + port});
    }
    RegCloseKey(key);
    // USB adapters first, then the built-in ports, each group by port number.
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        if (isBuiltInPort(a.description) != isBuiltInPort(b.description)) {
            return !isBuiltInPort(a.description);
        }
        return comNumber(a.device) != comNumber(b.device)
                   ? comNumber(a.device) < comNumber(b.device)
                   : a.device < b.device;
    });
    return devices;
}

}  // namespace zeph
