// The serial port: the open-text rules as tables, and the POSIX port on pseudo-terminals.
//
// No test here opens a real serial device. Every open goes through a port table that maps each
// port a test can reach to a pty slave or to a path that does not exist.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/board_link.hpp"
#include "port/open_port.hpp"
#include "port/serial/serial_speed.hpp"
#include "port/serial_port.hpp"
#include "pty_fixture.hpp"

namespace zeph {
namespace {

using testing::PtyPair;

const Text kFixed = ",N,8,1,CS0,DS0,CD0,RS,BIN";

// ---------------------------------------------------------------------------------------------
// Port names

struct PortNameCase {
    const char* openText;
    std::optional<uint32_t> port;
};

void PrintTo(const PortNameCase& c, std::ostream* out) {
    *out << '"' << c.openText << '"';
}

class SelectPortNumberTest : public ::testing::TestWithParam<PortNameCase> {};

TEST_P(SelectPortNumberTest, GivesPortNumberOrRejects) {
    const PortNameCase& c = GetParam();
    EXPECT_EQ(selectPortNumber(c.openText), c.port) << "open text: \"" << c.openText << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Names, SelectPortNumberTest,
    ::testing::Values(
        // COM + digits + ":"; letter case ignored, leading zeros, no digits give 0.
        PortNameCase{"COM1:1200,N,8,1,CS0,DS0,CD0,RS,BIN", 1}, PortNameCase{"com1:", 1},
        PortNameCase{"cOm1:", 1}, PortNameCase{"COM01:", 1}, PortNameCase{"COM0:", 0},
        PortNameCase{"COM:", 0}, PortNameCase{"COM12:", 12}, PortNameCase{"COM12:9600", 12},
        // The number is accumulated in 32 bits.
        PortNameCase{"COM4294967297:", 1},
        // Without the colon right after the digits the name is not accepted.
        PortNameCase{"COM11200,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
        PortNameCase{"COM1", std::nullopt}, PortNameCase{"COM1 :", std::nullopt},
        PortNameCase{"COM 1:", std::nullopt}, PortNameCase{"COM1X:", std::nullopt},
        PortNameCase{"COMX:", std::nullopt},
        // SER: is port 1, even below 4 characters after it.
        PortNameCase{"SER:", 1}, PortNameCase{"ser:9600", 1}, PortNameCase{"SER", std::nullopt},
        // Shorter than 4 characters.
        PortNameCase{"", std::nullopt}, PortNameCase{":", std::nullopt},
        PortNameCase{"CO:", std::nullopt}, PortNameCase{"COM", std::nullopt},
        // Any other text: port 0 when it has a colon anywhere.
        PortNameCase{"SER1:", 0}, PortNameCase{"LPT1:", 0}, PortNameCase{"ABC:", 0},
        PortNameCase{"/dev/ttyUSB0:1200", 0}, PortNameCase{"AB:C", 0},
        PortNameCase{"ABCD", std::nullopt}, PortNameCase{"1200,N,8", std::nullopt}));

// ---------------------------------------------------------------------------------------------
// Option fields

struct OptionCase {
    const char* optionPart;
    std::optional<uint32_t> speed;
};

void PrintTo(const OptionCase& c, std::ostream* out) {
    *out << '"' << c.optionPart << '"';
}

class ParsePortOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParsePortOptionsTest, GivesSpeedOrRejects) {
    const OptionCase& c = GetParam();
    EXPECT_EQ(parsePortOptions(c.optionPart), c.speed) << "options: \"" << c.optionPart << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, ParsePortOptionsTest,
    ::testing::Values(OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS,BIN", 1200},
                      OptionCase{"31250,N,8,1,CS0,DS0,CD0,RS,BIN", 31250},
                      // An empty speed field is 300.
                      OptionCase{",N,8,1,CS0,DS0,CD0,RS,BIN", 300},
                      OptionCase{" \t ,N,8,1,CS0,DS0,CD0,RS,BIN", 300},
                      // Blanks and tabs around a field do not count; inside it they do.
                      OptionCase{" 1200\t,N,8,1,CS0,DS0,CD0,RS,BIN", 1200},
                      OptionCase{"\t9600 \t,N,8,1,CS0,DS0,CD0,RS,BIN", 9600},
                      OptionCase{"12 00,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"+ 9600,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      // Digits must run to the end of the field.
                      OptionCase{"1200x,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"x1200,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200:1,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"0x4B0,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      // A sign, and the value taken modulo 2^32.
                      OptionCase{"+9600,N,8,1,CS0,DS0,CD0,RS,BIN", 9600},
                      OptionCase{"-1,N,8,1,CS0,DS0,CD0,RS,BIN", 4294967295u},
                      OptionCase{"-1200,N,8,1,CS0,DS0,CD0,RS,BIN", 4294966096u},
                      OptionCase{"-0,N,8,1,CS0,DS0,CD0,RS,BIN", 0},
                      OptionCase{"4294967296,N,8,1,CS0,DS0,CD0,RS,BIN", 0},
                      OptionCase{"4294968496,N,8,1,CS0,DS0,CD0,RS,BIN", 1200},
                      OptionCase{"+,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"-,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"+-1,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      // The fixed fields: case ignored, blanks around them allowed.
                      OptionCase{"1200,n,8,1,cs0,ds0,cd0,rs,bin", 1200},
                      OptionCase{"1200, N ,8,\t1,CS0 ,DS0,CD0,RS,BIN ", 1200},
                      // A further field before the fixed text moves "N" out of field 2.
                      OptionCase{"9600,E,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{",1200,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      // Each fixed field must be exactly what the program appends.
                      OptionCase{"1200,E,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,7,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,8,2,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,8,1,CS1,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS,ASC", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,R S,BIN", std::nullopt},
                      OptionCase{"1200,N,8,1,DS0,CS0,CD0,RS,BIN", std::nullopt},
                      // Exactly eight of them.
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS,BIN,", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS,BIN,X", std::nullopt},
                      OptionCase{"1200", std::nullopt}, OptionCase{"", std::nullopt}));

TEST(PortDevicePathTest, TableEntryElseTtySOfPortMinusOne) {
    const PortTable table = {{1, "/dev/ttyUSB0"}, {12, "/dev/serial/by-id/board"}};
    EXPECT_EQ(portDevicePath(1, table), "/dev/ttyUSB0");
    EXPECT_EQ(portDevicePath(12, table), "/dev/serial/by-id/board");
    EXPECT_EQ(portDevicePath(2, table), "/dev/ttyS1");
    EXPECT_EQ(portDevicePath(1, {}), "/dev/ttyS0");
    EXPECT_EQ(portDevicePath(11, {}), "/dev/ttyS10");
}

// ---------------------------------------------------------------------------------------------
// The port on a pseudo-terminal

constexpr const char* kNowhere = "/nonexistent/zephrantile-test-port";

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

int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// A slave setting that differs from the board line in every respect the open must change.
termios untidySettings(termios settings) {
    settings.c_iflag |=
        BRKINT | INPCK | ISTRIP | ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | PARMRK;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CLOCAL | CREAD);
    settings.c_cflag |= CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 5;
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    return settings;
}

class PtyPortTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pty_.isOpen()) << pty_.failure(); }

    std::unique_ptr<Port> open(const Text& openText = "COM1:1200" + kFixed) {
        std::string error;
        auto port = openPort(openText, guardedTable({{1, pty_.slavePath()}}), &error);
        EXPECT_NE(port, nullptr) << error;
        return port;
    }

    // Waits until the port counts `count` bytes waiting: the pty delivers asynchronously.
    static bool waitForPending(Port& port, int64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (port.pendingCount() < count) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Reads `count` bytes, waiting at most a few seconds in all.
    static Text readExactly(Port& port, size_t count) {
        Text got;
        while (got.size() < count && port.waitForInput(3000) && !port.isLost()) {
            got += port.readBytes(static_cast<int64_t>(count - got.size()));
        }
        return got;
    }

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

class PtyLineSettingsTest : public PtyPortTest, public ::testing::WithParamInterface<LineCase> {};

// The open sets the whole board line, whatever the device was set to before.
TEST_P(PtyLineSettingsTest, OpenSetsRaw8N1AtTheSpeed) {
    ASSERT_TRUE(pty_.setSlaveSettings(untidySettings(pty_.slaveSettings())));
    std::string error;
    auto port =
        openPort(GetParam().openText, guardedTable({{GetParam().port, pty_.slavePath()}}), &error);
    ASSERT_NE(port, nullptr) << error;
    EXPECT_EQ(port->devicePath(), pty_.slavePath());

    const termios s = pty_.slaveSettings();
    EXPECT_EQ(s.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(s.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL), 0u);
    EXPECT_EQ(s.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(s.c_iflag &
                  (BRKINT | INPCK | ISTRIP | ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | PARMRK),
              0u);
    EXPECT_EQ(s.c_oflag & OPOST, 0u);
    EXPECT_EQ(s.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
    EXPECT_EQ(s.c_cc[VMIN], 1);
    EXPECT_EQ(s.c_cc[VTIME], 0);
    EXPECT_EQ(readArbitrarySpeed(pty_.slaveFd()), GetParam().speed);

    // Opening sends nothing on the line.
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");
}

INSTANTIATE_TEST_SUITE_P(
    OpenTexts, PtyLineSettingsTest,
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

TEST_F(PtyPortTest, StandardSpeedReadsBackAsItsCode) {
    auto port = open("COM1:1200" + kFixed);
    ASSERT_NE(port, nullptr);
    const termios s = pty_.slaveSettings();
    EXPECT_EQ(cfgetospeed(&s), static_cast<speed_t>(B1200));
}

// The settings are read from the system each time, not repeated from what the open asked for.
TEST_F(PtyPortTest, LineSettingsAreReadBackFromTheSystem) {
    auto port = open("COM1:9600" + kFixed);
    ASSERT_NE(port, nullptr);
    std::optional<LineSettings> line = port->readLineSettings();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(describeLineSettings(*line),
              "9600 baud, 8 data bits, parity none, 1 stop bit, flow control none");

    // A pty keeps speed, stop bits and flow control as set; it holds its character size at 8
    // and parity off whatever it is asked, and that is what the system then reports.
    termios changed = pty_.slaveSettings();
    changed.c_cflag = (changed.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | PARODD |
                      CSTOPB | CRTSCTS;
    changed.c_iflag |= IXON;
    cfsetispeed(&changed, B2400);
    cfsetospeed(&changed, B2400);
    ASSERT_TRUE(pty_.setSlaveSettings(changed));
    line = port->readLineSettings();
    ASSERT_TRUE(line.has_value());
    const termios held = pty_.slaveSettings();
    EXPECT_EQ(line->dataBits, (held.c_cflag & CSIZE) == CS7 ? 7 : 8);
    EXPECT_EQ(line->parity, (held.c_cflag & PARENB) != 0 ? "odd" : "none");
    EXPECT_EQ(line->speed, 2400u);
    EXPECT_EQ(line->stopBits, "2");
    EXPECT_EQ(line->flowControl, "RTS/CTS and XON/XOFF");
    EXPECT_EQ(describeLineSettings(*line).substr(0, 10), "2400 baud,");

    port->close();
    EXPECT_FALSE(port->readLineSettings().has_value());
}

TEST_F(PtyPortTest, ByteValuesPassUnchangedBothWays) {
    Text all;
    for (int value = 0; value < 256; ++value) {
        all.push_back(static_cast<char>(value));
    }
    auto port = open();
    ASSERT_NE(port, nullptr);

    ASSERT_TRUE(pty_.send(all));
    EXPECT_EQ(readExactly(*port, all.size()), all);

    PortLink(*port).writeLine(all);
    EXPECT_EQ(pty_.receive(all.size() + 2), all + "\r\n");
    EXPECT_FALSE(port->isLost());
}

TEST_F(PtyPortTest, WriteLineSendsTextThenCrLf) {
    auto port = open();
    ASSERT_NE(port, nullptr);
    struct {
        Text text;
        Text onLine;
    } const cases[] = {
        {"OPEN", "\x4F\x50\x45\x4E\x0D\x0A"},
        {"", "\x0D\x0A"},
        {"SENDINFO ON", "SENDINFO ON\r\n"},
        {Text("a\nb\r\0c", 6), Text("a\nb\r\0c\r\n", 8)},
    };
    for (const auto& c : cases) {
        PortLink(*port).writeLine(c.text);
        EXPECT_EQ(pty_.receiveUntilQuiet(), c.onLine) << "text: \"" << c.text << "\"";
    }
}

TEST_F(PtyPortTest, PendingCountFollowsReceivedAndTakenBytes) {
    auto port = open();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->pendingCount(), 0);

    ASSERT_TRUE(pty_.send("abcde"));
    ASSERT_TRUE(waitForPending(*port, 5));
    EXPECT_EQ(port->pendingCount(), 5);

    // Part of a block taken: the rest still counts.
    EXPECT_EQ(port->readBytes(2), "ab");
    EXPECT_EQ(port->pendingCount(), 3);
    EXPECT_EQ(port->readBytes(1), "c");
    EXPECT_EQ(port->pendingCount(), 2);

    // Counted bytes in the buffer and in the device alike.
    ASSERT_TRUE(pty_.send("fgh"));
    ASSERT_TRUE(waitForPending(*port, 5));
    EXPECT_EQ(port->pendingCount(), 5);
    // Up to n: what is waiting, without waiting for more.
    EXPECT_EQ(port->readBytes(port->pendingCount()), "defgh");
    EXPECT_EQ(port->pendingCount(), 0);
    ASSERT_TRUE(pty_.send("ij"));
    ASSERT_TRUE(waitForPending(*port, 2));
    EXPECT_EQ(port->readBytes(10), "ij");

    EXPECT_EQ(port->readBytes(0), "");
    EXPECT_EQ(port->readBytes(-1), "");
}

// More than one read block, written while the port reads: order and content survive.
TEST_F(PtyPortTest, LongStreamArrivesInOrder) {
    Text stream;
    for (int i = 0; i < 20000; ++i) {
        stream.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    }
    auto port = open();
    ASSERT_NE(port, nullptr);
    bool sent = false;
    std::thread board([&] { sent = pty_.send(stream, 10000); });
    Text got;
    while (got.size() < stream.size() && port->waitForInput(3000) && !port->isLost()) {
        got += (got.size() % 3 == 0) ? port->readBytes(1) : port->readBytes(1000);
    }
    board.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
}

// The open discards nothing: bytes that came before it are read afterwards.
TEST_F(PtyPortTest, BytesReceivedBeforeOpenAreKept) {
    ASSERT_TRUE(pty_.send("early"));
    ASSERT_TRUE(pty_.waitUntilSlaveHolds(5));
    auto port = open();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->pendingCount(), 5);
    EXPECT_EQ(readExactly(*port, 5), "early");
}

TEST_F(PtyPortTest, WaitForInputReportsBytesAndTimesOut) {
    auto port = open();
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->waitForInput(20));
    EXPECT_FALSE(port->waitForInput(0));

    ASSERT_TRUE(pty_.send("xy"));
    EXPECT_TRUE(port->waitForInput(3000));
    ASSERT_TRUE(waitForPending(*port, 2));
    EXPECT_EQ(port->readBytes(1), "x");
    // "y" was read with "x" into the port's buffer; the device itself is empty now.
    EXPECT_TRUE(port->waitForInput(0));
    EXPECT_EQ(port->readBytes(1), "y");
    EXPECT_FALSE(port->waitForInput(0));
}

void ignoreSignal(int) {}

// A read waits, with no time-out, until a byte has come; a signal does not end it.
TEST_F(PtyPortTest, ReadByteWaitsForAByteThroughSignals) {
    auto port = open();
    ASSERT_NE(port, nullptr);

    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked read fails with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> done{false};
    Text got;
    std::thread reader([&] {
        got = port->readBytes(1);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done) << "readByte returned with nothing received";
    pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done) << "readByte returned after a signal";
    ASSERT_TRUE(pty_.send("Z"));
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(got, "Z");
    EXPECT_FALSE(port->isLost());
}

// Once lost, every read answers at once with nothing, and waiting says "read now".
void expectStaysLost(Port& port) {
    EXPECT_TRUE(port.isLost());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(port.readBytes(1), "");
        ASSERT_EQ(port.readBytes(8), "");
    }
    EXPECT_TRUE(port.waitForInput(60000));
    EXPECT_TRUE(port.isLost());
    // A generous bound: a blocking read or a full wait would take far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    PortLink(port).writeLine("CLOSE");  // ignored, must not hang
}

TEST_F(PtyPortTest, LostWhenTheOtherSideCloses) {
    auto port = open();
    ASSERT_NE(port, nullptr);
    pty_.closeMaster();
    EXPECT_TRUE(port->waitForInput(3000));
    EXPECT_EQ(port->readBytes(1), "");
    expectStaysLost(*port);
}

TEST_F(PtyPortTest, BlockedReadEndsWhenTheOtherSideCloses) {
    auto port = open();
    ASSERT_NE(port, nullptr);
    Text got = "unset";
    std::thread reader([&] { got = port->readBytes(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty_.closeMaster();
    reader.join();
    EXPECT_EQ(got, "");
    expectStaysLost(*port);
}

// What an unplugged USB adapter does: the kernel hangs the terminal up, and reads return 0.
bool hangUp(PtyPair& pty) {
    if (::ioctl(pty.slaveFd(), TIOCVHANGUP) == 0) {
        return true;
    }
    EXPECT_TRUE(errno == EPERM || errno == EACCES) << std::strerror(errno);
    return false;
}

TEST_F(PtyPortTest, LostWhenTheTerminalIsHungUp) {
    auto port = open();
    ASSERT_NE(port, nullptr);
    if (!hangUp(pty_)) {
        GTEST_SKIP() << "TIOCVHANGUP needs CAP_SYS_ADMIN; hang-up not tested";
    }
    EXPECT_TRUE(port->waitForInput(3000));
    EXPECT_EQ(port->readBytes(4), "");
    expectStaysLost(*port);
}

TEST_F(PtyPortTest, BlockedReadEndsWhenTheTerminalIsHungUp) {
    auto port = open();
    ASSERT_NE(port, nullptr);
    std::atomic<bool> started{false};
    Text got = "unset";
    std::thread reader([&] {
        started = true;
        got = port->readBytes(1);
    });
    while (!started) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!hangUp(pty_)) {
        // Let the reader finish before skipping.
        pty_.closeMaster();
        reader.join();
        GTEST_SKIP() << "TIOCVHANGUP needs CAP_SYS_ADMIN; hang-up not tested";
    }
    reader.join();
    EXPECT_EQ(got, "");
    expectStaysLost(*port);
}

TEST_F(PtyPortTest, CloseReleasesTheDeviceAndChangesNothing) {
    const int before = openDescriptorCount();
    auto port = open();
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(pty_.send("kept"));
    ASSERT_TRUE(pty_.waitUntilSlaveHolds(4));
    const termios settings = pty_.slaveSettings();

    port->close();
    port->close();
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");
    // Nothing discarded, nothing reset.
    EXPECT_EQ(pty_.slavePending(), 4);
    const termios after = pty_.slaveSettings();
    EXPECT_EQ(after.c_cflag, settings.c_cflag);
    EXPECT_EQ(after.c_iflag, settings.c_iflag);
    EXPECT_EQ(after.c_lflag, settings.c_lflag);

    EXPECT_EQ(port->readBytes(1), "");
    EXPECT_EQ(port->pendingCount(), 0);
    PortLink(*port).writeLine("ignored");
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");

    // The destructor of an open port releases it as well.
    port = open();
    ASSERT_NE(port, nullptr);
    port.reset();
    EXPECT_EQ(openDescriptorCount(), before);
}

// ---------------------------------------------------------------------------------------------
// One program per port

#ifndef TIOCGEXCL
#define TIOCGEXCL _IOR('T', 0x40, int)
#endif

// Whether the terminal is in exclusive mode, asked through the pair's own slave descriptor.
int exclusiveMode(const PtyPair& pty) {
    int mode = -1;
    if (::ioctl(pty.slaveFd(), TIOCGEXCL, &mode) != 0) {
        return -1;
    }
    return mode;
}

// A second opener of a held port is refused before it touches the line: nothing is sent, the
// settings stay those of the first, and the first goes on reading and writing. Root passes
// the terminal's exclusive mode and meets the lock; anyone else is stopped by the mode.
TEST_F(PtyPortTest, HeldPortRefusesASecondOpenerAndKeepsTheFirst) {
    auto first = open("COM1:1200" + kFixed);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(exclusiveMode(pty_), 1);

    const int before = openDescriptorCount();
    std::string error;
    EXPECT_EQ(openPort("COM1:9600" + kFixed, guardedTable({{1, pty_.slavePath()}}), &error),
              nullptr);
    EXPECT_EQ(error, pty_.slavePath() + ": in use by another program");
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");
    const termios s = pty_.slaveSettings();
    EXPECT_EQ(cfgetospeed(&s), static_cast<speed_t>(B1200));

    ASSERT_TRUE(pty_.send("still mine"));
    EXPECT_EQ(readExactly(*first, 10), "still mine");
    PortLink(*first).writeLine("OPEN");
    EXPECT_EQ(pty_.receiveUntilQuiet(), "OPEN\r\n");

    // Closing gives the port back: the mode is lifted and the next program opens it.
    first->close();
    EXPECT_EQ(exclusiveMode(pty_), 0);
    auto next = open("COM1:9600" + kFixed);
    EXPECT_NE(next, nullptr);
}

// A lock another program took on the device refuses the port by itself, exclusive mode or not.
TEST_F(PtyPortTest, PortLockedElsewhereIsRefused) {
    const int other = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::string error;
    EXPECT_EQ(openPort("COM1:1200" + kFixed, guardedTable({{1, pty_.slavePath()}}), &error),
              nullptr);
    EXPECT_EQ(error, pty_.slavePath() + ": in use by another program");
    EXPECT_EQ(exclusiveMode(pty_), 0);
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");
    ::close(other);
    EXPECT_NE(open(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Failing opens

TEST_F(PtyPortTest, OpenFailsOnTextsThatAreNotAccepted) {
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

class TempPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/zeph-serial-XXXXXX";
        ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
        dir_ = dirTemplate;
        file_ = dir_ + "/plain-file";
        FILE* f = std::fopen(file_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a terminal\n", f);
        std::fclose(f);
    }
    void TearDown() override {
        std::remove(file_.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
    std::string file_;
};

TEST_F(TempPaths, OpenFailsOnDevicesThatAreNotTerminals) {
    const std::string devices[] = {kNowhere, dir_ + "/missing", file_, dir_, "/dev/null"};
    const int before = openDescriptorCount();
    for (const std::string& device : devices) {
        std::string error;
        EXPECT_EQ(openPort("COM1:1200" + kFixed, guardedTable({{1, device}}), &error), nullptr)
            << device;
        EXPECT_NE(error.find(device), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    EXPECT_EQ(openDescriptorCount(), before);
    // Failure without an error text to fill.
    EXPECT_EQ(openPort("COM1:1200" + kFixed, guardedTable({})), nullptr);
}

}  // namespace
}  // namespace zeph
