// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on POSIX terminals (termios).
//
// The device is opened without becoming the controlling terminal (a hang-up must not send this
// process SIGHUP) and held for this program alone: an exclusive flock, which every program that
// honours the convention respects (root included), and the terminal's exclusive mode (TIOCEXCL),
// which makes the kernel refuse further opens by anyone but root. Two programs on one board
// would interleave their commands and take each other's bytes; a held port fails to open
// before anything is sent or changed. The device is then set to raw 8N1 without flow control, and
// then used with blocking reads: VMIN=1 VTIME=0 makes a read wait, without a time-out, until at
// least one byte has come. Bytes are read in blocks and handed out from a buffer.
//
// A terminal that has been hung up (an unplugged USB adapter) returns 0 from every read at once,
// and a pty whose other side closed fails reads with EIO. Either means the board is gone: the
// port remembers it and answers every later read at once with nothing, so that no caller can
// spin on a dead device.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/deadline.hpp"
#include "host/wake.hpp"
#include "port/serial/serial_device_port.hpp"
#include "port/serial/serial_speed.hpp"
#include "port/serial/system_console.hpp"
#include "port/serial_port.hpp"

namespace zeph {

namespace {

constexpr size_t kReadBlockSize = 4096;

struct StandardSpeed {
    uint32_t bitsPerSecond;
    speed_t code;
};

// The speeds with a Bxxx constant on every POSIX system we build for; any other speed goes
// through the arbitrary-speed interface where the system has one.
constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

std::optional<speed_t> standardSpeedCode(uint32_t bitsPerSecond) {
    for (const StandardSpeed& entry : kStandardSpeeds) {
        if (entry.bitsPerSecond == bitsPerSecond) {
            return entry.code;
        }
    }
    return std::nullopt;
}

// A UART divides its clock, so a driver may run a little off the asked speed; a few percent
// still make a working line. A speed the device cannot reach at all ends up far away (clamped
// to its limits), which counts as refused.
bool closeEnough(uint32_t actual, uint32_t wanted) {
    const uint64_t difference = actual > wanted ? actual - wanted : wanted - actual;
    return difference * 100u <= static_cast<uint64_t>(wanted) * 3u;
}

// Raw 8N1: no parity and no parity check, one stop bit, no hardware or software flow control,
// modem status lines ignored, no translation of any byte in either direction, no signals from
// received bytes, and closing the device leaves the modem lines as they are.
void makeBoardLine(termios& settings) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP |
                                               INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
#ifdef IUCLC
    settings.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
#ifdef IMAXBEL
    settings.c_iflag &= ~static_cast<tcflag_t>(IMAXBEL);
#endif
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | HUPCL);
#ifdef CMSPAR
    settings.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
#ifdef CRTSCTS
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

// Whether the settings read back from the device are the line that was asked for. tcsetattr
// succeeds when any part of a request was taken, so only reading back tells.
bool lineTaken(const termios& settings) {
    if ((settings.c_cflag & CSIZE) != CS8 || (settings.c_cflag & (PARENB | CSTOPB)) != 0) {
        return false;
    }
#ifdef CRTSCTS
    if ((settings.c_cflag & CRTSCTS) != 0) {
        return false;
    }
#endif
    return (settings.c_iflag & (IXON | IXOFF | INPCK | ISTRIP)) == 0 &&
           (settings.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (settings.c_oflag & OPOST) == 0;
}

std::string describe(const Text& device, const char* what, int errorNumber) {
    return device + ": " + what + ": " + std::strerror(errorNumber);
}

constexpr char kInUse[] = "in use by another program";

}  // namespace

struct SerialDevicePort::Platform {
    int fd = -1;
    std::array<char, kReadBlockSize> buffer{};
    size_t begin = 0;  // first buffered byte not yet taken
    size_t end = 0;    // one past the last buffered byte

    size_t buffered() const { return end - begin; }

    // Moves up to `count` buffered bytes to the end of `out`.
    void take(Text& out, size_t count) {
        const size_t n = std::min(count, buffered());
        out.append(buffer.data() + begin, n);
        begin += n;
        if (begin == end) {
            begin = end = 0;
        }
    }

    // Bytes the kernel holds for this port; 0 when it cannot be asked.
    size_t kernelPending() const {
        int waiting = 0;
        if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) {
            return 0;
        }
        return static_cast<size_t>(waiting);
    }

    enum class Fill { Got, Lost };

    // One read into the empty buffer; waits until at least one byte has come. Lost when the
    // device is gone: a 0-byte read on a terminal with VMIN=1 is a hang-up, not "no byte".
    Fill fill() {
        while (true) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got > 0) {
                begin = 0;
                end = static_cast<size_t>(got);
                return Fill::Got;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                // Someone made the shared file description non-blocking; wait as a blocking
                // read would.
                pollfd waiter{fd, POLLIN, 0};
                if (::poll(&waiter, 1, -1) < 0 && errno != EINTR) {
                    return Fill::Lost;
                }
                continue;
            }
            return Fill::Lost;
        }
    }
};

SerialDevicePort::SerialDevicePort(std::unique_ptr<Platform> platform, Text devicePath)
    : platform_(std::move(platform)), devicePath_(std::move(devicePath)) {}

SerialDevicePort::~SerialDevicePort() {
    close();
}

Text portDevicePath(uint32_t portNumber, const PortTable& table) {
    const auto entry = table.find(portNumber);
    if (entry != table.end()) {
        return entry->second;
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

std::unique_ptr<Port> openSerialDevice(const Text& device, uint32_t speed, std::string* error) {
    return openSerialDeviceIn("", device, speed, error);
}

std::unique_ptr<Port> openSerialDeviceIn(const Text& systemRoot, const Text& device, uint32_t speed,
                                         std::string* error) {
    auto fail = [error](std::string reason) -> std::unique_ptr<Port> {
        if (error != nullptr) {
            *error = std::move(reason);
        }
        return nullptr;
    };

    // Before the device is touched at all: an open alone could reset the console's line, and
    // the greeting would be written onto it.
    if (const Text console = systemConsoleTerminal(device, systemRoot); !console.empty()) {
        return fail(device + ": " + kCarriesSystemConsole + " (" + console + "); not opened");
    }

    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A terminal in exclusive mode refuses every opener but root with EBUSY.
        if (errno == EBUSY) {
            return fail(device + ": " + kInUse);
        }
        return fail(describe(device, "cannot open", errno));
    }
    // Used only while this program holds the port (or before it could): lifts the exclusive
    // mode it may have set.
    auto failClosing = [&](const char* what, int errorNumber) {
        (void)::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return fail(describe(device, what, errorNumber));
    };

    if (!::isatty(fd)) {
        return failClosing("not a terminal", ENOTTY);
    }
    // Before anything on the line is touched: a port another program holds is left as it is.
    // Only a lock held elsewhere refuses the port; a device that cannot be locked at all is
    // used unguarded.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return fail(device + ": " + kInUse);
    }
    // Binds everyone but root; a terminal without the mode is used all the same.
    (void)::ioctl(fd, TIOCEXCL);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return failClosing("cannot make blocking", errno);
    }

    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return failClosing("cannot read line settings", errno);
    }
    makeBoardLine(settings);
    // Speed 0 (B0) means "hang up" to a terminal, not a line speed.
    if (speed == 0) {
        return failClosing("speed 0 refused", EINVAL);
    }
    const std::optional<speed_t> code = standardSpeedCode(speed);
    if (code && (::cfsetispeed(&settings, *code) != 0 || ::cfsetospeed(&settings, *code) != 0)) {
        return failClosing("speed refused", errno);
    }
    if (!code && !hasArbitrarySpeeds()) {
        return failClosing("speed refused", EINVAL);
    }
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        return failClosing("line settings refused", errno);
    }
    if (!code && !setArbitrarySpeed(fd, speed)) {
        return failClosing("speed refused", errno);
    }

    termios readBack{};
    if (::tcgetattr(fd, &readBack) != 0) {
        return failClosing("cannot read line settings", errno);
    }
    if (!lineTaken(readBack)) {
        return failClosing("line settings refused", EINVAL);
    }
    if (hasArbitrarySpeeds()) {
        const std::optional<uint32_t> actual = readArbitrarySpeed(fd);
        if (!actual) {
            return failClosing("cannot read line speed", errno);
        }
        if (!closeEnough(*actual, speed)) {
            return failClosing("speed refused", EINVAL);
        }
    } else if (::cfgetospeed(&readBack) != *code) {
        return failClosing("speed refused", EINVAL);
    }

    // DTR on, RTS off. Not every device has modem lines (a pty answers ENOTTY): ignored.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &dtr);
    (void)::ioctl(fd, TIOCMBIC, &rts);

    auto platform = std::make_unique<SerialDevicePort::Platform>();
    platform->fd = fd;
    return std::make_unique<SerialDevicePort>(std::move(platform), device);
}

Text SerialDevicePort::readBytes(int64_t count) {
    Text out;
    if (count <= 0 || !platform_) {
        return out;
    }
    Platform& port = *platform_;
    const size_t wanted = static_cast<size_t>(count);
    while (out.size() < wanted) {
        if (port.buffered() == 0) {
            if (port.fd < 0 || lost_) {
                break;
            }
            // Wait for the first byte; after that, take only what has already come.
            if (!out.empty() && port.kernelPending() == 0) {
                break;
            }
            if (port.fill() == Platform::Fill::Lost) {
                lost_ = true;
                break;
            }
        }
        port.take(out, wanted - out.size());
    }
    return out;
}

// Writes every byte, continuing partial writes; a failure ends the write silently.
void SerialDevicePort::writeBytes(const Text& bytes) {
    if (!platform_ || platform_->fd < 0) {
        return;
    }
    const int fd = platform_->fd;
    const char* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put > 0) {
            data += put;
            size -= static_cast<size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && errno == EAGAIN) {
            pollfd waiter{fd, POLLOUT, 0};
            if (::poll(&waiter, 1, -1) < 0 && errno != EINTR) {
                return;
            }
            if ((waiter.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return;
            }
        } else {
            return;
        }
    }
}

int64_t SerialDevicePort::pendingCount() {
    if (!platform_ || platform_->fd < 0) {
        return 0;
    }
    return static_cast<int64_t>(platform_->buffered() + platform_->kernelPending());
}

bool SerialDevicePort::waitForInput(int32_t milliseconds) {
    if (!platform_ || platform_->fd < 0) {
        return false;
    }
    if (platform_->buffered() > 0 || lost_) {
        return true;
    }
    const Deadline deadline = Deadline::in(milliseconds);
    while (true) {
        pollfd waiter{platform_->fd, POLLIN, 0};
        const int ready = ::poll(&waiter, 1, deadline.remainingMs());
        if (ready > 0) {
            // POLLHUP / POLLERR: the device is gone, and the next read will say so.
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            // The wait itself failed; let the next read decide.
            return true;
        }
    }
}

bool SerialDevicePort::hasBufferedInput() const {
    return platform_ && platform_->buffered() > 0;
}

WakeWait SerialDevicePort::waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) {
    if (!platform_ || platform_->fd < 0) {
        return WakeWait::timedOut;
    }
    if (platform_->buffered() > 0 || lost_) {
        return WakeWait::own;
    }
    // The device's descriptor and the others in one poll: POLLHUP or POLLERR on the device
    // counts as its own, and the next read finds it gone.
    return waitForEither(platform_->fd, wake, milliseconds);
}

void SerialDevicePort::close() {
    if (!platform_ || platform_->fd < 0) {
        return;
    }
    // Only the descriptor goes: no flush, no drain, no settings restored; HUPCL is off, so
    // the modem lines stay as they are. The exclusive mode is lifted first, as it belongs to
    // the terminal and not to the descriptor: a pseudo-terminal (or a device some other
    // program keeps open) would otherwise stay closed to the next program; the lock goes with
    // the descriptor.
    (void)::ioctl(platform_->fd, TIOCNXCL);
    ::close(platform_->fd);
    platform_->fd = -1;
    platform_->begin = platform_->end = 0;
}

std::optional<LineSettings> SerialDevicePort::readLineSettings() const {
    if (!platform_ || platform_->fd < 0) {
        return std::nullopt;
    }
    termios now{};
    if (::tcgetattr(platform_->fd, &now) != 0) {
        return std::nullopt;
    }
    LineSettings line;
    if (hasArbitrarySpeeds()) {
        line.speed = readArbitrarySpeed(platform_->fd).value_or(0);
    } else {
        for (const StandardSpeed& entry : kStandardSpeeds) {
            if (entry.code == ::cfgetospeed(&now)) {
                line.speed = entry.bitsPerSecond;
            }
        }
    }
    switch (now.c_cflag & CSIZE) {
        case CS5:
            line.dataBits = 5;
            break;
        case CS6:
            line.dataBits = 6;
            break;
        case CS7:
            line.dataBits = 7;
            break;
        default:
            line.dataBits = 8;
            break;
    }
    const bool odd = (now.c_cflag & PARODD) != 0;
    line.parity = (now.c_cflag & PARENB) == 0 ? "none" : odd ? "odd" : "even";
#ifdef CMSPAR
    if ((now.c_cflag & PARENB) != 0 && (now.c_cflag & CMSPAR) != 0) {
        line.parity = odd ? "mark" : "space";
    }
#endif
    // Made apart and moved in: GCC 12 at -O3 takes the assignment of a one-letter literal for
    // an overlapping copy (-Wrestrict).
    line.stopBits = Text((now.c_cflag & CSTOPB) != 0 ? "2" : "1");
    Text flow;
#ifdef CRTSCTS
    if ((now.c_cflag & CRTSCTS) != 0) {
        flow = "RTS/CTS";
    }
#endif
    if ((now.c_iflag & (IXON | IXOFF)) != 0) {
        flow += flow.empty() ? "XON/XOFF" : " and XON/XOFF";
    }
    line.flowControl = flow.empty() ? "none" : flow;
    return line;
}

}  // namespace zeph
