// SPDX-License-Identifier: GPL-3.0-or-later
// The serial devices of a Linux system, over a system tree built in a temporary directory: the
// listing that "zephrantile /ports" shows, and which device carries the system console.
#if defined(__linux__)

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_system.hpp"
#include "port/serial/serial_devices.hpp"
#include "port/serial/system_console.hpp"

namespace zeph {
namespace {

namespace fs = std::filesystem;
using testing::FakeSystem;

// The list line of a device: what it is, then its argument and its port table line.
Text listed(const Text& device, int number, const Text& stableName) {
    return device + ": zephrantile " + stableName + " or com" + std::to_string(number) + "=" +
           stableName;
}

TEST_F(FakeSystem, NothingThereGivesTheOneLine) {
    EXPECT_EQ(lines(), std::vector<Text>{kNoSerialPorts});
    terminal("tty0", "");
    terminal("ttyS0", "0");
    file("/dev/ptmx");
    EXPECT_EQ(lines(), std::vector<Text>{kNoSerialPorts});
}

TEST_F(FakeSystem, AdaptersWithStableNamesThenUarts) {
    usbAdapter("ttyUSB0", "2-1",
               {{"idVendor", "0403"},
                {"idProduct", "6001"},
                {"manufacturer", "FTDI"},
                {"product", "FT232R USB UART"}});
    usbAdapter("ttyACM0", "2-2",
               {{"idVendor", "2341"},
                {"idProduct", "0043"},
                {"manufacturer", "Arduino (www.arduino.cc)"}});
    usbAdapter("ttyUSB2", "2-3",
               {{"idVendor", "0403"},
                {"idProduct", "6001"},
                {"manufacturer", "QEMU"},
                {"product", "QEMU USB SERIAL"}});
    // An adapter whose USB device shows no attributes at all.
    usbAdapter("ttyUSB10", "2-4", {});
    link("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600xyz-if00-port0", "../../ttyUSB0");
    link("/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7563-if00", "../../ttyACM0");
    // A link left behind by an adapter that is gone.
    link("/dev/serial/by-id/usb-gone-if00-port0", "../../ttyUSB7");

    terminal("ttyS0", "4");
    terminal("ttyS1", "0");
    terminal("ttyS2", "4", /*node=*/false);
    terminal("ttyS3", "99");
    terminal("ttyAMA0", "32");
    terminal("tty0", "");
    terminal("console", "");
    file("/sys/class/tty/console/active", "tty0 ttyS0\n");

    EXPECT_EQ(lines(),
              (std::vector<Text>{
                  listed("/dev/ttyACM0 (Arduino (www.arduino.cc), USB 2341:0043)", 1,
                         "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7563-if00"),
                  listed("/dev/ttyUSB0 (FTDI FT232R USB UART, USB 0403:6001)", 2,
                         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600xyz-if00-port0"),
                  listed("/dev/ttyUSB2 (QEMU USB SERIAL, USB 0403:6001)", 3, "/dev/ttyUSB2"),
                  listed("/dev/ttyUSB10 (USB serial adapter)", 4, "/dev/ttyUSB10"),
                  listed("/dev/ttyAMA0 (UART type 32)", 5, "/dev/ttyAMA0"),
                  Text("/dev/ttyS0 (16550A UART): ") + kNotUsedSystemConsole,
                  listed("/dev/ttyS3 (UART type 99)", 6, "/dev/ttyS3"),
              }));
}

// udev may name a device under by-id that the kernel does not call ttyUSB or ttyACM.
TEST_F(FakeSystem, ByIdLinkToAnotherKindOfDevice) {
    terminal("ttyGS0", "");
    link("/dev/serial/by-id/usb-Board_Gadget-if00", "/dev/ttyGS0");
    EXPECT_EQ(lines(), (std::vector<Text>{listed("/dev/ttyGS0 (USB serial adapter)", 1,
                                                 "/dev/serial/by-id/usb-Board_Gadget-if00")}));
}

// ---------------------------------------------------------------------------------------------
// The system console: found through any link to it, by its identity; nothing is opened

TEST_F(FakeSystem, TheConsoleIsFoundThroughLinksToItsDevice) {
    file("/sys/class/tty/console/active", "tty0 ttyS0\n");
    file("/dev/ttyS0");
    file("/dev/ttyS1");
    file("/dev/tty0");
    file("/dev/ttyUSB0");
    link("/dev/serial0", "ttyS0");
    link("/dev/serial/by-id/pci-console-port", "../../ttyS0");
    link("/dev/serial/by-id/usb-FTDI-if00-port0", "../../ttyUSB0");
    fs::create_hard_link(at("/dev/ttyS0"), at("/dev/ttyS0-again"));
    struct Case {
        std::string device;
        Text console;
    };
    const std::vector<Case> cases = {
        {"/dev/ttyS0", "ttyS0"},
        {"/dev/serial0", "ttyS0"},
        {"/dev/serial/by-id/pci-console-port", "ttyS0"},
        {"/dev/ttyS0-again", "ttyS0"},
        {"/dev/tty0", "tty0"},
        {"/dev/ttyS1", ""},
        {"/dev/ttyUSB0", ""},
        {"/dev/serial/by-id/usb-FTDI-if00-port0", ""},
        {"/dev/ttyS9", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systemConsoleTerminal(at(c.device).string(), root_.string()), c.console)
            << c.device;
    }
    // Without the kernel's list no device is the console.
    fs::remove(at("/sys/class/tty/console/active"));
    EXPECT_EQ(systemConsoleTerminal(at("/dev/ttyS0").string(), root_.string()), "");
}

// /dev/console writes wherever the kernel's console goes: it is refused itself, through any link
// to it, and as another node of its device, whatever the kernel's list names (or without it).
TEST_F(FakeSystem, DevConsoleItselfIsTheConsole) {
    file("/dev/ttyS1");
    link("/dev/systemconsole", "console");
    link("/dev/serial/by-id/console-port", "../../systemconsole");
    struct Case {
        std::string device;
        Text console;
    };
    std::vector<Case> cases = {
        {at("/dev/console").string(), "console"},
        {at("/dev/systemconsole").string(), "console"},
        {at("/dev/serial/by-id/console-port").string(), "console"},
        {at("/dev/console-again").string(), "console"},
        {at("/dev/ttyS1").string(), ""},
    };
    fs::create_directories(at("/board"));
    if (::mknod(at("/dev/console").c_str(), S_IFCHR | 0600, makedev(5, 1)) == 0 &&
        ::mknod(at("/board/console").c_str(), S_IFCHR | 0600, makedev(5, 1)) == 0 &&
        ::mknod(at("/board/tty").c_str(), S_IFCHR | 0600, makedev(5, 0)) == 0) {
        cases.push_back({at("/board/console").string(), "console"});
        cases.push_back({at("/board/tty").string(), ""});
    } else {
        file("/dev/console");
    }
    fs::create_hard_link(at("/dev/console"), at("/dev/console-again"));
    for (const char* active : std::vector<const char*>{"tty0 ttyS0\n", "", nullptr}) {
        if (active != nullptr) {
            file("/sys/class/tty/console/active", active);
        } else {
            fs::remove(at("/sys/class/tty/console/active"));
        }
        for (const Case& c : cases) {
            EXPECT_EQ(systemConsoleTerminal(c.device, root_.string()), c.console)
                << c.device << " with the list " << (active != nullptr ? active : "missing");
        }
    }
}

// A character device can have several nodes, different files: each of them is the device. Every
// Linux system has two nodes of the pseudo-terminal multiplexer (/dev/ptmx and /dev/pts/ptmx);
// as root, the test makes nodes of its own with mknod (never opened). A node of another device
// is not the console, not even in the same directory (the same file system).
TEST_F(FakeSystem, AnotherNodeOfTheConsolesDeviceIsTheConsole) {
    struct Case {
        std::string device;
        Text console;
    };
    std::vector<Case> cases;
    std::vector<std::string> consoles;
    struct stat ptmx {};
    struct stat ptsPtmx {};
    if (::stat("/dev/ptmx", &ptmx) == 0 && ::stat("/dev/pts/ptmx", &ptsPtmx) == 0 &&
        S_ISCHR(ptmx.st_mode) && ptmx.st_rdev == ptsPtmx.st_rdev &&
        (ptmx.st_dev != ptsPtmx.st_dev || ptmx.st_ino != ptsPtmx.st_ino)) {
        consoles.push_back("tty1");
        link("/dev/tty1", "/dev/pts/ptmx");
        cases.push_back({"/dev/ptmx", "tty1"});
        cases.push_back({"/dev/null", ""});
    }
    fs::create_directories(at("/dev"));
    fs::create_directories(at("/board"));
    const bool madeNodes =
        ::mknod(at("/dev/ttyS0").c_str(), S_IFCHR | 0600, makedev(4, 64)) == 0 &&
        ::mknod(at("/board/ttyS0-again").c_str(), S_IFCHR | 0600, makedev(4, 64)) == 0 &&
        ::mknod(at("/board/ttyS1").c_str(), S_IFCHR | 0600, makedev(4, 65)) == 0 &&
        ::mknod(at("/board/ttyS0-plain").c_str(), S_IFREG | 0600, 0) == 0;
    if (madeNodes) {
        consoles.push_back("ttyS0");
        cases.push_back({at("/board/ttyS0-again").string(), "ttyS0"});
        cases.push_back({at("/board/ttyS1").string(), ""});
        cases.push_back({at("/board/ttyS0-plain").string(), ""});
    }
    if (cases.empty()) {
        GTEST_SKIP() << "no two nodes of one character device here, and mknod is refused";
    }
    Text active;
    for (const std::string& name : consoles) {
        active += name + " ";
    }
    file("/sys/class/tty/console/active", active + "\n");
    for (const Case& c : cases) {
        EXPECT_EQ(systemConsoleTerminal(c.device, root_.string()), c.console) << c.device;
    }
}

}  // namespace
}  // namespace zeph

#endif
