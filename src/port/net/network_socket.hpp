// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP connection to a serial port served over the network.
//
// `ByteStream` is what a network port needs from the connection; connectTcp makes the real one
// (network_socket.cpp) over the system's sockets (socket_system.hpp). Tests use in-memory
// streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/wake.hpp"

namespace zeph {

class ByteStream {
  public:
    virtual ~ByteStream() = default;

    // Waits up to `milliseconds` (negative: no limit) until bytes can be read or the connection
    // has ended. False when the time passed first.
    virtual bool waitReadable(int32_t milliseconds) = 0;
    // Waits as waitReadable does, and until one of `wake` is ready too (other then).
    virtual WakeWait waitReadableOrWake(int32_t milliseconds, const WakeHandles& wake) {
        (void)wake;
        return waitReadable(milliseconds) ? WakeWait::own : WakeWait::timedOut;
    }
    // Reads at most `capacity` bytes, waiting until at least one has come. 0 means the
    // connection has ended (closed or reset by the other side, or failed): every later call
    // returns 0 at once.
    virtual size_t receive(char* buffer, size_t capacity) = 0;
    // Bytes received and not yet read; 0 when it cannot be asked.
    virtual size_t available() = 0;
    // Sends every byte; false when the connection failed.
    virtual bool sendAll(std::string_view bytes) = 0;
    // Ends the connection after the bytes sent so far have gone out. Idempotent.
    virtual void close() = 0;
};

// Connects to `host` (a name, an IPv4 address or an IPv6 address without brackets) on `port`,
// trying each address the name has, within `timeoutMs` for all attempts together. On failure
// returns null and puts a one-line reason into `error`.
std::unique_ptr<ByteStream> connectTcp(const std::string& host, uint16_t port, int32_t timeoutMs,
                                       std::string& error);

}  // namespace zeph
