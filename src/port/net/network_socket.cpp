// SPDX-License-Identifier: GPL-3.0-or-later
// TCP connections over the system's sockets (socket_system.hpp).
//
// The connection is made without blocking, so that an address that does not answer costs no
// more than the time-out, and is then used with blocking reads. A read of 0 bytes is the other
// side's close; a reset fails the read: both end the connection for good, and every later read
// says so at once instead of waiting or spinning.
#include "port/net/network_socket.hpp"

#include <algorithm>

#include "host/deadline.hpp"
#include "port/net/socket_system.hpp"

namespace zeph {

namespace {

using sockets::Handle;
using sockets::kNoSocket;
using sockets::Outcome;

// How long the close waits for the other side to take the last bytes and end its side.
constexpr int32_t kCloseWaitMs = 500;

// Waits until the socket is readable (or writable), going on after a signal with the time that
// is left.
Outcome waitUntil(Handle socket, bool forWriting, const Deadline& deadline) {
    for (;;) {
        const Outcome outcome = sockets::wait(socket, forWriting, deadline.remainingMs());
        if (outcome != Outcome::interrupted) {
            return outcome;
        }
    }
}

// One connection attempt to one address; the socket, or kNoSocket with `failure` set.
Handle connectOne(const sockets::Address& address, const Deadline& deadline, int& failure) {
    const Handle socket = sockets::open(address);
    if (socket == kNoSocket) {
        failure = sockets::lastError();
        return kNoSocket;
    }
    auto fail = [&](int code) {
        failure = code;
        sockets::close(socket);
        return kNoSocket;
    };
    switch (sockets::connect(socket, address)) {
        case Outcome::done:
            break;
        case Outcome::pending: {
            const Outcome ready = waitUntil(socket, true, deadline);
            if (ready == Outcome::timedOut) {
                return fail(sockets::timedOutError());
            }
            if (ready != Outcome::done) {
                return fail(sockets::lastError());
            }
            const int result = sockets::connectError(socket);
            if (result != 0) {
                return fail(result);
            }
            break;
        }
        default:
            return fail(sockets::lastError());
    }
    if (!sockets::makeBlocking(socket)) {
        return fail(sockets::lastError());
    }
    sockets::tuneForLines(socket);
    return socket;
}

class SocketStream final : public ByteStream {
  public:
    explicit SocketStream(Handle socket) : socket_(socket) {}
    ~SocketStream() override { close(); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    bool waitReadable(int32_t milliseconds) override {
        if (socket_ == kNoSocket || ended_) {
            return true;
        }
        // A failed wait counts as readable: the read that follows finds out what happened.
        return waitUntil(socket_, false, Deadline::in(milliseconds)) != Outcome::timedOut;
    }

    WakeWait waitReadableOrWake(int32_t milliseconds, const WakeHandles& wake) override {
        if (socket_ == kNoSocket || ended_) {
            return WakeWait::own;
        }
        return sockets::waitOrWake(socket_, wake, milliseconds);
    }

    size_t receive(char* buffer, size_t capacity) override {
        while (socket_ != kNoSocket && !ended_ && capacity > 0) {
            size_t got = 0;
            const Outcome outcome = sockets::receive(socket_, buffer, capacity, got);
            if (outcome == Outcome::done) {
                return got;
            }
            if (outcome != Outcome::interrupted) {
                ended_ = true;
            }
        }
        return 0;
    }

    size_t available() override {
        return socket_ == kNoSocket || ended_ ? 0 : sockets::pending(socket_);
    }

    bool sendAll(std::string_view bytes) override {
        while (socket_ != kNoSocket && !bytes.empty()) {
            size_t put = 0;
            const Outcome outcome = sockets::send(socket_, bytes.data(), bytes.size(), put);
            if (outcome == Outcome::done) {
                bytes.remove_prefix(put);
            } else if (outcome != Outcome::interrupted) {
                return false;
            }
        }
        return bytes.empty();
    }

    // Closing a socket that still holds unread bytes makes the system reset the connection,
    // which may throw away the last line sent. So the sending side is ended first, and what
    // still comes is read and dropped until the other side ends too (or a short time passed).
    void close() override {
        if (socket_ == kNoSocket) {
            return;
        }
        if (!ended_ && sockets::shutdownSending(socket_)) {
            const Deadline deadline = Deadline::in(kCloseWaitMs);
            char sink[512];
            for (;;) {
                if (waitUntil(socket_, false, deadline) != Outcome::done) {
                    break;
                }
                size_t got = 0;
                const Outcome outcome = sockets::receive(socket_, sink, sizeof sink, got);
                if (outcome != Outcome::done && outcome != Outcome::interrupted) {
                    break;
                }
            }
        }
        sockets::close(socket_);
        socket_ = kNoSocket;
    }

  private:
    Handle socket_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> connectTcp(const std::string& host, uint16_t port, int32_t timeoutMs,
                                       std::string& error) {
    std::vector<sockets::Address> addresses;
    if (!sockets::start(error) || !sockets::resolve(host, port, addresses, error)) {
        return nullptr;
    }
    const Deadline deadline = Deadline::in(std::max(timeoutMs, 0));
    int failure = sockets::timedOutError();
    Handle socket = kNoSocket;
    for (const sockets::Address& address : addresses) {
        if (deadline.passed()) {
            failure = sockets::timedOutError();
            break;
        }
        socket = connectOne(address, deadline, failure);
        if (socket != kNoSocket) {
            break;
        }
    }
    if (socket == kNoSocket) {
        error = failure == sockets::timedOutError()
                    ? "cannot connect: no answer within " + std::to_string(timeoutMs / 1000) + " s"
                    : "cannot connect: " + sockets::describeError(failure);
        return nullptr;
    }
    return std::make_unique<SocketStream>(socket);
}

}  // namespace zeph
