// SPDX-License-Identifier: GPL-3.0-or-later
// The system's TCP sockets, as thin as the shared TCP code (network_socket.cpp) needs them: one
// call each, no loops and no policy. One implementation per operating system
// (socket_system_posix.cpp, socket_system_win32.cpp).
//
// Failures are the system's error numbers (errno, WSAGetLastError), told apart only through
// the functions here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/wake.hpp"

namespace zeph::sockets {

// A socket of the system; kNoSocket is none (-1 and INVALID_SOCKET alike).
using Handle = std::uintptr_t;
inline constexpr Handle kNoSocket = ~Handle{0};

// One address a host name stands for, in the system's own form.
struct Address {
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::string bytes;  // the socket address structure
};

enum class Outcome {
    done,         // the call did what it was asked
    pending,      // a connection is on its way
    timedOut,     // a wait ended with nothing ready
    interrupted,  // a signal came first; the call may be made again
    ended,        // the other side ended the connection
    failed,       // the system refused; lastError() says why
};

// The addresses of a resolved name, from the system's list of them (addrinfo).
template <typename AddressInfo>
std::vector<Address> addressesOf(const AddressInfo* list) {
    std::vector<Address> addresses;
    for (const AddressInfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        addresses.push_back({entry->ai_family, entry->ai_socktype, entry->ai_protocol,
                             std::string(reinterpret_cast<const char*>(entry->ai_addr),
                                         static_cast<size_t>(entry->ai_addrlen))});
    }
    return addresses;
}

// Makes the sockets usable (once per program). False with the reason in `error`.
bool start(std::string& error);

// Every address of `host` on `port`, in the order to try them. False, with a one-line reason in
// `error`, when the name is not found.
bool resolve(const std::string& host, uint16_t port, std::vector<Address>& addresses,
             std::string& error);

// A new non-blocking socket for `address`, closed on exec; kNoSocket on failure.
Handle open(const Address& address);
// Starts the connection: done, pending (wait until writable, then ask connectError), or failed.
Outcome connect(Handle socket, const Address& address);
// The error that a pending connection ended with; 0 when it is connected.
int connectError(Handle socket);
// Makes reads and writes wait; false on failure.
bool makeBlocking(Handle socket);
// Sends each write at once, and has the system probe a connection that has gone silent.
void tuneForLines(Handle socket);

// One wait until the socket is readable (or, `forWriting`, writable or failed): done, timedOut,
// interrupted or failed. Negative milliseconds wait without a limit.
Outcome wait(Handle socket, bool forWriting, int32_t milliseconds);
// Waits until the socket is readable (own; also when the wait fails, for the read to find out)
// or until one of `wake` is ready (other), in the same wait; negative milliseconds: no limit.
WakeWait waitOrWake(Handle socket, const WakeHandles& wake, int32_t milliseconds);
// One receive into `buffer`: done with `moved` bytes (at least 1), ended, interrupted or failed.
Outcome receive(Handle socket, char* buffer, size_t capacity, size_t& moved);
// One send of the first bytes of `data`: done with `moved` bytes, interrupted or failed.
Outcome send(Handle socket, const char* data, size_t size, size_t& moved);
// Bytes received and not yet read; 0 when it cannot be asked.
size_t pending(Handle socket);
// Ends the sending side; false on failure.
bool shutdownSending(Handle socket);
void close(Handle socket);

// The error number of the last failed call, its text, and the number for a time-out.
int lastError();
std::string describeError(int error);
int timedOutError();

}  // namespace zeph::sockets
