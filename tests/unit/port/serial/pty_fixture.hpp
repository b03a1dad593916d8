// SPDX-License-Identifier: GPL-3.0-or-later
// A pseudo-terminal pair that stands in for the serial line to the board in tests.
//
// The slave is the "serial device" the program opens (slavePath()); the master is the board's
// end. The pair keeps one slave descriptor of its own, set to raw mode, so that bytes sent
// before the program opens the slave arrive unchanged, and so that tests can read back the
// line settings or hang the line up. Every wait here has a time-out: a broken program makes a
// test fail, never hang.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace zeph::testing {

// A device path that does not exist: where every port leads that a test does not mean to open.
inline constexpr const char* kNowhere = "/nonexistent/zephrantile-test-port";

// The descriptors this process holds, to show that an open or a close leaves none behind.
inline int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

class PtyPair {
  public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0) {
            failure_ = std::string("posix_openpt: ") + std::strerror(errno);
            return;
        }
        char name[128] = {};
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            failure_ = std::string("pty set-up: ") + std::strerror(errno);
            return;
        }
        slavePath_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            failure_ = slavePath_ + ": " + std::strerror(errno);
            return;
        }
        termios raw{};
        if (::tcgetattr(slave_, &raw) != 0) {
            failure_ = std::string("tcgetattr: ") + std::strerror(errno);
            return;
        }
        ::cfmakeraw(&raw);
        if (::tcsetattr(slave_, TCSANOW, &raw) != 0) {
            failure_ = std::string("tcsetattr: ") + std::strerror(errno);
        }
    }

    ~PtyPair() {
        closeSlave();
        closeMaster();
    }

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False when the pair could not be made; failure() says why.
    bool isOpen() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }
    int slaveFd() const { return slave_; }

    // The board sends: writes every byte to the master. False on failure or time-out.
    bool send(std::string_view bytes, int timeoutMs = 2000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!bytes.empty()) {
            if (!waitFor(master_, POLLOUT, deadline)) {
                return false;
            }
            const ssize_t put = ::write(master_, bytes.data(), bytes.size());
            if (put < 0 && errno != EINTR && errno != EAGAIN) {
                return false;
            }
            if (put > 0) {
                bytes.remove_prefix(static_cast<size_t>(put));
            }
        }
        return true;
    }

    // The board receives: reads from the master until `count` bytes have come or `timeoutMs`
    // has passed; returns what came.
    std::string receive(size_t count, int timeoutMs = 2000) {
        std::string got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count && waitFor(master_, POLLIN, deadline)) {
            char block[512];
            const size_t want = std::min(sizeof block, count - got.size());
            const ssize_t n = ::read(master_, block, want);
            if (n > 0) {
                got.append(block, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
        return got;
    }

    // Everything the master receives until nothing more has come for `quietMs`.
    std::string receiveUntilQuiet(int quietMs = 100) {
        std::string got;
        while (true) {
            const std::string more = receive(4096, quietMs);
            if (more.empty()) {
                return got;
            }
            got += more;
        }
    }

    // Bytes waiting to be read on the slave side (FIONREAD), or -1 when it cannot be asked.
    int slavePending() const {
        int waiting = 0;
        return ::ioctl(slave_, FIONREAD, &waiting) == 0 ? waiting : -1;
    }

    // Waits until the slave holds at least `count` unread bytes: data written to the master
    // reaches the slave asynchronously.
    bool waitUntilSlaveHolds(int count, int timeoutMs = 2000) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (slavePending() < count) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    termios slaveSettings() const {
        termios settings{};
        ::tcgetattr(slave_, &settings);
        return settings;
    }

    bool setSlaveSettings(const termios& settings) {
        return ::tcsetattr(slave_, TCSANOW, &settings) == 0;
    }

    // The board's end goes away: reads on the slave then fail with EIO.
    void closeMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

    void closeSlave() {
        if (slave_ >= 0) {
            ::close(slave_);
            slave_ = -1;
        }
    }

  private:
    using Clock = std::chrono::steady_clock;

    static bool waitFor(int fd, short events, Clock::time_point deadline) {
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0) {
                return false;
            }
            pollfd waiter{fd, events, 0};
            const int ready = ::poll(&waiter, 1, static_cast<int>(left.count()));
            if (ready > 0) {
                return (waiter.revents & events) != 0;
            }
            if (ready == 0 || errno != EINTR) {
                return false;
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string failure_;
};

}  // namespace zeph::testing
