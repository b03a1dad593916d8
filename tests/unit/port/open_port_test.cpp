// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the port by its open text: the port number through the port table, the speed from
// the option fields, and texts that are not accepted, on pseudo-terminals.
//
// No test here opens a real serial device. Every open goes through a port table that maps each
// port a test can reach to a pty slave or to a path that does not exist.
#include "port/open_port.hpp"

#include <termios.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "port/serial/serial_speed.hpp"
#include "serial/any_speed_probe.hpp"
#include "serial/pty_fixture.hpp"

namespace zeph {
namespace {

using testing::kNowhere;
using testing::openDescriptorCount;
using testing::PtyPair;

const Text kFixed = ",N,8,1,CS0,DS0,CD0,RS,BIN";

// A table in which every port a test could reach leads to a path that does not exist, except
// the ones given: a fault in port selection can then never reach a real device.
PortTable guardedTable(const PortTable& entries) {
    PortTable table;
    for (uint32_t port = 0; port <= 256; ++port) {
        table[port] = kNowhere;
    }
    for (const auto& [port, path] : entries) {
        table[port] = path;
    }
    return table;
}

class OpenPortTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pty_.isOpen()) << pty_.failure(); }

    PtyPair pty_;
};

struct LineCase {
    Text openText;
    uint32_t port;  // the only port that leads to the pty
    uint32_t speed;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << '"' << c.openText << '"';
}

class OpenTextTest : public OpenPortTest, public ::testing::WithParamInterface<LineCase> {};

// The open text picks the device through the table and the speed it is set to.
TEST_P(OpenTextTest, OpensThePortsDeviceAtTheSpeed) {
    std::string error;
    auto port =
        openPort(GetParam().openText, guardedTable({{GetParam().port, pty_.slavePath()}}), &error);
    if (testing::speedWithoutCode(GetParam().speed) &&
        !testing::terminalTakesAnySpeed(pty_.slaveFd())) {
        // A system without the arbitrary-speed calls: the device was reached, its speed refused.
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(error.rfind(pty_.slavePath() + ": speed refused: ", 0), 0u) << error;
        return;
    }
    ASSERT_NE(port, nullptr) << error;
    EXPECT_EQ(port->devicePath(), pty_.slavePath());
    EXPECT_EQ(readArbitrarySpeed(pty_.slaveFd()), GetParam().speed);

    // Opening sends nothing on the line.
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");
}

INSTANTIATE_TEST_SUITE_P(
    OpenTexts, OpenTextTest,
    ::testing::Values(
        LineCase{"COM1:1200" + kFixed, 1, 1200}, LineCase{"com1:9600" + kFixed, 1, 9600},
        LineCase{"COM12:31250" + kFixed, 12, 31250}, LineCase{"SER:115200" + kFixed, 1, 115200},
        // An empty baud text: 300.
        LineCase{"COM0:" + kFixed, 1, 300},
        // A name without its colon and a baud text that starts with one.
        LineCase{"COM1" + Text(":1200") + kFixed, 1, 1200},
        LineCase{"COM:\t 2400 " + kFixed, 1, 2400}, LineCase{"board:+4800" + kFixed, 1, 4800}),
    [](const ::testing::TestParamInfo<LineCase>& param) {
        return "case" + std::to_string(param.index) + "_" + std::to_string(param.param.speed);
    });

TEST_F(OpenPortTest, OpenFailsOnTextsThatAreNotAccepted) {
    const Text texts[] = {
        "COM11200" + kFixed,     // name without its colon
        "COM1:9600,E" + kFixed,  // further field before the fixed text
        "COM1:1200x" + kFixed,   // junk after the digits
        "COM1:12 00" + kFixed,   // blank inside the speed
        "COM1:,1200" + kFixed,   // comma right after the colon
        "COM1:1200,N,8,1",       // fixed fields missing
        "XY",                    // too short
        "PORT1200" + kFixed,     // no colon
        "COM1:0" + kFixed,       // speed 0 is "hang up", not a speed
    };
    const int before = openDescriptorCount();
    for (const Text& text : texts) {
        std::string error;
        EXPECT_EQ(openPort(text, guardedTable({{1, pty_.slavePath()}}), &error), nullptr) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    EXPECT_EQ(openDescriptorCount(), before);
    // The line was not touched.
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");
}

// A device named directly is opened as its name is written, colons and all; a failure names it.
TEST_F(OpenPortTest, OpenPortDeviceOpensThePathAsWritten) {
    std::string error;
    auto port = openPortDevice(pty_.slavePath(), 9600, &error);
    ASSERT_NE(port, nullptr) << error;
    EXPECT_EQ(port->devicePath(), pty_.slavePath());
    EXPECT_EQ(readArbitrarySpeed(pty_.slaveFd()), 9600u);
    port->close();

    const int before = openDescriptorCount();
    const Text missing = Text(kNowhere) + ":COM1";
    EXPECT_EQ(openPortDevice(missing, 1200, &error), nullptr);
    EXPECT_NE(error.find(missing + ": cannot open"), std::string::npos) << error;
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");
}

// Failure without an error text to fill.
TEST(OpenPort, FailsWithoutAnErrorTextToFill) {
    EXPECT_EQ(openPort("COM1:1200" + kFixed, guardedTable({})), nullptr);
}

}  // namespace
}  // namespace zeph
