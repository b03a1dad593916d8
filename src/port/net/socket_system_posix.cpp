// SPDX-License-Identifier: GPL-3.0-or-later
// The system's TCP sockets on POSIX.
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
#include <cstring>

#include "port/net/socket_system.hpp"

namespace zeph::sockets {

namespace {

// A server that vanishes without a word (power cut, cable pulled) is noticed after about
// kKeepIdleS + kKeepCount * kKeepIntervalS seconds of silence.
constexpr int kKeepIdleS = 10;
// With these values the silence lasts about 10 + 3 * 5 = 25 seconds before the system gives the
// connection up.
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 3;

#ifdef MSG_NOSIGNAL
// Writing to a connection the other side has closed then fails with EPIPE; without the flag it
// raises SIGPIPE, which by default ends the program.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

int fdOf(Handle socket) {
    return static_cast<int>(socket);
}

// The outcome of a call that failed: a signal, or the system's refusal.
Outcome failure() {
    // Reads errno, so it has to run straight after the failed call, before another call can
    // overwrite the number.
    return errno == EINTR ? Outcome::interrupted : Outcome::failed;
}

}  // namespace

bool start(std::string& /*error*/) {
    return true;
}

bool resolve(const std::string& host, uint16_t port, std::vector<Address>& addresses,
             std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // A name server that is unreachable or fails for good would answer no better without the flag,
    // so these two results skip the second lookup and its wait.
    if (resolved != 0 && resolved != EAI_AGAIN && resolved != EAI_FAIL) {
        // AI_ADDRCONFIG hides loopback addresses on a machine without any other address of
        // that family; ask once more without it.
        hints.ai_flags = AI_NUMERICSERV;
        resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    }
    if (resolved != 0) {
        // EAI_SYSTEM only says that the reason is in errno; the other results have their own text
        // from gai_strerror.
        error = "cannot find host " + host + ": " +
                (resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved));
        return false;
    }
    // The entries are copied out before the system's list is freed. On failure the caller's vector
    // is left as it was.
    addresses = addressesOf(found);
    ::freeaddrinfo(found);
    return true;
}

Handle open(const Address& address) {
    const int fd = ::socket(address.family, address.type, address.protocol);
    if (fd < 0) {
        return kNoSocket;
    }
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The flags are read first so that O_NONBLOCK is added to those already set instead of
    // replacing them.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        // The close may change errno, and the caller learns the reason through lastError(), so the
        // number is kept across it.
        const int code = errno;
        ::close(fd);
        errno = code;
        return kNoSocket;
    }
    return static_cast<Handle>(fd);
}

Outcome connect(Handle socket, const Address& address) {
    // The address is stored as plain characters, which promise no alignment for a socket address;
    // sockaddr_storage is aligned and large enough for every family.
    sockaddr_storage target{};
    std::memcpy(&target, address.bytes.data(), std::min(address.bytes.size(), sizeof target));
    if (::connect(fdOf(socket), reinterpret_cast<const sockaddr*>(&target),
                  static_cast<socklen_t>(address.bytes.size())) == 0) {
        return Outcome::done;
    }
    // A connect broken off by a signal goes on in the background, just like EINPROGRESS. Calling
    // it again would fail with EALREADY, so both are waited for.
    return errno == EINPROGRESS || errno == EINTR ? Outcome::pending : Outcome::failed;
}

int connectError(Handle socket) {
    int result = 0;
    socklen_t length = sizeof result;
    if (::getsockopt(fdOf(socket), SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
        // A query that fails must not look like a connection that was made, so its own error is
        // returned in place of 0.
        return errno;
    }
    return result;
}

bool makeBlocking(Handle socket) {
    const int flags = ::fcntl(fdOf(socket), F_GETFL);
    return flags >= 0 && ::fcntl(fdOf(socket), F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void tuneForLines(Handle socket) {
    const int fd = fdOf(socket);
    // The board's lines are short and each one is awaited: send them at once.
    int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    // The three timings are set only where the system defines them; elsewhere its defaults apply.
    // A setting that is refused is ignored, since the connection works without it.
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

Outcome wait(Handle socket, bool forWriting, int32_t milliseconds) {
    // poll reports errors and hang-ups without being asked for them, so a failed connection also
    // ends the wait as done, and connectError tells the two apart.
    pollfd waiter{fdOf(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(&waiter, 1, milliseconds < 0 ? -1 : milliseconds);
    if (ready > 0) {
        return Outcome::done;
    }
    return ready == 0 ? Outcome::timedOut : failure();
}

WakeWait waitOrWake(Handle socket, const WakeHandles& wake, int32_t milliseconds) {
    // The socket is a descriptor: it goes into the same poll as the others.
    return waitForEither(static_cast<WakeHandle>(fdOf(socket)), wake, milliseconds);
}

// `moved` is written only when the outcome is done. The capacity must be above 0: a receive of no
// bytes also returns 0 and would be taken for the other side's close.
Outcome receive(Handle socket, char* buffer, size_t capacity, size_t& moved) {
    const ssize_t got = ::recv(fdOf(socket), buffer, capacity, 0);
    if (got > 0) {
        moved = static_cast<size_t>(got);
        return Outcome::done;
    }
    return got == 0 ? Outcome::ended : failure();
}

Outcome send(Handle socket, const char* data, size_t size, size_t& moved) {
    const ssize_t put = ::send(fdOf(socket), data, size, kSendFlags);
    if (put > 0) {
        moved = static_cast<size_t>(put);
        return Outcome::done;
    }
    // A result of 0 sets no errno, so failure() would judge by an old number; it is reported as
    // failed directly.
    return put < 0 ? failure() : Outcome::failed;
}

size_t pending(Handle socket) {
    int waiting = 0;
    if (::ioctl(fdOf(socket), FIONREAD, &waiting) != 0 || waiting < 0) {
        return 0;
    }
    return static_cast<size_t>(waiting);
}

bool shutdownSending(Handle socket) {
    return ::shutdown(fdOf(socket), SHUT_WR) == 0;
}

void close(Handle socket) {
    ::close(fdOf(socket));
}

int lastError() {
    return errno;
}

std::string describeError(int error) {
    return std::strerror(error);
}

int timedOutError() {
    return ETIMEDOUT;
}

}  // namespace zeph::sockets
