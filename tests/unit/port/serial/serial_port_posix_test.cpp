// SPDX-License-Identifier: GPL-3.0-or-later
// The serial device on POSIX systems, on pseudo-terminals: the line it sets, bytes both ways,
// waiting, a lost line, the close, one program per port, and the devices it refuses.
//
// No test here opens a real serial device: every open names a pty slave, a path that does not
// exist, or a file that is not a terminal.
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

#include "any_speed_probe.hpp"
#include "board/board_link.hpp"
#include "port/serial/serial_speed.hpp"
#include "port/serial_port.hpp"
#include "pty_fixture.hpp"

#if defined(__linux__)
#include "fake_system.hpp"
#include "port/serial/system_console.hpp"
#endif

namespace zeph {
namespace {

#if defined(__linux__)
using testing::FakeSystem;
#endif
using testing::kNowhere;
using testing::openDescriptorCount;
using testing::PtyPair;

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

    std::unique_ptr<Port> open(uint32_t speed = 1200) {
        std::string error;
        auto port = openSerialDevice(pty_.slavePath(), speed, &error);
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

class PtyLineSettingsTest : public PtyPortTest, public ::testing::WithParamInterface<uint32_t> {};

// The open sets the whole board line, whatever the device was set to before.
TEST_P(PtyLineSettingsTest, OpenSetsRaw8N1AtTheSpeed) {
    ASSERT_TRUE(pty_.setSlaveSettings(untidySettings(pty_.slaveSettings())));
    if (testing::speedWithoutCode(GetParam()) && !testing::terminalTakesAnySpeed(pty_.slaveFd())) {
        // A system without the arbitrary-speed calls cannot set this speed: the open says so.
        std::string error;
        EXPECT_EQ(openSerialDevice(pty_.slavePath(), GetParam(), &error), nullptr);
        EXPECT_NE(error.find(": speed refused"), std::string::npos) << error;
        EXPECT_EQ(pty_.receiveUntilQuiet(), "");
        return;
    }
    auto port = open(GetParam());
    ASSERT_NE(port, nullptr);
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
    EXPECT_EQ(readArbitrarySpeed(pty_.slaveFd()), GetParam());

    // Opening sends nothing on the line.
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");
}

INSTANTIATE_TEST_SUITE_P(Speeds, PtyLineSettingsTest,
                         ::testing::Values(1200, 9600, 31250, 115200, 300, 2400, 4800),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                             return "baud" + std::to_string(param.param);
                         });

TEST_F(PtyPortTest, StandardSpeedReadsBackAsItsCode) {
    auto port = open(1200);
    ASSERT_NE(port, nullptr);
    const termios s = pty_.slaveSettings();
    EXPECT_EQ(cfgetospeed(&s), static_cast<speed_t>(B1200));
}

// The settings are read from the system each time, not repeated from what the open asked for.
TEST_F(PtyPortTest, LineSettingsAreReadBackFromTheSystem) {
    auto port = open(9600);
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
// Not every system lets the test do it: the call needs CAP_SYS_ADMIN, and an emulator of
// another architecture (qemu-user) does not pass it on (ENOSYS, which no kernel gives).
bool hangUp(PtyPair& pty) {
    if (::ioctl(pty.slaveFd(), TIOCVHANGUP) == 0) {
        return true;
    }
    EXPECT_TRUE(errno == EPERM || errno == EACCES || errno == ENOSYS) << std::strerror(errno);
    return false;
}

TEST_F(PtyPortTest, LostWhenTheTerminalIsHungUp) {
    auto port = open();
    ASSERT_NE(port, nullptr);
    if (!hangUp(pty_)) {
        GTEST_SKIP()
            << "TIOCVHANGUP refused here (no CAP_SYS_ADMIN, or an emulator); hang-up not tested";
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
        GTEST_SKIP()
            << "TIOCVHANGUP refused here (no CAP_SYS_ADMIN, or an emulator); hang-up not tested";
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

// Whether the terminal is in exclusive mode, asked through the pair's own slave descriptor: -1
// when the call fails. An emulator of another architecture (qemu-user) passes the program's
// TIOCEXCL and TIOCNXCL on but not the question, and answers ENOSYS, which no kernel gives:
// there the mode goes unchecked (nothing), and the lock alone is seen to refuse the opener.
std::optional<int> exclusiveMode(const PtyPair& pty) {
    int mode = -1;
    if (::ioctl(pty.slaveFd(), TIOCGEXCL, &mode) != 0) {
        if (errno == ENOSYS) {
            return std::nullopt;
        }
        return -1;
    }
    return mode;
}

void expectExclusiveMode(const PtyPair& pty, int expected) {
    if (const std::optional<int> mode = exclusiveMode(pty)) {
        EXPECT_EQ(*mode, expected);
    }
}

// A second opener of a held port is refused before it touches the line: nothing is sent, the
// settings stay those of the first, and the first goes on reading and writing. Root passes
// the terminal's exclusive mode and meets the lock; anyone else is stopped by the mode.
TEST_F(PtyPortTest, HeldPortRefusesASecondOpenerAndKeepsTheFirst) {
    auto first = open(1200);
    ASSERT_NE(first, nullptr);
    expectExclusiveMode(pty_, 1);

    const int before = openDescriptorCount();
    std::string error;
    EXPECT_EQ(openSerialDevice(pty_.slavePath(), 9600, &error), nullptr);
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
    expectExclusiveMode(pty_, 0);
    auto next = open(9600);
    EXPECT_NE(next, nullptr);
}

// A lock another program took on the device refuses the port by itself, exclusive mode or not.
TEST_F(PtyPortTest, PortLockedElsewhereIsRefused) {
    const int other = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::string error;
    EXPECT_EQ(openSerialDevice(pty_.slavePath(), 1200, &error), nullptr);
    EXPECT_EQ(error, pty_.slavePath() + ": in use by another program");
    expectExclusiveMode(pty_, 0);
    EXPECT_EQ(pty_.receiveUntilQuiet(), "");
    ::close(other);
    EXPECT_NE(open(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Failing opens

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
        EXPECT_EQ(openSerialDevice(device, 1200, &error), nullptr) << device;
        EXPECT_NE(error.find(device), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    EXPECT_EQ(openDescriptorCount(), before);
    // Failure without an error text to fill.
    EXPECT_EQ(openSerialDevice(kNowhere, 1200, nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The system console

#if defined(__linux__)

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
