// SPDX-License-Identifier: GPL-3.0-or-later
// The fake system tree that the Linux parts reading /sys and /dev are tested on: the serial
// device listing, the system console, and the serial device that refuses to open it.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "port/serial/serial_devices.hpp"

namespace zeph::testing {

namespace fs = std::filesystem;

// A system tree in a temporary directory: sysfs directories and attributes, /dev nodes (plain
// files: the listing must never open them) and links, laid out as the kernel and udev do.
class FakeSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("zephrantile-ports-test-" + std::to_string(random()) +
                                             "-" + std::to_string(random()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path at(const std::string& absolute) const { return root_ / absolute.substr(1); }

    void file(const std::string& absolute, const std::string& content = "") {
        fs::create_directories(at(absolute).parent_path());
        std::ofstream(at(absolute)) << content;
    }
    void link(const std::string& absolute, const std::string& target) {
        fs::create_directories(at(absolute).parent_path());
        fs::create_symlink(target, at(absolute));
    }

    // A USB adapter: the USB device with its attributes, the tty's class directory below the
    // interface, the sysfs "device" link (to the interface for ACM, to a port below it for
    // usb-serial drivers), and the /dev node.
    void usbAdapter(const std::string& name, const std::string& usbDevice,
                    const std::vector<std::pair<std::string, std::string>>& attributes) {
        const std::string usb = "/sys/devices/pci0000:00/0000:00:1d.0/usb2/" + usbDevice;
        for (const auto& [attribute, value] : attributes) {
            file(usb + "/" + attribute, value + "\n");
        }
        const std::string interface = usb + "/" + usbDevice + ":1.0";
        const bool acm = name.rfind("ttyACM", 0) == 0;
        const std::string parent = acm ? interface : interface + "/" + name;
        fs::create_directories(at(parent + "/tty/" + name));
        link(parent + "/tty/" + name + "/device",
             acm ? "../../../" + usbDevice + ":1.0" : "../../../" + name);
        link("/sys/class/tty/" + name, "../../devices/pci0000:00/0000:00:1d.0/usb2/" +
                                           parent.substr(usb.size() - usbDevice.size()) + "/tty/" +
                                           name);
        file("/dev/" + name);
    }

    // A terminal with a serial_core "type" attribute, or none when `type` is empty.
    void terminal(const std::string& name, const std::string& type, bool node = true) {
        const std::string dir = "/sys/devices/platform/serial8250/tty/" + name;
        fs::create_directories(at(dir));
        if (!type.empty()) {
            file(dir + "/type", type + "\n");
        }
        link("/sys/class/tty/" + name, "../../devices/platform/serial8250/tty/" + name);
        if (node) {
            file("/dev/" + name);
        }
    }

    std::vector<Text> lines() const { return portListLines(listSerialDevices(root_.string())); }

    fs::path root_;
};

}  // namespace zeph::testing
