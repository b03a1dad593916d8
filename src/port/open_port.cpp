// SPDX-License-Identifier: GPL-3.0-or-later
// The one place that knows every transport: the open text gives the device name and the speed,
// and the name's scheme picks what opens it.
#include "port/open_port.hpp"

#include <optional>
#include <utility>

#include "port/net/network_port.hpp"

namespace zeph {

std::unique_ptr<Port> openPortDevice(const Text& device, uint32_t speed, std::string* error) {
    if (isNetworkAddress(device)) {
        return openNetworkPort(device, speed, error);
    }
    return openSerialDevice(device, speed, error);
}

std::unique_ptr<Port> openPort(const Text& openText, const PortTable& table, std::string* error) {
    auto fail = [error](std::string reason) -> std::unique_ptr<Port> {
        if (error != nullptr) {
            *error = std::move(reason);
        }
        return nullptr;
    };
    const std::optional<uint32_t> selected = selectPortNumber(openText);
    if (!selected) {
        return fail("port name not accepted in \"" + openText + "\"");
    }
    // Every accepted open text has a ":"; the options follow the first one.
    const std::optional<uint32_t> speed = parsePortOptions(openText.substr(openText.find(':') + 1));
    if (!speed) {
        return fail("line options not accepted in \"" + openText + "\"");
    }
    return openPortDevice(portDevicePath(*selected == 0 ? 1 : *selected, table), *speed, error);
}

}  // namespace zeph
