// TCP connections on Winsock.
//
// The connection is made without blocking, so that an address that does not answer costs no
// more than the time-out, and is then used with blocking reads. A read of 0 bytes is the other
// side's close; a reset fails the read: both end the connection for good, and every later read
// says so at once instead of waiting or spinning.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "host/system_message.hpp"
#include "port/net/network_socket.hpp"

namespace zeph {

namespace {

using Clock = std::chrono::steady_clock;

// How long the close waits for the other side to take the last bytes and end its side.
constexpr int kCloseWaitMs = 500;

// A server that vanishes without a word (power cut, cable pulled) is noticed after about
// kKeepIdleMs plus ten probes kKeepIntervalMs apart (Windows sends ten).
constexpr ULONG kKeepIdleMs = 10000;
constexpr ULONG kKeepIntervalMs = 2000;

// Winsock's own value for SIO_KEEPALIVE_VALS (mstcpip.h), with its argument.
constexpr DWORD kKeepAliveValues = 0x98000004;
struct KeepAliveSettings {
    ULONG onoff;
    ULONG keepalivetime;
    ULONG keepaliveinterval;
};

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// Waits until the socket is readable (or, with `forWriting`, writable or failed); negative
// milliseconds wait without limit. The count of ready sockets: 0 on time-out, negative on
// failure.
int waitFor(SOCKET socket, bool forWriting, int32_t milliseconds) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    return ::select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr,
                    forWriting ? &failed : nullptr, milliseconds < 0 ? nullptr : &limit);
}

bool startWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

void keepAlive(SOCKET socket) {
    BOOL on = TRUE;
    (void)::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on),
                       sizeof on);
    KeepAliveSettings settings{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    (void)::WSAIoctl(socket, kKeepAliveValues, &settings, sizeof settings, nullptr, 0, &returned,
                     nullptr, nullptr);
}

// One connection attempt to one address; the socket, or INVALID_SOCKET with `failure` set.
SOCKET connectOne(const addrinfo& address, Clock::time_point deadline, int& failure) {
    const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket == INVALID_SOCKET) {
        failure = WSAGetLastError();
        return INVALID_SOCKET;
    }
    auto fail = [&](int code) {
        failure = code;
        ::closesocket(socket);
        return INVALID_SOCKET;
    };
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        return fail(WSAGetLastError());
    }
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK && code != WSAEINPROGRESS) {
            return fail(code);
        }
        const int ready = waitFor(socket, true, millisecondsUntil(deadline));
        if (ready == 0) {
            return fail(WSAETIMEDOUT);
        }
        if (ready < 0) {
            return fail(WSAGetLastError());
        }
        int result = 0;
        int length = sizeof result;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &length) !=
            0) {
            return fail(WSAGetLastError());
        }
        if (result != 0) {
            return fail(result);
        }
    }
    nonBlocking = 0;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        return fail(WSAGetLastError());
    }
    // The board's lines are short and each one is awaited: send them at once.
    BOOL on = TRUE;
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                       sizeof on);
    keepAlive(socket);
    return socket;
}

class SocketStream final : public ByteStream {
  public:
    explicit SocketStream(SOCKET socket) : socket_(socket) {}
    ~SocketStream() override { close(); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    bool waitReadable(int32_t milliseconds) override {
        if (socket_ == INVALID_SOCKET || ended_) {
            return true;
        }
        // A failed wait counts as readable: the read that follows finds out what happened.
        return waitFor(socket_, false, milliseconds) != 0;
    }

    size_t receive(char* buffer, size_t capacity) override {
        if (socket_ == INVALID_SOCKET || ended_ || capacity == 0) {
            return 0;
        }
        const int got =
            ::recv(socket_, buffer, static_cast<int>(std::min<size_t>(capacity, 65536)), 0);
        if (got > 0) {
            return static_cast<size_t>(got);
        }
        ended_ = true;
        return 0;
    }

    size_t available() override {
        u_long waiting = 0;
        if (socket_ == INVALID_SOCKET || ended_ ||
            ::ioctlsocket(socket_, FIONREAD, &waiting) != 0) {
            return 0;
        }
        return static_cast<size_t>(waiting);
    }

    bool sendAll(std::string_view bytes) override {
        while (socket_ != INVALID_SOCKET && !bytes.empty()) {
            const int put = ::send(socket_, bytes.data(),
                                   static_cast<int>(std::min<size_t>(bytes.size(), 65536)), 0);
            if (put <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(put));
        }
        return bytes.empty();
    }

    // Closing a socket that still holds unread bytes makes the system reset the connection,
    // which may throw away the last line sent. So the sending side is ended first, and what
    // still comes is read and dropped until the other side ends too (or a short time passed).
    void close() override {
        if (socket_ == INVALID_SOCKET) {
            return;
        }
        if (!ended_ && ::shutdown(socket_, SD_SEND) == 0) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseWaitMs);
            char sink[512];
            while (waitFor(socket_, false, millisecondsUntil(deadline)) > 0 &&
                   ::recv(socket_, sink, sizeof sink, 0) > 0) {
            }
        }
        ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

  private:
    SOCKET socket_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> connectTcp(const std::string& host, uint16_t port, int32_t timeoutMs,
                                       std::string& error) {
    if (!startWinsock()) {
        error = "cannot start Winsock: " + systemMessage(WSAGetLastError());
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0) {
        error = "cannot find host " + host + ": " + systemMessage(resolved);
        return nullptr;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int failure = WSAETIMEDOUT;
    SOCKET socket = INVALID_SOCKET;
    for (const addrinfo* address = addresses; address != nullptr && socket == INVALID_SOCKET;
         address = address->ai_next) {
        if (Clock::now() >= deadline) {
            failure = WSAETIMEDOUT;
            break;
        }
        socket = connectOne(*address, deadline, failure);
    }
    ::freeaddrinfo(addresses);
    if (socket == INVALID_SOCKET) {
        error = failure == WSAETIMEDOUT
                    ? "cannot connect: no answer within " + std::to_string(timeoutMs / 1000) + " s"
                    : "cannot connect: " + systemMessage(failure);
        return nullptr;
    }
    return std::make_unique<SocketStream>(socket);
}

}  // namespace zeph
