// SPDX-License-Identifier: GPL-3.0-or-later
// Network ports: the port table's network names as a table, and the port itself over an
// in-memory stream whose other end plays a serial port server (a telnet codec answering the
// COM port control as a server does).
#include "port/net/network_port.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board/board_link.hpp"
#include "board/greeting.hpp"
#include "port/net/telnet_codec.hpp"
#include "telnet_bytes.hpp"

namespace zeph {
namespace {

using namespace std::string_literals;
namespace tn = telnet;
using namespace test::telnet_bytes;

// ---------------------------------------------------------------------------------------------
// Names

struct AddressCase {
    const char* device;
    std::optional<NetworkProtocol> protocol;  // nothing: not accepted
    const char* host = "";
    uint16_t port = 0;
};

// GoogleTest finds this by its name and shows the device in test output instead of the struct's
// raw bytes.
void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << '"' << c.device << '"';
}

class NetworkAddressTest : public ::testing::TestWithParam<AddressCase> {};

// A name with a network scheme counts as a network address even when the rest is malformed, so
// both kinds of case pass the first check and the refusal comes from parseNetworkAddress, with an
// error that quotes the name.
TEST_P(NetworkAddressTest, SplitsOrRefuses) {
    const AddressCase& c = GetParam();
    EXPECT_TRUE(isNetworkAddress(c.device));
    std::string error;
    const std::optional<NetworkAddress> address = parseNetworkAddress(c.device, error);
    if (!c.protocol) {
        // The message is built just when the check fails, which is when address holds a value to
        // read.
        EXPECT_FALSE(address) << "host " << address->host << " port " << address->port;
        EXPECT_NE(error.find(c.device), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(address) << error;
    EXPECT_EQ(address->protocol, *c.protocol);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
}

constexpr auto kRaw = NetworkProtocol::rawTcp;
constexpr auto kComPort = NetworkProtocol::telnetComPort;

// The host is what stands before the port's colon, with the brackets removed from an IPv6 address;
// "::1:3333" without brackets, where the last colon could equally belong to the address, is
// refused. Ports run from 1 to 65535 in plain digits, and one closing slash is allowed. 123456 cut
// to 16 bits would be 57920, a valid-looking port, so the range has to be checked before
// narrowing.
INSTANTIATE_TEST_SUITE_P(
    Names, NetworkAddressTest,
    ::testing::Values(
        AddressCase{"socket://127.0.0.1:3333", kRaw, "127.0.0.1", 3333},
        AddressCase{"rfc2217://raspberrypi.local:2000", kComPort, "raspberrypi.local", 2000},
        // The settings file keeps the case of values: the scheme's case is free.
        AddressCase{"RFC2217://Board-Pi:65535", kComPort, "Board-Pi", 65535},
        AddressCase{"Socket://host:1/", kRaw, "host", 1},
        AddressCase{"rfc2217://[::1]:3333", kComPort, "::1", 3333},
        AddressCase{"socket://[fe80::1%eth0]:7", kRaw, "fe80::1%eth0", 7},
        AddressCase{"socket://::1:3333", std::nullopt},
        AddressCase{"socket://[::1]3333", std::nullopt},
        AddressCase{"socket://[::1:3333", std::nullopt}, AddressCase{"socket://host", std::nullopt},
        AddressCase{"socket://host:", std::nullopt}, AddressCase{"socket://:3333", std::nullopt},
        AddressCase{"socket://[]:3333", std::nullopt}, AddressCase{"socket://host:0", std::nullopt},
        AddressCase{"socket://host:65536", std::nullopt},
        AddressCase{"socket://host:123456", std::nullopt},
        AddressCase{"socket://host:+80", std::nullopt},
        AddressCase{"socket://host:80?logging=debug", std::nullopt},
        AddressCase{"socket://user@host:80", std::nullopt},
        AddressCase{"rfc2217://", std::nullopt}));

// The scheme needs its "://" and has to be one of the two known ones: a single slash, none, or
// "tcp" leaves the name outside the network names.
TEST(NetworkAddress, DevicesAreNotNetworkNames) {
    for (const char* device : {"/dev/ttyUSB0", "\\\\.\\COM3", "socket:/host:1", "rfc2217:host:1",
                               "tcp://host:1", "", "COM1:"}) {
        EXPECT_FALSE(isNetworkAddress(device)) << device;
    }
}

// ---------------------------------------------------------------------------------------------
// The port over an in-memory stream

// The network between the port and a server. Bytes the server sends wait in `incoming`, one
// piece per read; everything the port sends is kept in `sent` and handed to `serve`, which may
// queue the server's answers. It outlives the port that owns the stream on it.
struct Wire {
    std::deque<Text> incoming;
    bool ended = false;  // the server has closed the connection (after `incoming`)
    Text sent;
    bool closed = false;
    // Counts calls, those that report the end included, so a test can show that a lost connection
    // is left alone.
    int receives = 0;
    // Runs inside sendAll, so answers are queued before the port's send returns. Left empty, it
    // stands for a server that never answers.
    std::function<void(std::string_view)> serve;
};

// The port's end of a Wire. A read when nothing is queued and the server has not ended the
// connection would wait forever: it throws instead, so a wrong wait fails the test.
class FakeStream final : public ByteStream {
  public:
    // Shares the wire, so a test can still inspect it after the port has destroyed its stream.
    explicit FakeStream(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

    // With nothing queued, the time passes as it would on a quiet connection.
    bool waitReadable(int32_t milliseconds) override {
        // An ended connection counts as readable, as on a socket: the next receive then returns 0.
        if (!wire_->incoming.empty() || wire_->ended) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(milliseconds, 0)));
        return false;
    }

    // Hands out bytes from the front piece alone, so piece borders act as the splits between
    // network reads. With capacity 2 a piece "abc" gives "ab" and leaves "c" for the next call. 0
    // means the end and comes after the queued bytes.
    size_t receive(char* buffer, size_t capacity) override {
        ++wire_->receives;
        if (wire_->incoming.empty()) {
            if (wire_->ended) {
                return 0;
            }
            throw std::logic_error("read on a connection where nothing will come");
        }
        Text& piece = wire_->incoming.front();
        const size_t n = std::min(capacity, piece.size());
        piece.copy(buffer, n);
        piece.erase(0, n);
        if (piece.empty()) {
            wire_->incoming.pop_front();
        }
        return n;
    }

    size_t available() override {
        size_t total = 0;
        for (const Text& piece : wire_->incoming) {
            total += piece.size();
        }
        return total;
    }

    bool sendAll(std::string_view bytes) override {
        if (wire_->closed) {
            throw std::logic_error("send after close");
        }
        wire_->sent += bytes;
        if (wire_->serve) {
            wire_->serve(bytes);
        }
        return true;
    }

    void close() override { wire_->closed = true; }

  private:
    std::shared_ptr<Wire> wire_;
};

// What the server sends on a new connection (as measured on a real one).
const Text kServerOffers = IAC + WILL + "\x03" + IAC + DO + "\x03" + IAC + WILL + ECHO + IAC +
                           DONT + ECHO + IAC + DO + "\x00"s + IAC + WILL + "\x00"s + IAC + DO +
                           COMPORT;

// Does not double 0xFF inside the payload, so callers must pass payloads without that byte.
Text comPort(const Text& payload) {
    return IAC + SB + COMPORT + payload + IAC + SE;
}

// A serial port server on the far end of a FakeStream: it negotiates like one, answers every
// COM port command with the command plus 100 and the value it took (or `speedTaken` for the
// speed), and records the commands in `commands`.
struct FakeServer {
    tn::Codec codec{{tn::kBinary, tn::kSuppressGoAhead, tn::kEcho},
                    {tn::kBinary, tn::kSuppressGoAhead, 44}};
    Wire* stream = nullptr;
    std::vector<Text> commands;            // payloads after the option byte
    std::optional<uint32_t> speedTaken;    // when set, reported instead of the asked speed
    std::optional<uint8_t> dataSizeTaken;  // when set, reported instead of the asked data size
    Text dataFromPort;                     // data bytes the port sent, decoded

    // Queues the offers before the port starts and captures this, so the server has to stay alive
    // and in place for as long as the wire may call it.
    void attach(Wire& s) {
        stream = &s;
        s.incoming.push_back(kServerOffers);
        s.serve = [this](std::string_view bytes) { receive(bytes); };
    }

    // Decoding separates the bytes into port data, telnet replies and subnegotiations. COM port
    // commands are recorded and answered, and everything goes back as a single piece, telnet
    // replies first.
    void receive(std::string_view bytes) {
        Text answers;
        codec.decode(bytes, dataFromPort, answers);
        for (const Text& sub : codec.takeSubnegotiations()) {
            if (sub.empty() || sub[0] != COMPORT[0]) {
                continue;
            }
            Text payload = sub.substr(1);
            commands.push_back(payload);
            Text answer = payload;
            // Command 1 is answered as 101 (0x65), command 5 as 105.
            answer[0] = static_cast<char>(static_cast<uint8_t>(payload[0]) + 100);
            if (payload[0] == 2 && dataSizeTaken) {
                answer[1] = static_cast<char>(*dataSizeTaken);
            }
            if (payload[0] == 1 && speedTaken) {
                // The speed goes out as four bytes, highest first: 4800 is 0x12C0 and gives 00 00
                // 12 C0.
                answer = "\x65"s + static_cast<char>(*speedTaken >> 24) +
                         static_cast<char>(*speedTaken >> 16) +
                         static_cast<char>(*speedTaken >> 8) + static_cast<char>(*speedTaken);
            }
            answers += tn::subnegotiation(44, answer);
        }
        // An empty piece would make receive return 0, which stands for the end of the connection.
        if (!answers.empty()) {
            stream->incoming.push_back(answers);
        }
    }
};

struct Started {
    std::unique_ptr<Port> port;
    std::shared_ptr<Wire> stream;
    std::string error;
};

// prepare fills the wire before startNetworkPort runs, because set-up already reads the server's
// bytes and returns with the line agreed or failed. The wire is returned even when no port is, so
// a test can look at what was sent and closed.
Started start(NetworkProtocol protocol, uint32_t speed,
              const std::function<void(Wire&)>& prepare = {}) {
    auto wire = std::make_shared<Wire>();
    if (prepare) {
        prepare(*wire);
    }
    Started started{nullptr, wire, ""};
    started.port = startNetworkPort(std::make_unique<FakeStream>(wire), protocol,
                                    "rfc2217://board:1", speed, 50, started.error);
    return started;
}

// FakeServer echoes each value it is given, so set-up succeeds and the recorded commands show both
// the bytes and their order: 1200 is 0x04B0, sent as 00 00 04 B0.
TEST(ComPortSetUp, SetsTheServersLineToTheProgramsSettings) {
    FakeServer server;
    Started s = start(kComPort, 1200, [&](Wire& stream) { server.attach(stream); });
    ASSERT_TRUE(s.port) << s.error;
    // Speed 1200 as four bytes, 8 data bits, no parity, one stop bit, no flow control either
    // way, DTR on, RTS off.
    const std::vector<Text> expected = {"\x01\x00\x00\x04\xB0"s,
                                        "\x02\x08",
                                        "\x03\x01",
                                        "\x04\x01",
                                        "\x05\x01",
                                        "\x05\x0E",
                                        "\x05\x08",
                                        "\x05\x0C"};
    EXPECT_EQ(server.commands, expected);
    EXPECT_TRUE(server.codec.remoteEnabled(44)) << "COM port control agreed";
    EXPECT_TRUE(server.codec.remoteEnabled(tn::kBinary));
    EXPECT_TRUE(server.codec.localEnabled(tn::kBinary));
    EXPECT_FALSE(server.codec.localEnabled(tn::kEcho)) << "echo refused";
    EXPECT_EQ(server.dataFromPort, "") << "set-up sends no data";
    EXPECT_EQ(s.port->pendingCount(), 0);
    const std::optional<LineSettings> line = s.port->readLineSettings();
    ASSERT_TRUE(line);
    EXPECT_EQ(describeLineSettings(*line),
              "1200 baud, 8 data bits, parity none, 1 stop bit, flow control none");
}

// 0xFF introduces a telnet command, so as data it travels twice. Speed 65535 is 00 00 FF FF: the
// server's decoder must give back the single bytes, while the wire carries FF four times.
TEST(ComPortSetUp, SpeedBytesOf0xFFTravelDoubled) {
    FakeServer server;
    Started s = start(kComPort, 0x0000FFFF, [&](Wire& stream) { server.attach(stream); });
    ASSERT_TRUE(s.port) << s.error;
    ASSERT_FALSE(server.commands.empty());
    EXPECT_EQ(server.commands[0], "\x01\x00\x00\xFF\xFF"s);
    EXPECT_NE(s.stream->sent.find("\x01\x00\x00\xFF\xFF\xFF\xFF"s), Text::npos);
}

// Each failure must return no port, an error with both the reason and the address, and a closed
// stream. A case that does not attach the server leaves the wire without answers beyond those it
// queues itself.
TEST(ComPortSetUp, FailsWithItsReason) {
    struct Case {
        const char* name;
        uint32_t speed;
        std::function<void(Wire&, FakeServer&)> prepare;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"server refuses the COM port control", 1200,
         [](Wire& stream, FakeServer&) { stream.incoming.push_back(IAC + DONT + COMPORT); },
         "does not offer serial line control"},
        {"server never answers", 1200, [](Wire&, FakeServer&) {}, "did not set up the line"},
        {"server closes during set-up", 1200,
         [](Wire& stream, FakeServer&) { stream.ended = true; }, "closed the connection"},
        {"server runs the line at another speed", 9600,
         [](Wire& stream, FakeServer& server) {
             server.attach(stream);
             server.speedTaken = 4800;
         },
         "speed refused: the server runs the line at 4800 baud"},
        {"server keeps another data size", 1200,
         [](Wire& stream, FakeServer& server) {
             server.attach(stream);
             server.dataSizeTaken = 7;
         },
         "line settings refused: the server reports 1200 baud, 7 data bits"},
        {"speed 0 asks for no speed", 0,
         [](Wire& stream, FakeServer& server) { server.attach(stream); }, "speed 0"},
    };
    for (const Case& c : cases) {
        FakeServer server;
        Started s = start(kComPort, c.speed, [&](Wire& stream) { c.prepare(stream, server); });
        EXPECT_FALSE(s.port) << c.name;
        EXPECT_NE(s.error.find(c.reason), std::string::npos) << c.name << ": " << s.error;
        EXPECT_NE(s.error.find("rfc2217://board:1"), std::string::npos)
            << c.name << ": " << s.error;
        EXPECT_TRUE(s.stream->closed) << c.name;
    }
}

TEST(ComPortSetUp, DataArrivingDuringSetUpIsKept) {
    FakeServer server;
    Started s = start(kComPort, 1200, [&](Wire& stream) {
        server.attach(stream);
        // Data stands before and after the offers: five bytes of "early", then a doubled 0xFF that
        // counts once, then "!", which makes the 7 pending bytes.
        stream.incoming.front() = "early" + stream.incoming.front() + "\xFF\xFF!"s;
    });
    ASSERT_TRUE(s.port) << s.error;
    EXPECT_EQ(s.port->pendingCount(), 7);
    EXPECT_EQ(s.port->readBytes(100), "early\xFF!");
}

// A port over the COM port control, set up, with the server's later bytes queued as pieces.
Started comPortWith(std::vector<Text> pieces, bool ended = false) {
    FakeServer server;
    Started s = start(kComPort, 1200, [&](Wire& stream) { server.attach(stream); });
    if (s.port) {
        // The server is a local of this function, so the callback to it has to go before the
        // function returns.
        s.stream->serve = nullptr;
        // Leftovers of the set-up go too, here and in sent below, so tests see nothing but their
        // own traffic.
        s.stream->incoming.clear();
        for (Text& piece : pieces) {
            s.stream->incoming.push_back(std::move(piece));
        }
        s.stream->ended = ended;
        s.stream->sent.clear();
    }
    return s;
}

TEST(ComPortData, ByteFFPassesBothWaysAndCommandsNeverBecomeData) {
    // The first piece ends in half of a doubled 0xFF and the second begins with the other half, so
    // the decoder has to remember its state between reads.
    Started s = comPortWith({"a" + IAC + IAC + "b" + IAC, IAC + "c" + IAC + WILL + ECHO,
                             comPort("\x6B\x00"s) + "d\x17"},
                            true);
    ASSERT_TRUE(s.port) << s.error;
    Text read;
    // The wire has ended, so the empty read that stops this loop means a lost connection, not a
    // quiet one.
    for (Text byte = s.port->readBytes(1); !byte.empty(); byte = s.port->readBytes(1)) {
        read += byte;
    }
    EXPECT_EQ(read,
              "a\xFF"
              "b\xFF"
              "cd\x17");
    EXPECT_TRUE(s.port->isLost());
    EXPECT_EQ(s.stream->sent, IAC + DONT + ECHO) << "echo refused, nothing else sent";

    Started w = comPortWith({});
    ASSERT_TRUE(w.port) << w.error;
    // writeLine adds CR LF, so the empty line below sends those two bytes alone; each 0xFF of the
    // text is doubled.
    PortLink(*w.port).writeLine(
        "\xFF"
        "x\xFF");
    PortLink(*w.port).writeLine("");
    EXPECT_EQ(w.stream->sent,
              "\xFF\xFF"
              "x\xFF\xFF\r\n\r\n");
}

TEST(ComPortData, PendingCountCountsDecodedDataOnly) {
    Started s = comPortWith({IAC + WILL + ECHO + comPort("\x6B\x30"s), "12" + IAC +
                                                                           "\xF1"
                                                                           "345"});
    ASSERT_TRUE(s.port) << s.error;
    // Of all the queued bytes just "12" and "345" are data: the two-byte command between them
    // vanishes without splitting the count.
    EXPECT_EQ(s.port->pendingCount(), 5);
    EXPECT_EQ(s.stream->sent, IAC + DONT + ECHO) << "negotiation answered while counting";
    EXPECT_EQ(s.port->readBytes(s.port->pendingCount()), "12345");
    EXPECT_EQ(s.port->pendingCount(), 0);

    Started only = comPortWith({IAC + "\xF1", comPort("\x6B\x00"s)});
    ASSERT_TRUE(only.port) << only.error;
    EXPECT_EQ(only.port->pendingCount(), 0);
    EXPECT_TRUE(only.stream->incoming.empty());
}

TEST(ComPortData, WaitingLooksPastNegotiation) {
    // Only negotiation comes: the wait ends as a silent line's does, and no read hangs.
    Started s = comPortWith({IAC + WILL + ECHO, comPort("\x6B\x00"s)});
    ASSERT_TRUE(s.port) << s.error;
    // The wire is readable at first, but its bytes decode to nothing, so the port has to go on
    // waiting and give up when the 20 ms are over.
    EXPECT_FALSE(s.port->waitForInput(20));
    EXPECT_FALSE(s.port->isLost());

    Started d = comPortWith({IAC + "\xF1", "x"});
    ASSERT_TRUE(d.port) << d.error;
    EXPECT_TRUE(d.port->waitForInput(20));
    EXPECT_EQ(d.port->readBytes(1), "x");
}

TEST(ComPortData, ReadBytesTakesWhatHasComeAfterTheFirstByte) {
    Started s = comPortWith({"ab", IAC + "\xF1", "cd"});
    ASSERT_TRUE(s.port) << s.error;
    // Just the first byte is waited for. The port gathers what has already come across the three
    // pieces and stops at 4 of 10 bytes; a further receive would throw in FakeStream.
    EXPECT_EQ(s.port->readBytes(10), "abcd");
    EXPECT_FALSE(s.port->waitForInput(0));
}

TEST(NetworkPortLoss, ClosedConnectionIsALostBoardForGood) {
    for (NetworkProtocol protocol : {kRaw, kComPort}) {
        Started s = protocol == kRaw ? start(kRaw, 1200) : comPortWith({});
        ASSERT_TRUE(s.port) << s.error;
        s.stream->incoming = {"ab"};
        s.stream->ended = true;
        // Fewer bytes than asked for are no loss: the port counts as lost when a read finds the
        // end and has no data to give.
        EXPECT_EQ(s.port->readBytes(5), "ab");
        EXPECT_FALSE(s.port->isLost());
        EXPECT_EQ(s.port->readBytes(1), "");
        EXPECT_TRUE(s.port->isLost());
        const int receives = s.stream->receives;
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(s.port->readBytes(1), "");
        }
        EXPECT_EQ(s.stream->receives, receives) << "a lost connection is not read again";
        // Even a wait of -1 returns true at once on a lost connection, and a read after it would
        // give the empty text again.
        EXPECT_TRUE(s.port->waitForInput(-1));
        EXPECT_EQ(s.port->pendingCount(), 0);
        PortLink(*s.port).writeLine("CLOSE");
        EXPECT_EQ(s.stream->sent.find("CLOSE"), Text::npos);
        s.port->close();
        EXPECT_TRUE(s.stream->closed);
    }
}

TEST(RawTcp, BytesPassUnchangedAndNothingIsNegotiated) {
    const Text all = [] {
        Text bytes;
        for (int b = 0; b < 256; ++b) {
            bytes += static_cast<char>(b);
        }
        return bytes;
    }();
    Started s = start(kRaw, 1200, [&](Wire& stream) {
        // On a COM port control connection these offers would be answered and removed; here they
        // are plain data and count towards the pending bytes.
        stream.incoming = {kServerOffers, all};
        stream.ended = true;
    });
    ASSERT_TRUE(s.port) << s.error;
    EXPECT_EQ(s.stream->sent, "") << "a raw port sends nothing of its own";
    EXPECT_EQ(s.port->pendingCount(), static_cast<int64_t>(kServerOffers.size() + 256));
    EXPECT_EQ(s.port->readBytes(1000), kServerOffers + all);
    PortLink(*s.port).writeLine(
        "\xFF"
        "OPEN");
    EXPECT_EQ(s.stream->sent,
              "\xFF"
              "OPEN\r\n");
    EXPECT_NE(s.port->openNote().find("server"), std::string::npos);
    EXPECT_FALSE(s.port->readLineSettings()) << "a raw connection has no line to ask about";
}

TEST(NetworkPortClose, BoardCloseEmptiesTheQueueThenSendsClose) {
    Started s = comPortWith({"left" + IAC + IAC, IAC + WILL + ECHO + "over", "\x17"});
    ASSERT_TRUE(s.port) << s.error;
    PortLink link(*s.port);
    // boardClose reads until nothing is left before it writes. The WILL ECHO met on the way is
    // answered, which is why DONT ECHO stands before CLOSE in what was sent.
    boardClose(link);
    EXPECT_TRUE(s.stream->incoming.empty()) << "every byte read before CLOSE";
    EXPECT_EQ(s.stream->sent, IAC + DONT + ECHO + "CLOSE\r\n");
    EXPECT_FALSE(s.stream->closed) << "boardClose leaves the port open";
    s.port->close();
    // A second close must do no harm, and reading after it gives the empty text.
    s.port->close();
    EXPECT_TRUE(s.stream->closed);
    EXPECT_EQ(s.port->readBytes(1), "");
}

}  // namespace
}  // namespace zeph
