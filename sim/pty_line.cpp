// SPDX-License-Identifier: GPL-3.0-or-later
#include "pty_line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace boardsim {

namespace {

using Clock = std::chrono::steady_clock;

// How long "nothing unread" must hold before the adapter is taken to have read everything:
// bytes written to the master may take a moment to reach the slave's input queue.
constexpr auto kDrainSettle = std::chrono::milliseconds(5);
// Draining takes at least two looks, since the first zero only starts the clock that kDrainSettle
// is measured against.
constexpr int kDrainPollMs = 5;
// How often to look whether the adapter has opened the line yet.
constexpr int kOpenPollMs = 20;
// When a read first reports the close, the adapter's last bytes may still be on their way
// through the pseudo-terminal: the close is believed once this many more reads, a moment
// apart, find nothing.
constexpr int kCloseConfirmReads = 5;
// With five confirming reads, a real close is believed about 10 ms (5 x 2 ms) after the first read
// that reports it.
constexpr auto kCloseConfirmGap = std::chrono::milliseconds(2);

// The reason is taken from errno as it stands when this is called.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Whole milliseconds left, rounded down: 0.7 ms gives 0, which the waiting loops take as expired.
// The cap keeps the value within the int that poll takes. A longer wait simply needs several
// rounds, because the loops ask again after each pump.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1000000)) : 0;
}

// Without raw mode the terminal layer would echo the board's bytes back to the master, hold input
// until a line is complete and translate CR and LF. The previous settings are read first, so that
// only the flags named here change.
bool setRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return false;
    }
    cfmakeraw(&settings);
    // CLOCAL makes the terminal ignore modem status lines, and CREAD keeps its receiver on.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | HUPCL);
#ifdef CRTSCTS
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    // With software flow control on, XON and XOFF bytes in the data would be swallowed and could
    // stall the output.
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    cfsetispeed(&settings, B1200);
    cfsetospeed(&settings, B1200);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// O_NOCTTY keeps the slave from becoming the simulator's controlling terminal, and O_NONBLOCK lets
// the open return without waiting for a carrier.
int openSlave(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

// On failure returns null with the reason in *error, and the master is closed again. On success
// the returned object owns the master.
std::unique_ptr<PtyLine> PtyLine::open(SimLog& log, std::string* error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        *error = systemError("posix_openpt");
        return nullptr;
    }
    const char* name = nullptr;
    // The slave can be opened only after grantpt and unlockpt have succeeded, so the order
    // matters; the short-circuit leaves errno from the first call that failed.
    if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
        *error = systemError("setting up the pseudo-terminal");
        ::close(master);
        return nullptr;
    }
    // ptsname may reuse its buffer on the next call, so the name is copied at once.
    const std::string path = name;
    const int slave = openSlave(path);
    if (slave < 0) {
        *error = systemError("opening " + path);
        ::close(master);
        return nullptr;
    }
    const bool raw = setRaw(slave);
    ::close(slave);
    if (!raw) {
        *error = systemError("setting " + path + " raw");
        ::close(master);
        return nullptr;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // readMaster reads until EAGAIN and writeAll falls back to pump on EAGAIN. With a blocking
    // master both would hang inside the system call, and standard input would go unwatched.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<PtyLine>(new PtyLine(log, master, path));
}

PtyLine::PtyLine(SimLog& log, int master, std::string slavePath)
    : log_(log), master_(master), slavePath_(std::move(slavePath)) {}

PtyLine::~PtyLine() {
    if (master_ >= 0) {
        ::close(master_);
    }
}

bool PtyLine::takeLine(std::string* line) {
    if (lines_.empty()) {
        return false;
    }
    *line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}

// Queued lines are looked at before the end states, so lines that arrived ahead of a close are
// still handed out before lineClosed is reported. With 0 only the queue and the flags are checked,
// without a pump.
PtyLine::Status PtyLine::waitLine(int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (!lines_.empty()) {
            return Status::ok;
        }
        if (inputEnded_) {
            return Status::inputEnded;
        }
        if (lineClosed_) {
            return Status::lineClosed;
        }
        // -1 makes poll wait without limit.
        int wait = -1;
        if (milliseconds >= 0) {
            wait = remainingMs(deadline);
            if (wait == 0) {
                return Status::timedOut;
            }
        }
        pump(wait);
    }
}

// A closed line does not cut the wait short: pump then leaves the master out and the time runs on.
// The close is reported only at the end. A negative time has already expired and returns at once.
PtyLine::Status PtyLine::idle(int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (inputEnded_) {
            return Status::inputEnded;
        }
        const int wait = remainingMs(deadline);
        if (wait == 0) {
            return lineClosed_ ? Status::lineClosed : Status::ok;
        }
        pump(wait);
    }
}

// The record is made before the write, so the log shows the full bytes even when the line closes
// halfway through.
PtyLine::Status PtyLine::send(const std::string& bytes) {
    log_.sent(bytes);
    return writeAll(bytes);
}

PtyLine::Status PtyLine::flood(const std::string& bytes, long count) {
    log_.note("flood: " + std::to_string(count) + " times " + std::to_string(bytes.size()) +
              " bytes");
    // Chunks of about 64 KiB keep the number of writes small without a huge buffer.
    const long perChunk =
        std::max<long>(1, 65536 / static_cast<long>(std::max<size_t>(bytes.size(), 1)));
    std::string chunk;
    for (long done = 0; done < count;) {
        const long n = std::min(perChunk, count - done);
        chunk.clear();
        for (long i = 0; i < n; ++i) {
            chunk += bytes;
        }
        const Status status = writeAll(chunk);
        if (status != Status::ok) {
            return status;
        }
        done += n;
    }
    return Status::ok;
}

// A write may take only part of the bytes, so `done` marks where the next one starts. The flags
// are checked again on each round because pump can set either of them.
PtyLine::Status PtyLine::writeAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (inputEnded_) {
            return Status::inputEnded;
        }
        if (lineClosed_) {
            return Status::lineClosed;
        }
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The terminal's buffer is full: pump waits for room and reads what the adapter sends
            // meanwhile. Without that reading, two sides that both write could block each other.
            pump(-1, true);
            continue;
        }
        markClosed(systemError("write to the line failed"));
        return Status::lineClosed;
    }
    return Status::ok;
}

long PtyLine::unreadByAdapter() {
    if (lineClosed_) {
        return 0;
    }
    if (!adapterSeen_) {
        return -1;
    }
    // Asking needs a slave descriptor; a short-lived one does not disturb the adapter's.
    const int fd = openSlave(slavePath_);
    if (fd < 0) {
        return -1;
    }
    // Bytes written before the adapter's open wait in the kernel's flip buffer, out of the
    // count, until a read or a poll on the slave pushes them into its input queue.
    pollfd push{fd, POLLIN, 0};
    (void)::poll(&push, 1, 0);
    int count = 0;
    // FIONREAD on the slave counts what sits in its input queue, which is the data the adapter has
    // still to read.
    const bool asked = ioctl(fd, FIONREAD, &count) == 0;
    ::close(fd);
    return asked ? count : -1;
}

// Zero unread bytes must be seen on looks at least kDrainSettle apart. A nonzero count in between,
// or a line not opened yet (-1), starts the measurement afresh.
PtyLine::Status PtyLine::waitDrained(int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    bool zeroSeen = false;
    Clock::time_point zeroSince;
    for (;;) {
        if (inputEnded_) {
            return Status::inputEnded;
        }
        if (lineClosed_) {
            return Status::lineClosed;
        }
        const long unread = unreadByAdapter();
        if (unread < 0 && adapterSeen_) {
            // Cannot be asked (the adapter may hold the line exclusively): give it a moment.
            idle(50);
            return lineClosed_ ? Status::lineClosed : Status::ok;
        }
        if (unread == 0) {
            if (!zeroSeen) {
                zeroSeen = true;
                zeroSince = Clock::now();
            } else if (Clock::now() - zeroSince >= kDrainSettle) {
                return Status::ok;
            }
        } else {
            zeroSeen = false;
        }
        int wait = kDrainPollMs;
        if (milliseconds >= 0) {
            const int left = remainingMs(deadline);
            if (left == 0) {
                return Status::timedOut;
            }
            // The last wait is shortened so that it does not run past the deadline.
            wait = std::min(wait, left);
        }
        pump(wait);
    }
}

bool PtyLine::hangUp(std::string* error) {
#ifdef TIOCVHANGUP
    if (master_ < 0) {
        *error = "the master is already closed";
        return false;
    }
    const int fd = openSlave(slavePath_);
    if (fd < 0) {
        *error = systemError("opening " + slavePath_ + " to hang it up");
        return false;
    }
    const bool done = ioctl(fd, TIOCVHANGUP) == 0;
    if (!done) {
        // errno is examined before the message is built, since building it may change errno.
        const bool denied = errno == EPERM || errno == EACCES;
        *error = systemError("TIOCVHANGUP on " + slavePath_);
        if (denied) {
            *error += " (hanging up a terminal needs root, CAP_SYS_ADMIN)";
        }
    }
    ::close(fd);
    if (done) {
        log_.note("line hung up");
    }
    return done;
#else
    *error = "TIOCVHANGUP is not available on this system";
    return false;
#endif
}

// Setting master_ to -1 stops the destructor from closing the descriptor again and makes a later
// awaitReopen do nothing, so the line stays closed for good.
void PtyLine::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
        log_.note("master closed");
    }
    lineClosed_ = true;
}

// Clearing adapterSeen_ brings back the probing in pump. Lines already queued stay available to
// takeLine, while an unfinished one is dropped so that it cannot run into the next session's first
// line.
void PtyLine::awaitReopen() {
    if (master_ < 0) {
        return;
    }
    lineClosed_ = false;
    adapterSeen_ = false;
    partial_.clear();
}

// One round of waiting, which the public waits repeat. It may return ok early or with nothing
// received, so callers check their own condition and deadline again.
PtyLine::Status PtyLine::pump(int milliseconds, bool wantWrite) {
    bool watchMaster = !lineClosed_;
    if (watchMaster && !adapterSeen_) {
        pollfd probe{master_, POLLIN, 0};
        // A hang-up together with POLLIN means that the adapter has already written and closed
        // again. That counts as an open, so its bytes are read.
        const bool hungUp = ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP) != 0 &&
                            (probe.revents & POLLIN) == 0;
        if (hungUp) {
            // Nobody holds the slave yet; the master would report the hang-up at once.
            watchMaster = false;
            milliseconds = milliseconds < 0 ? kOpenPollMs : std::min(milliseconds, kOpenPollMs);
        } else {
            adapterSeen_ = true;
            log_.note("the adapter opened the line");
        }
    }
    pollfd fds[2];
    nfds_t count = 0;
    int masterIndex = -1;
    int stdinIndex = -1;
    if (watchMaster) {
        fds[count] = pollfd{master_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        masterIndex = static_cast<int>(count++);
    }
    if (watchStdin_ && !inputEnded_) {
        fds[count] = pollfd{STDIN_FILENO, POLLIN, 0};
        stdinIndex = static_cast<int>(count++);
    }
    // With neither descriptor watched, count is 0 and poll serves as a plain sleep.
    const int ready = ::poll(fds, count, milliseconds);
    // A timeout and an interrupted poll both end here; the caller's loop decides whether to go on.
    if (ready <= 0) {
        return Status::ok;
    }
    if (stdinIndex >= 0 && fds[stdinIndex].revents != 0) {
        char buffer[512];
        // What arrives on standard input is thrown away; only its end or a read error matters.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            inputEnded_ = true;
            log_.note("standard input ended");
            return Status::inputEnded;
        }
    }
    // POLLOUT alone needs no action here, as writeAll tries its write again once pump returns.
    if (masterIndex >= 0 && (fds[masterIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        readMaster();
    }
    return lineClosed_ ? Status::lineClosed : Status::ok;
}

// Drains the master until EAGAIN or a confirmed close, cutting the bytes into lines.
void PtyLine::readMaster() {
    char buffer[4096];
    int closeReads = 0;
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            if (closeReads > 0) {
                log_.note(std::to_string(n) + " bytes came after a read had reported the close");
                closeReads = 0;
            }
            partial_.append(buffer, static_cast<size_t>(n));
            size_t end;
            // One read may hold several lines or part of one: "ab\ncd" queues "ab\n" and leaves
            // "cd" in partial_ for the next read to complete.
            while ((end = partial_.find('\n')) != std::string::npos) {
                std::string line = partial_.substr(0, end + 1);
                partial_.erase(0, end + 1);
                log_.received(line);
                lines_.push_back(std::move(line));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // EIO (or end of file): nobody holds the slave any more, once a few reads agree.
        if (++closeReads <= kCloseConfirmReads) {
            std::this_thread::sleep_for(kCloseConfirmGap);
            continue;
        }
        markClosed("the adapter closed the line");
        return;
    }
}

// Only the first close is logged. An unfinished line goes to the log but not into lines_, so
// takeLine hands out nothing without an LF.
void PtyLine::markClosed(const std::string& why) {
    if (lineClosed_) {
        return;
    }
    if (!partial_.empty()) {
        log_.note("unfinished line at the close: " + std::to_string(partial_.size()) + " bytes");
        log_.received(partial_);
        partial_.clear();
    }
    lineClosed_ = true;
    log_.note(why);
}

}  // namespace boardsim
