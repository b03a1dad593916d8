// TCP connections on POSIX sockets.
//
// The connection is made without blocking, so that an address that does not answer costs no
// more than the time-out, and is then used with blocking reads. A read of 0 bytes is the other
// side's close; a reset fails the read: both end the connection for good, and every later read
// says so at once instead of waiting or spinning.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "port/net/network_socket.hpp"

namespace zeph {

namespace {

using Clock = std::chrono::steady_clock;

// How long the close waits for the other side to take the last bytes and end its side.
constexpr int kCloseWaitMs = 500;

// A server that vanishes without a word (power cut, cable pulled) is noticed after about
// kKeepIdleS + kKeepCount * kKeepIntervalS seconds of silence.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 3;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// Polls one descriptor, going on after a signal with the time that is left.
int pollFor(int fd, short events, int32_t milliseconds, short& revents) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    int timeout = milliseconds < 0 ? -1 : milliseconds;
    for (;;) {
        pollfd waiter{fd, events, 0};
        const int ready = ::poll(&waiter, 1, timeout);
        if (ready >= 0 || errno != EINTR) {
            revents = waiter.revents;
            return ready;
        }
        if (timeout >= 0) {
            timeout = millisecondsUntil(deadline);
        }
    }
}

void keepAlive(int fd) {
    int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    int idle = kKeepIdleS;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#endif
#ifdef TCP_KEEPINTVL
    int interval = kKeepIntervalS;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
#endif
#ifdef TCP_KEEPCNT
    int count = kKeepCount;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

// One connection attempt to one address; the socket, or -1 with `failure` set (errno value).
int connectOne(const addrinfo& address, Clock::time_point deadline, int& failure) {
    const int fd = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (fd < 0) {
        failure = errno;
        return -1;
    }
    auto fail = [&](int code) {
        failure = code;
        ::close(fd);
        return -1;
    };
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail(errno);
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            return fail(errno);
        }
        short revents = 0;
        const int ready = pollFor(fd, POLLOUT, millisecondsUntil(deadline), revents);
        if (ready == 0) {
            return fail(ETIMEDOUT);
        }
        if (ready < 0) {
            return fail(errno);
        }
        int result = 0;
        socklen_t length = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
            return fail(errno);
        }
        if (result != 0) {
            return fail(result);
        }
    }
    if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(errno);
    }
    // The board's lines are short and each one is awaited: send them at once.
    int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    keepAlive(fd);
    return fd;
}

class SocketStream final : public ByteStream {
  public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ~SocketStream() override { close(); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    bool waitReadable(int32_t milliseconds) override {
        if (fd_ < 0 || ended_) {
            return true;
        }
        short revents = 0;
        // A failed wait counts as readable: the read that follows finds out what happened.
        return pollFor(fd_, POLLIN, milliseconds, revents) != 0;
    }

    size_t receive(char* buffer, size_t capacity) override {
        while (fd_ >= 0 && !ended_ && capacity > 0) {
            const ssize_t got = ::recv(fd_, buffer, capacity, 0);
            if (got > 0) {
                return static_cast<size_t>(got);
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            ended_ = true;
        }
        return 0;
    }

    size_t available() override {
        int waiting = 0;
        if (fd_ < 0 || ended_ || ::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) {
            return 0;
        }
        return static_cast<size_t>(waiting);
    }

    bool sendAll(std::string_view bytes) override {
        while (fd_ >= 0 && !bytes.empty()) {
            const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), kSendFlags);
            if (put > 0) {
                bytes.remove_prefix(static_cast<size_t>(put));
            } else if (put < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return bytes.empty();
    }

    // Closing a socket that still holds unread bytes makes the system reset the connection,
    // which may throw away the last line sent. So the sending side is ended first, and what
    // still comes is read and dropped until the other side ends too (or a short time passed).
    void close() override {
        if (fd_ < 0) {
            return;
        }
        if (!ended_ && ::shutdown(fd_, SHUT_WR) == 0) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseWaitMs);
            char sink[512];
            for (;;) {
                short revents = 0;
                if (pollFor(fd_, POLLIN, millisecondsUntil(deadline), revents) <= 0) {
                    break;
                }
                const ssize_t got = ::recv(fd_, sink, sizeof sink, 0);
                if (got <= 0 && !(got < 0 && errno == EINTR)) {
                    break;
                }
            }
        }
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> connectTcp(const std::string& host, uint16_t port, int32_t timeoutMs,
                                       std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0 && resolved != EAI_AGAIN && resolved != EAI_FAIL) {
        // AI_ADDRCONFIG hides loopback addresses on a machine without any other address of
        // that family; ask once more without it.
        hints.ai_flags = AI_NUMERICSERV;
        resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    }
    if (resolved != 0) {
        error = "cannot find host " + host + ": " +
                (resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved));
        return nullptr;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int failure = ETIMEDOUT;
    int fd = -1;
    for (const addrinfo* address = addresses; address != nullptr && fd < 0;
         address = address->ai_next) {
        if (Clock::now() >= deadline) {
            failure = ETIMEDOUT;
            break;
        }
        fd = connectOne(*address, deadline, failure);
    }
    ::freeaddrinfo(addresses);
    if (fd < 0) {
        error = failure == ETIMEDOUT
                    ? "cannot connect: no answer within " + std::to_string(timeoutMs / 1000) + " s"
                    : std::string("cannot connect: ") + std::strerror(failure);
        return nullptr;
    }
    return std::make_unique<SocketStream>(fd);
}

}  // namespace zeph
