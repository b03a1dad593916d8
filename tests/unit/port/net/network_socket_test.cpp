// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP connection of a network port on a real socket, to a server of the test's own on the
// loopback interface: the options the system holds for the connection, read back from the
// open socket.
#if defined(__linux__)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "port/open_port.hpp"

namespace zeph {
namespace {

// A TCP server listening on 127.0.0.1, on a port the system picks.
class LoopbackServer {
  public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        hangUp();
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The port it listens on; 0 when it could not be set up.
    uint16_t port() const { return port_; }

    // Takes the connection waiting; returns the port the client connected from, 0 on failure.
    uint16_t acceptOne() {
        sockaddr_in client{};
        socklen_t length = sizeof client;
        accepted_ =
            ::accept4(listener_, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC);
        return accepted_ < 0 ? 0 : ntohs(client.sin_port);
    }

    // Closes the accepted connection, so that the port's close need not wait for the server.
    void hangUp() {
        if (accepted_ >= 0) {
            ::close(accepted_);
            accepted_ = -1;
        }
    }

  private:
    int listener_ = -1;
    int accepted_ = -1;
    uint16_t port_ = 0;
};

// The descriptor of this process's IPv4 socket bound to `localPort`; -1 when there is none.
int socketBoundTo(uint16_t localPort) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat status {};
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == localPort) {
            return fd;
        }
    }
    return -1;
}

// An integer socket option as the system holds it; -1 when it cannot be read.
int socketOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

// A server that loses its power says nothing to the network: only the system's probes of a
// silent connection find it gone. They start after 10 s of silence, and the connection is
// given up, the board lost, within half a minute of the last word from the server. Each of
// the board's short lines goes out at once.
TEST(NetworkSocket, ASilentConnectionIsProbedAndGivenUpWithinHalfAMinute) {
    LoopbackServer server;
    ASSERT_NE(server.port(), 0) << "no server on the loopback interface";
    std::string error;
    const std::unique_ptr<Port> port =
        openPortDevice("socket://127.0.0.1:" + std::to_string(server.port()), 9600, &error);
    ASSERT_TRUE(port) << error;
    const uint16_t clientPort = server.acceptOne();
    ASSERT_NE(clientPort, 0);
    const int fd = socketBoundTo(clientPort);
    ASSERT_GE(fd, 0) << "the port's socket is not among this process's descriptors";

    EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(socketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idleS = socketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int intervalS = socketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const int probes = socketOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_EQ(idleS, 10);
    EXPECT_GT(intervalS, 0);
    EXPECT_GT(probes, 0);
    // After the silence, `probes` unanswered probes `intervalS` apart give the connection up.
    EXPECT_LE(idleS + probes * intervalS, 30)
        << "idle " << idleS << " s, " << probes << " probes " << intervalS << " s apart";
    server.hangUp();
}

}  // namespace
}  // namespace zeph

#endif
