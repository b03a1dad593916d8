// The list of serial devices that "zephrantile /ports" shows: the Linux listing run over a
// system tree built in a temporary directory, and the lines made from a list. On the same kind
// of tree: which device carries the system console, and that such a device is never opened.
#include "port/serial/serial_devices.hpp"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "port/serial/system_console.hpp"
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zeph {
namespace {

namespace fs = std::filesystem;

TEST(PortListLines, NumberedPortTableLinesOrOneLineForNone) {
    EXPECT_EQ(portListLines({}), std::vector<Text>{kNoSerialPorts});
    EXPECT_NE(Text(kNoSerialPorts).find("Connecting the board"), Text::npos);
    const std::vector<SerialDevice> devices = {
        {"/dev/ttyUSB0", "FTDI FT232R USB UART", "/dev/serial/by-id/usb-FTDI-if00-port0"},
        {"/dev/ttyS1", "", "/dev/ttyS1"},
        {"COM3", "\\Device\\VCP0", "\\\\.\\COM3"},
    };
    EXPECT_EQ(portListLines(devices),
              (std::vector<Text>{
                  "/dev/ttyUSB0 (FTDI FT232R USB UART): com1=/dev/serial/by-id/usb-FTDI-if00-port0",
                  "/dev/ttyS1: com2=/dev/ttyS1",
                  "COM3 (\\Device\\VCP0): com3=\\\\.\\COM3",
              }));
}

#if defined(__linux__)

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

    EXPECT_EQ(lines(), (std::vector<Text>{
                           "/dev/ttyACM0 (Arduino (www.arduino.cc), USB 2341:0043): "
                           "com1=/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7563-if00",
                           "/dev/ttyUSB0 (FTDI FT232R USB UART, USB 0403:6001): "
                           "com2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600xyz-if00-port0",
                           "/dev/ttyUSB2 (QEMU USB SERIAL, USB 0403:6001): com3=/dev/ttyUSB2",
                           "/dev/ttyUSB10 (USB serial adapter): com4=/dev/ttyUSB10",
                           "/dev/ttyAMA0 (UART type 32): com5=/dev/ttyAMA0",
                           "/dev/ttyS0 (16550A UART, the system console): com6=/dev/ttyS0",
                           "/dev/ttyS3 (UART type 99): com7=/dev/ttyS3",
                       }));
}

// udev may name a device under by-id that the kernel does not call ttyUSB or ttyACM.
TEST_F(FakeSystem, ByIdLinkToAnotherKindOfDevice) {
    terminal("ttyGS0", "");
    link("/dev/serial/by-id/usb-Board_Gadget-if00", "/dev/ttyGS0");
    EXPECT_EQ(lines(), (std::vector<Text>{"/dev/ttyGS0 (USB serial adapter): "
                                          "com1=/dev/serial/by-id/usb-Board_Gadget-if00"}));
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

// A real terminal (a pseudo-terminal) named the console by the fake tree, through a link as
// /dev/serial0 would be: the open is refused before the device is touched, so nothing reaches
// it and its line settings stay as they were.
TEST_F(FakeSystem, ADeviceThatCarriesTheConsoleIsNeverOpened) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(held, &before), 0);

    const std::string name = slave.substr(std::string("/dev/").size());  // "pts/N"
    file("/sys/class/tty/console/active", "tty0 " + name + "\n");
    link("/dev/" + name, slave);
    link("/dev/serial0", name);

    std::string error;
    const std::string device = at("/dev/serial0").string();
    EXPECT_EQ(openSerialDeviceIn(root_.string(), device, 1200, &error), nullptr);
    EXPECT_EQ(error, device + ": " + kCarriesSystemConsole + " (" + name + "); not opened");

    termios after{};
    ASSERT_EQ(::tcgetattr(held, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    int unread = -1;
    ASSERT_EQ(::ioctl(master, FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 0) << "bytes reached the console";

    // The same terminal, not named the console, opens (the refusal is the console's alone).
    file("/sys/class/tty/console/active", "tty0\n");
    error.clear();
    EXPECT_NE(openSerialDeviceIn(root_.string(), device, 1200, &error), nullptr) << error;
    ::close(held);
    ::close(master);
}

#endif

}  // namespace
}  // namespace zeph
