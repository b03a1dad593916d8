#include "port/serial/serial_devices.hpp"

#include <string>

namespace zeph {

std::vector<Text> portListLines(const std::vector<SerialDevice>& devices) {
    if (devices.empty()) {
        return {kNoSerialPorts};
    }
    std::vector<Text> lines;
    int number = 0;
    for (const SerialDevice& device : devices) {
        Text line = device.device;
        if (!device.description.empty()) {
            line += " (" + device.description + ")";
        }
        line += ": com" + std::to_string(++number) + "=" + device.stableName;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace zeph
