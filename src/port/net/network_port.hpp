// SPDX-License-Identifier: GPL-3.0-or-later
// A serial port served over the network, named in the port table as
//
//   socket://HOST:PORT    the TCP byte stream is the board's line; its settings (speed, data
//                         bits, parity, stop bits) are whatever the server gives the port;
//   rfc2217://HOST:PORT   telnet with the COM-PORT-OPTION (RFC 2217): on connecting the program
//                         sets the server's line to its own speed, 8 data bits, no parity, one
//                         stop bit, no flow control, DTR on and RTS off, and bytes 0xFF travel
//                         doubled in both directions.
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets ("[::1]"). The program only
// connects out. A connection that the other side closes or resets is a lost board, exactly as
// an unplugged cable is.
//
// The port itself holds no operating system code: it runs over a ByteStream
// (network_socket.hpp), which tests replace with one in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/text.hpp"
#include "port/net/network_socket.hpp"
#include "port/port.hpp"

namespace zeph {

enum class NetworkProtocol {
    rawTcp,         // socket://
    telnetComPort,  // rfc2217://
};

struct NetworkAddress {
    NetworkProtocol protocol = NetworkProtocol::rawTcp;
    std::string host;  // without the brackets of an IPv6 address
    uint16_t port = 0;
};

// A connection, and the set-up of the server's line over it, that take longer than this fail.
inline constexpr int32_t kNetworkOpenTimeoutMs = 5000;

// Whether the port table entry names a network port: it begins with "socket://" or
// "rfc2217://" (case ignored).
bool isNetworkAddress(const Text& device);

// The parts of a network port name; nothing, with the reason in `error`, when the name does not
// fit "SCHEME://HOST:PORT" (PORT 1 to 65535; an IPv6 HOST in brackets).
std::optional<NetworkAddress> parseNetworkAddress(const Text& device, std::string& error);

// Connects to the network port that `device` names and sets it up (see above). On failure
// returns null and, when `error` is given, puts there a one-line reason naming the port.
std::unique_ptr<Port> openNetworkPort(const Text& device, uint32_t speed, std::string* error);

// Sets up a network port on a stream that is already connected: for telnetComPort, the option
// negotiation and the line settings, waiting up to `timeoutMs` for the server's answers. Bytes
// the board sends meanwhile are kept for the first reads. Null, with the reason in `error`, when
// the server refuses or does not answer.
std::unique_ptr<Port> startNetworkPort(std::unique_ptr<ByteStream> stream, NetworkProtocol protocol,
                                       const Text& device, uint32_t speed, int32_t timeoutMs,
                                       std::string& error);

}  // namespace zeph
