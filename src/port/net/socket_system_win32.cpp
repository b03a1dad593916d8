// SPDX-License-Identifier: GPL-3.0-or-later
// The system's TCP sockets on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/system_message.hpp"
#include "port/net/socket_system.hpp"

namespace zeph::sockets {

namespace {

// A server that vanishes without a word (power cut, cable pulled) is noticed after about
// kKeepIdleMs plus ten probes kKeepIntervalMs apart (Windows sends ten).
constexpr ULONG kKeepIdleMs = 10000;
// The silence adds up to about 10000 + 10 * 2000 = 30000 ms, or 30 seconds.
constexpr ULONG kKeepIntervalMs = 2000;

// Winsock's own value for SIO_KEEPALIVE_VALS (mstcpip.h), with its argument.
constexpr DWORD kKeepAliveValues = 0x98000004;
// WSAIoctl reads this as raw memory, so the order and the width of the fields must stay as they
// are.
struct KeepAliveSettings {
    ULONG onoff;
    ULONG keepalivetime;
    ULONG keepaliveinterval;
};

// Winsock takes its sizes as int: a transfer moves at most this much at a time.
constexpr size_t kMaxTransfer = 65536;

SOCKET socketOf(Handle socket) {
    return static_cast<SOCKET>(socket);
}

}  // namespace

bool start(std::string& error) {
    // The static runs its initializer once, even when several threads arrive together. The result
    // is kept: after a failed start, later calls return false without trying again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        error = "cannot start Winsock: " + systemMessage(WSAGetLastError());
    }
    return started;
}

bool resolve(const std::string& host, uint16_t port, std::vector<Address>& addresses,
             std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        // On Windows getaddrinfo returns Winsock error numbers, so the system's message text
        // covers them without a separate table.
        error = "cannot find host " + host + ": " + systemMessage(resolved);
        return false;
    }
    // addressesOf copies each address, so nothing in `addresses` points into the list freed next.
    addresses = addressesOf(found);
    ::freeaddrinfo(found);
    return true;
}

Handle open(const Address& address) {
    const SOCKET socket = ::socket(address.family, address.type, address.protocol);
    if (socket == INVALID_SOCKET) {
        return kNoSocket;
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        // closesocket may replace the thread's last error, so the reason is saved and put back for
        // the caller's lastError().
        const int code = WSAGetLastError();
        ::closesocket(socket);
        WSASetLastError(code);
        return kNoSocket;
    }
    return static_cast<Handle>(socket);
}

Outcome connect(Handle socket, const Address& address) {
    // Copied into a sockaddr_storage because the characters of a string carry no alignment
    // guarantee for a socket address.
    sockaddr_storage target{};
    std::memcpy(&target, address.bytes.data(), std::min(address.bytes.size(), sizeof target));
    if (::connect(socketOf(socket), reinterpret_cast<const sockaddr*>(&target),
                  static_cast<int>(address.bytes.size())) == 0) {
        return Outcome::done;
    }
    const int code = WSAGetLastError();
    // WSAEWOULDBLOCK is the normal answer of a non-blocking connect that has started. Other codes,
    // such as an unreachable network, end the attempt at once.
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS ? Outcome::pending : Outcome::failed;
}

int connectError(Handle socket) {
    int result = 0;
    int length = sizeof result;
    if (::getsockopt(socketOf(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result),
                     &length) != 0) {
        // If the query itself fails, its error stands for the connection's, so that 0 keeps
        // meaning connected.
        return WSAGetLastError();
    }
    return result;
}

bool makeBlocking(Handle socket) {
    // FIONBIO takes the wanted state itself: 0 turns waiting on again, and no other flags have to
    // be read and kept.
    u_long nonBlocking = 0;
    return ::ioctlsocket(socketOf(socket), FIONBIO, &nonBlocking) == 0;
}

void tuneForLines(Handle socket) {
    // The board's lines are short and each one is awaited: send them at once.
    BOOL on = TRUE;
    (void)::setsockopt(socketOf(socket), IPPROTO_TCP, TCP_NODELAY,
                       reinterpret_cast<const char*>(&on), sizeof on);
    (void)::setsockopt(socketOf(socket), SOL_SOCKET, SO_KEEPALIVE,
                       reinterpret_cast<const char*>(&on), sizeof on);
    // The 1 switches the probes on, and both times are in milliseconds. The result is ignored: if
    // the call is refused, the connection still works with the system's own timing.
    KeepAliveSettings settings{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    (void)::WSAIoctl(socketOf(socket), kKeepAliveValues, &settings, sizeof settings, nullptr, 0,
                     &returned, nullptr, nullptr);
}

// Readable (or, for writing, writable or failed): select on the one socket.
Outcome wait(Handle socket, bool forWriting, int32_t milliseconds) {
    // A Winsock fd_set is a list of sockets, not a bit map, so the size of the handle's value does
    // not matter, and select ignores its first argument.
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socketOf(socket), &ready);
    FD_SET(socketOf(socket), &failed);
    timeval limit{};
    // Splits the time into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. For
    // a negative time the result is unused, as select then gets no limit.
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    // Winsock reports a failed connection attempt in the third set, not in the writable one.
    // Without that set a refused connection would look like a time-out.
    const int count = ::select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr,
                               forWriting ? &failed : nullptr, milliseconds < 0 ? nullptr : &limit);
    if (count > 0) {
        return Outcome::done;
    }
    // Winsock calls are not broken off by signals, so interrupted is not among the outcomes here.
    return count == 0 ? Outcome::timedOut : Outcome::failed;
}

WakeWait waitOrWake(Handle socket, const WakeHandles& wake, int32_t milliseconds) {
    // A socket is no event: for the one wait an event is tied to its reads and its end (the
    // event is set at once when bytes are already waiting), and the socket is made blocking
    // again afterwards, as the tie made it non-blocking.
    WSAEVENT event = ::WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        return wait(socket, false, milliseconds) == Outcome::timedOut ? WakeWait::timedOut
                                                                      : WakeWait::own;
    }
    WakeWait result = WakeWait::own;
    if (::WSAEventSelect(socketOf(socket), event, FD_READ | FD_CLOSE) == 0) {
        result = waitForEither(reinterpret_cast<WakeHandle>(event), wake, milliseconds);
    }
    ::WSAEventSelect(socketOf(socket), nullptr, 0);
    u_long blocking = 0;
    ::ioctlsocket(socketOf(socket), FIONBIO, &blocking);
    ::WSACloseEvent(event);
    return result;
}

// May take fewer bytes than `capacity` allows, and sets `moved` only when done. A `capacity` of 0
// must be kept out by the caller, because its result of 0 reads as ended.
Outcome receive(Handle socket, char* buffer, size_t capacity, size_t& moved) {
    const int got =
        ::recv(socketOf(socket), buffer, static_cast<int>(std::min(capacity, kMaxTransfer)), 0);
    if (got > 0) {
        moved = static_cast<size_t>(got);
        return Outcome::done;
    }
    return got == 0 ? Outcome::ended : Outcome::failed;
}

// A caller with more than kMaxTransfer bytes has to call again with the rest: of 100000 bytes the
// first call offers 65536, and `moved` tells how many were taken.
Outcome send(Handle socket, const char* data, size_t size, size_t& moved) {
    const int put =
        ::send(socketOf(socket), data, static_cast<int>(std::min(size, kMaxTransfer)), 0);
    if (put > 0) {
        moved = static_cast<size_t>(put);
        return Outcome::done;
    }
    return Outcome::failed;
}

size_t pending(Handle socket) {
    u_long waiting = 0;
    if (::ioctlsocket(socketOf(socket), FIONREAD, &waiting) != 0) {
        return 0;
    }
    return static_cast<size_t>(waiting);
}

// Only the sending direction ends; receive can still collect what the other side sends until it
// closes too.
bool shutdownSending(Handle socket) {
    return ::shutdown(socketOf(socket), SD_SEND) == 0;
}

void close(Handle socket) {
    ::closesocket(socketOf(socket));
}

// Winsock keeps this number per thread, so it must be asked on the thread whose call failed,
// before that thread makes another one.
int lastError() {
    return WSAGetLastError();
}

std::string describeError(int error) {
    return systemMessage(error);
}

int timedOutError() {
    return WSAETIMEDOUT;
}

}  // namespace zeph::sockets
