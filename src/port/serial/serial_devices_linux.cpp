// SPDX-License-Identifier: GPL-3.0-or-later
// Serial devices on Linux, from sysfs and /dev/serial/by-id.
//
// Only names, links and sysfs attributes are read; no device node is ever opened. Every file
// system call takes an error code, so a tree that changes while it is read (an adapter pulled
// out) leaves a device out instead of failing.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <tuple>

#include "port/serial/serial_devices.hpp"
#include "port/serial/system_console.hpp"

namespace zeph {

namespace {

namespace fs = std::filesystem;

// A USB adapter's sysfs "device" link leads to its USB interface (ttyACM) or to a port below
// that interface (ttyUSB); the strings sit on the USB device above. Looked for this far up.
constexpr int kUsbLevelsUp = 4;

// The UART chips that serial_core reports in "type", by number.
const std::map<std::string, std::string> kUartTypes = {
    {"1", "8250"},    {"2", "16450"}, {"3", "16550"},   {"4", "16550A"}, {"6", "16650"},
    {"7", "16650V2"}, {"8", "16750"}, {"10", "16C950"}, {"11", "16654"}, {"12", "16850"},
};

// The first line of a small file (a sysfs attribute), without its line end; empty when it
// cannot be read.
std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// "ttyUSB10" sorts after "ttyUSB2": the name's digits at the end compare as a number.
bool deviceOrder(const std::string& a, const std::string& b) {
    auto split = [](const std::string& name) {
        size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
            --digits;
        }
        const std::string number = name.substr(digits);
        return std::make_tuple(name.substr(0, digits), number.size(), number);
    };
    return split(a) < split(b);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isUsbSerialName(const std::string& name) {
    return startsWith(name, "ttyUSB") || startsWith(name, "ttyACM");
}

class SystemTree {
  public:
    explicit SystemTree(const Text& root) : root_(root.empty() ? fs::path("/") : fs::path(root)) {}

    // The path of an absolute system path ("/sys/...") inside the tree.
    fs::path at(const std::string& absolute) const { return root_ / absolute.substr(1); }

    // The names of the entries of a directory of the tree; none when it cannot be read.
    std::vector<std::string> entries(const std::string& absolute) const {
        std::vector<std::string> names;
        std::error_code error;
        fs::directory_iterator it(at(absolute), error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Whether /dev has a node of that name. Looked at with stat, which does not open it.
    bool hasDeviceNode(const std::string& name) const {
        std::error_code error;
        return fs::exists(at("/dev/" + name), error);
    }

    // Maker, product and USB ids of the adapter behind a ttyUSB / ttyACM device.
    std::string usbDescription(const std::string& name) const {
        std::error_code error;
        fs::path dir = fs::canonical(at("/sys/class/tty/" + name + "/device"), error);
        for (int level = 0; !error && level < kUsbLevelsUp && dir.has_relative_path();
             ++level, dir = dir.parent_path()) {
            if (!fs::exists(dir / "idVendor", error)) {
                continue;
            }
            std::string description = firstLine(dir / "manufacturer");
            const std::string product = firstLine(dir / "product");
            // Many products already begin with the maker's name ("QEMU USB SERIAL").
            if (!description.empty() && startsWith(product, description)) {
                description = product;
            } else if (!product.empty()) {
                description += (description.empty() ? "" : " ") + product;
            }
            const std::string vendorId = firstLine(dir / "idVendor");
            const std::string productId = firstLine(dir / "idProduct");
            if (!vendorId.empty() && !productId.empty()) {
                description +=
                    (description.empty() ? "USB " : ", USB ") + vendorId + ":" + productId;
            }
            return description;
        }
        return "USB serial adapter";
    }

    // The UART of a built-in port, or empty when sysfs says it has none (type 0) or is no UART.
    std::string uartDescription(const std::string& name) const {
        const std::string type = firstLine(at("/sys/class/tty/" + name + "/type"));
        if (type.empty() || type == "0") {
            return "";
        }
        const auto known = kUartTypes.find(type);
        return known != kUartTypes.end() ? known->second + " UART" : "UART type " + type;
    }

    // The terminals the kernel writes its console to.
    std::vector<std::string> consoles() const {
        std::vector<std::string> names;
        const std::string active = firstLine(at("/sys/class/tty/console/active"));
        size_t start = 0;
        while (start < active.size()) {
            size_t end = active.find(' ', start);
            if (end == std::string::npos) {
                end = active.size();
            }
            if (end > start) {
                names.push_back(active.substr(start, end - start));
            }
            start = end + 1;
        }
        return names;
    }

    // The device name a /dev/serial/by-id link points at ("ttyUSB0"), or empty.
    std::string byIdTarget(const std::string& link) const {
        std::error_code error;
        const fs::path where = at("/dev/serial/by-id/" + link);
        const fs::path target = fs::read_symlink(where, error);
        if (error) {
            return "";
        }
        const fs::path resolved =
            target.is_absolute() ? target : (where.parent_path() / target).lexically_normal();
        return resolved.filename().string();
    }

  private:
    fs::path root_;
};

}  // namespace

std::vector<SerialDevice> listSerialDevices(const Text& systemRoot) {
    const SystemTree tree(systemRoot);

    // Stable names: the first by-id link (in name order) for each device.
    std::map<std::string, std::string> stableNames;
    for (const std::string& link : tree.entries("/dev/serial/by-id")) {
        const std::string target = tree.byIdTarget(link);
        if (!target.empty() && tree.hasDeviceNode(target)) {
            stableNames.emplace(target, "/dev/serial/by-id/" + link);
        }
    }

    std::vector<std::string> usb;
    std::vector<std::string> uarts;
    std::map<std::string, std::string> descriptions;
    for (const std::string& name : tree.entries("/sys/class/tty")) {
        if (!isDirectory(tree.at("/sys/class/tty/" + name)) || !tree.hasDeviceNode(name)) {
            continue;
        }
        if (isUsbSerialName(name) || stableNames.count(name) != 0) {
            usb.push_back(name);
            descriptions[name] = tree.usbDescription(name);
        } else if (std::string uart = tree.uartDescription(name); !uart.empty()) {
            uarts.push_back(name);
            descriptions[name] = uart;
        }
    }
    // A by-id link to a device that sysfs does not show is still an adapter the system named.
    for (const auto& [target, link] : stableNames) {
        if (descriptions.count(target) == 0) {
            usb.push_back(target);
        }
    }
    std::sort(usb.begin(), usb.end(), deviceOrder);
    std::sort(uarts.begin(), uarts.end(), deviceOrder);

    const std::vector<std::string> consoles = tree.consoles();
    std::vector<SerialDevice> devices;
    for (const auto* group : {&usb, &uarts}) {
        for (const std::string& name : *group) {
            SerialDevice device;
            device.device = "/dev/" + name;
            device.description = descriptions[name];
            const auto stable = stableNames.find(name);
            device.stableName = stable != stableNames.end() ? stable->second : device.device;
            device.systemConsole =
                std::find(consoles.begin(), consoles.end(), name) != consoles.end();
            devices.push_back(device);
        }
    }
    return devices;
}

Text systemConsoleTerminal(const Text& device, const Text& systemRoot) {
    struct stat wanted {};
    if (::stat(device.c_str(), &wanted) != 0) {
        return "";
    }
    const SystemTree tree(systemRoot);
    // The terminals the kernel names, and /dev/console, which writes wherever they are.
    std::vector<std::string> names = tree.consoles();
    names.push_back("console");
    for (const std::string& name : names) {
        struct stat node {};
        if (::stat(tree.at("/dev/" + name).c_str(), &node) != 0) {
            continue;
        }
        // The same file through whatever links, or another node of the same character device.
        const bool sameFile = node.st_dev == wanted.st_dev && node.st_ino == wanted.st_ino;
        const bool sameDevice =
            S_ISCHR(node.st_mode) && S_ISCHR(wanted.st_mode) && node.st_rdev == wanted.st_rdev;
        if (sameFile || sameDevice) {
            return name;
        }
    }
    return "";
}

}  // namespace zeph
