// SPDX-License-Identifier: GPL-3.0-or-later
// The lines that "zephrantile /ports" shows for a list of serial devices.
#include "port/serial/serial_devices.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace zeph {
namespace {

TEST(PortListLines, NumberedPortTableLinesOrOneLineForNone) {
    EXPECT_EQ(portListLines({}), std::vector<Text>{kNoSerialPorts});
    EXPECT_NE(Text(kNoSerialPorts).find("Connecting the board"), Text::npos);
    // The console's ports offer no command and take no number.
    const std::vector<SerialDevice> devices = {
        {"/dev/ttyUSB0", "FTDI FT232R USB UART", "/dev/serial/by-id/usb-FTDI-if00-port0"},
        {"/dev/ttyS0", "16550A UART", "/dev/ttyS0", true},
        {"/dev/ttyS1", "", "/dev/ttyS1"},
        {"/dev/ttyAMA0", "", "/dev/ttyAMA0", true},
        {"COM3", "\\Device\\VCP0", "\\\\.\\COM3"},
    };
    EXPECT_EQ(portListLines(devices),
              (std::vector<Text>{
                  "/dev/ttyUSB0 (FTDI FT232R USB UART): zephrantile "
                  "/dev/serial/by-id/usb-FTDI-if00-port0 or "
                  "com1=/dev/serial/by-id/usb-FTDI-if00-port0",
                  "/dev/ttyS0 (16550A UART): not used, it carries the system console",
                  "/dev/ttyS1: zephrantile /dev/ttyS1 or com2=/dev/ttyS1",
                  "/dev/ttyAMA0: not used, it carries the system console",
                  "COM3 (\\Device\\VCP0): zephrantile \\\\.\\COM3 or com3=\\\\.\\COM3",
              }));
}

}  // namespace
}  // namespace zeph
