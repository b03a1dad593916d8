// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/net/network_port.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "host/deadline.hpp"
#include "port/net/telnet_codec.hpp"

namespace zeph {

namespace {

using Clock = Deadline::Clock;

constexpr std::string_view kRawScheme = "socket://";
constexpr std::string_view kComPortScheme = "rfc2217://";

// RFC 2217: the option, the client's commands, and the offset of the server's answers.
namespace comport {
constexpr uint8_t kOption = 44;
constexpr uint8_t kSignature = 0;
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kServerOffset = 100;

constexpr uint8_t kParityNone = 1;
constexpr uint8_t kOneStopBit = 1;
constexpr uint8_t kNoFlowControl = 1;
constexpr uint8_t kDtrOn = 8;
constexpr uint8_t kRtsOff = 12;
constexpr uint8_t kNoInboundFlowControl = 14;
}  // namespace comport

constexpr size_t kReceiveBlockSize = 4096;

// The pause after the last line before the connection is ended: the time the line needs to
// carry that line (at most kMaxLastLineWaitMs) and this margin.
constexpr uint64_t kMaxLastLineWaitMs = 1000;
constexpr int64_t kLastLineMarginMs = 100;

bool startsWithCaseless(const Text& text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           toLowerAscii(text.substr(0, prefix.size())) == Text(prefix);
}

char byteOf(uint32_t value) {
    return static_cast<char>(static_cast<uint8_t>(value));
}

Text comPortCommand(uint8_t command, std::string_view value) {
    Text payload(1, byteOf(command));
    payload += value;
    return telnet::subnegotiation(comport::kOption, payload);
}

Text comPortCommand(uint8_t command, uint8_t value) {
    return comPortCommand(command, Text(1, byteOf(value)));
}

class NetworkPort final : public Port {
  public:
    NetworkPort(std::unique_ptr<ByteStream> stream, NetworkProtocol protocol, Text devicePath,
                uint32_t speed)
        : stream_(std::move(stream)),
          protocol_(protocol),
          devicePath_(std::move(devicePath)),
          speed_(speed) {
        if (protocol_ == NetworkProtocol::telnetComPort) {
            // This side does binary transmission, the COM port control and no go-aheads; it
            // wants the server to send binary and without go-aheads. Echo is refused: the
            // board's dialogue must not come back as if the board had said it.
            codec_.emplace(
                std::initializer_list<uint8_t>{telnet::kBinary, telnet::kSuppressGoAhead,
                                               comport::kOption},
                std::initializer_list<uint8_t>{telnet::kBinary, telnet::kSuppressGoAhead});
        }
    }
    ~NetworkPort() override { close(); }

    // Negotiates the options and sets the server's line; false with a reason on failure.
    bool setUpLine(int32_t timeoutMs, std::string& error);

    Text readBytes(int64_t count) override;
    void writeBytes(const Text& bytes) override;
    int64_t pendingCount() override;
    bool waitForInput(int32_t milliseconds) override;
    WakeWait waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) override;
    bool hasBufferedInput() const override { return !closed_ && buffered() > 0; }
    bool isLost() const override { return lost_; }
    void close() override {
        if (!closed_) {
            if (!lost_) {
                letLastLineThrough();
            }
            closed_ = true;
            stream_->close();
        }
    }
    const Text& devicePath() const override { return devicePath_; }
    // Over the COM port control, the line as the server reported setting it; a raw connection
    // has nothing to ask.
    std::optional<LineSettings> readLineSettings() const override {
        if (closed_ || protocol_ != NetworkProtocol::telnetComPort || !serverSpeed_) {
            return std::nullopt;
        }
        return serverLine_;
    }
    std::string openNote() const override {
        if (protocol_ == NetworkProtocol::rawTcp) {
            return devicePath_ +
                   ": raw TCP; the line's speed, data bits, parity and stop bits are the "
                   "server's settings for the port";
        }
        return {};
    }

  private:
    size_t buffered() const { return data_.size() - begin_; }
    // Waits until the last line written has had the time to reach the board.
    void letLastLineThrough();
    // Reads what has come (waiting for it) and decodes it; false when the connection ended.
    bool receiveSome();
    // The COM port control's part of decoding: the line settings once the server has agreed
    // to the option, and the server's answers.
    void handleComPort(Text& answers);
    // Keeps what the server reports for a one-byte line setting.
    void noteServerSetting(uint8_t command, uint8_t value);

    std::unique_ptr<ByteStream> stream_;
    NetworkProtocol protocol_;
    Text devicePath_;
    std::optional<telnet::Codec> codec_;
    Text data_;  // received data bytes; those before begin_ have been read
    size_t begin_ = 0;
    bool lost_ = false;
    bool closed_ = false;
    std::array<char, kReceiveBlockSize> block_{};

    uint32_t speed_ = 0;
    Clock::time_point lastWriteAt_{};
    size_t lastWriteBytes_ = 0;
    bool settingsSent_ = false;
    std::optional<uint32_t> serverSpeed_;  // the speed the server reported having set
    LineSettings serverLine_;              // the line as the server reported setting it
};

bool NetworkPort::receiveSome() {
    if (lost_ || closed_) {
        return false;
    }
    const size_t got = stream_->receive(block_.data(), block_.size());
    if (got == 0) {
        lost_ = true;
        return false;
    }
    if (begin_ > 0) {
        data_.erase(0, begin_);
        begin_ = 0;
    }
    const std::string_view received(block_.data(), got);
    if (!codec_) {
        data_ += received;
        return true;
    }
    Text answers;
    codec_->decode(received, data_, answers);
    handleComPort(answers);
    if (!answers.empty()) {
        stream_->sendAll(answers);
    }
    return true;
}

void NetworkPort::handleComPort(Text& answers) {
    if (!settingsSent_ && codec_->localEnabled(comport::kOption) && speed_ != 0) {
        settingsSent_ = true;
        const Text speedBytes{byteOf(speed_ >> 24), byteOf(speed_ >> 16), byteOf(speed_ >> 8),
                              byteOf(speed_)};
        answers += comPortCommand(comport::kSetBaudRate, speedBytes);
        answers += comPortCommand(comport::kSetDataSize, 8);
        answers += comPortCommand(comport::kSetParity, comport::kParityNone);
        answers += comPortCommand(comport::kSetStopSize, comport::kOneStopBit);
        answers += comPortCommand(comport::kSetControl, comport::kNoFlowControl);
        answers += comPortCommand(comport::kSetControl, comport::kNoInboundFlowControl);
        answers += comPortCommand(comport::kSetControl, comport::kDtrOn);
        answers += comPortCommand(comport::kSetControl, comport::kRtsOff);
    }
    for (const Text& sub : codec_->takeSubnegotiations()) {
        if (sub.size() < 2 || static_cast<uint8_t>(sub[0]) != comport::kOption) {
            continue;
        }
        const uint8_t command = static_cast<uint8_t>(sub[1]);
        if (command == comport::kServerOffset + comport::kSetBaudRate && sub.size() >= 6) {
            uint32_t value = 0;
            for (size_t i = 2; i < 6; ++i) {
                value = (value << 8) | static_cast<uint8_t>(sub[i]);
            }
            serverSpeed_ = value;
            serverLine_.speed = value;
        } else if (sub.size() == 3) {
            noteServerSetting(command, static_cast<uint8_t>(sub[2]));
        }
        if (command == comport::kServerOffset + comport::kSignature && sub.size() == 2) {
            // An empty signature from the server asks for this side's.
            answers += comPortCommand(comport::kSignature, "Zephrantile " ZEPH_VERSION);
        }
        // Line and modem state reports, the answers to the other settings and flow control
        // requests from the server change nothing here.
    }
}

void NetworkPort::noteServerSetting(uint8_t command, uint8_t value) {
    switch (command - comport::kServerOffset) {
        case comport::kSetDataSize:
            serverLine_.dataBits = value;
            break;
        case comport::kSetParity: {
            static constexpr const char* kParities[] = {"?",    "none", "odd",
                                                        "even", "mark", "space"};
            serverLine_.parity = value < 6 ? kParities[value] : "?";
            break;
        }
        case comport::kSetStopSize:
            serverLine_.stopBits = value == 1 ? "1" : value == 2 ? "2" : value == 3 ? "1.5" : "?";
            break;
        case comport::kSetControl:
            // Only the answers about outbound flow control; DTR, RTS and inbound ones are not
            // part of the description.
            if (value == comport::kNoFlowControl) {
                serverLine_.flowControl = "none";
            } else if (value == 2) {
                serverLine_.flowControl = "XON/XOFF";
            } else if (value == 3) {
                serverLine_.flowControl = "RTS/CTS";
            }
            break;
        default:
            break;
    }
}

bool NetworkPort::setUpLine(int32_t timeoutMs, std::string& error) {
    const uint32_t speed = speed_;
    if (speed == 0) {
        // To the COM port control a speed of 0 asks for the current speed instead of setting one.
        error = devicePath_ + ": speed 0 refused";
        return false;
    }
    if (!stream_->sendAll(codec_->requestOptions())) {
        error = devicePath_ + ": the connection failed during set-up";
        return false;
    }
    const Deadline deadline = Deadline::in(std::max(timeoutMs, 0));
    // Every setting is answered with what the server then has; the line is taken once all the
    // answers that describe it have come.
    auto allAnswered = [this] {
        return serverSpeed_ && serverLine_.dataBits != 0 && !serverLine_.parity.empty() &&
               !serverLine_.stopBits.empty() && !serverLine_.flowControl.empty();
    };
    while (!allAnswered()) {
        if (codec_->localRefused(comport::kOption)) {
            error = devicePath_ + ": the server does not offer serial line control (RFC 2217)";
            return false;
        }
        if (!stream_->waitReadable(deadline.remainingMs())) {
            error = devicePath_ + ": the server did not set up the line within " +
                    std::to_string(timeoutMs / 1000) + " s";
            return false;
        }
        if (!receiveSome()) {
            error = devicePath_ + ": the server closed the connection during set-up";
            return false;
        }
    }
    if (*serverSpeed_ != speed) {
        error = devicePath_ + ": speed refused: the server runs the line at " +
                std::to_string(*serverSpeed_) + " baud";
        return false;
    }
    if (serverLine_.dataBits != 8 || serverLine_.parity != "none" || serverLine_.stopBits != "1" ||
        serverLine_.flowControl != "none") {
        error = devicePath_ + ": line settings refused: the server reports " +
                describeLineSettings(serverLine_);
        return false;
    }
    return true;
}

Text NetworkPort::readBytes(int64_t count) {
    Text out;
    if (count <= 0 || closed_) {
        return out;
    }
    const size_t wanted = static_cast<size_t>(count);
    while (out.size() < wanted) {
        if (buffered() == 0) {
            if (lost_) {
                break;
            }
            // Wait for the first byte; after that, take only what has already come.
            if (!out.empty() && stream_->available() == 0) {
                break;
            }
            if (!receiveSome()) {
                break;
            }
            continue;
        }
        const size_t n = std::min(wanted - out.size(), buffered());
        out.append(data_, begin_, n);
        begin_ += n;
    }
    return out;
}

void NetworkPort::writeBytes(const Text& bytes) {
    if (closed_ || lost_) {
        return;
    }
    // One send for all the bytes, so that a line travels in one piece.
    const Text sent = codec_ ? telnet::escapeData(bytes) : bytes;
    stream_->sendAll(sent);
    lastWriteAt_ = Clock::now();
    lastWriteBytes_ = sent.size();
}

// The server ends the board's side as soon as the connection ends, and what it has not passed
// on to the board's line by then is lost (seen with ser2net: an immediate close lost the last
// line in about a third of the tries, a pause of 50 ms in none). So the last line gets the time
// the line needs to carry it at the program's speed, plus a margin, before the program hangs up.
// Whatever the board sends meanwhile is read and dropped.
void NetworkPort::letLastLineThrough() {
    if (lastWriteBytes_ == 0) {
        return;
    }
    const uint64_t bitsPerSecond = speed_ == 0 ? 300 : speed_;
    const auto carry = std::chrono::milliseconds(
        std::min<uint64_t>(lastWriteBytes_ * 10 * 1000 / bitsPerSecond, kMaxLastLineWaitMs));
    const Deadline deadline =
        Deadline::at(lastWriteAt_ + carry + std::chrono::milliseconds(kLastLineMarginMs));
    while (!lost_ && !deadline.passed()) {
        if (stream_->waitReadable(deadline.remainingMs())) {
            receiveSome();
            begin_ = data_.size();
        }
    }
}

int64_t NetworkPort::pendingCount() {
    if (closed_) {
        return 0;
    }
    // Only data counts: what has come is decoded first, so that negotiation does not.
    while (!lost_ && stream_->available() > 0) {
        receiveSome();
    }
    return static_cast<int64_t>(buffered());
}

bool NetworkPort::waitForInput(int32_t milliseconds) {
    if (closed_) {
        return false;
    }
    if (buffered() > 0 || lost_) {
        return true;
    }
    const Deadline deadline = Deadline::in(milliseconds);
    for (;;) {
        if (!stream_->waitReadable(deadline.remainingMs())) {
            return false;
        }
        // What came may be negotiation only; then the wait goes on.
        receiveSome();
        if (buffered() > 0 || lost_) {
            return true;
        }
        if (deadline.passed()) {
            return false;
        }
    }
}

WakeWait NetworkPort::waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) {
    if (closed_) {
        return WakeWait::timedOut;
    }
    if (buffered() > 0 || lost_) {
        return WakeWait::own;
    }
    const Deadline deadline = Deadline::in(milliseconds);
    for (;;) {
        const WakeWait ready = stream_->waitReadableOrWake(deadline.remainingMs(), wake);
        if (ready != WakeWait::own) {
            return ready;
        }
        // What came may be negotiation only; then the wait goes on.
        receiveSome();
        if (buffered() > 0 || lost_) {
            return WakeWait::own;
        }
        if (deadline.passed()) {
            return WakeWait::timedOut;
        }
    }
}

// The port number after the host: 1 to 65535, digits only.
std::optional<uint16_t> parsePortNumber(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

bool isNetworkAddress(const Text& device) {
    return startsWithCaseless(device, kRawScheme) || startsWithCaseless(device, kComPortScheme);
}

std::optional<NetworkAddress> parseNetworkAddress(const Text& device, std::string& error) {
    NetworkAddress address;
    std::string_view rest = device;
    if (startsWithCaseless(device, kRawScheme)) {
        address.protocol = NetworkProtocol::rawTcp;
        rest.remove_prefix(kRawScheme.size());
    } else if (startsWithCaseless(device, kComPortScheme)) {
        address.protocol = NetworkProtocol::telnetComPort;
        rest.remove_prefix(kComPortScheme.size());
    } else {
        error = "not a network port: \"" + device + "\"";
        return std::nullopt;
    }
    auto bad = [&](const char* what) -> std::optional<NetworkAddress> {
        error = "\"" + device + "\": " + what + "; write SCHEME://HOST:PORT, e.g. " +
                "rfc2217://192.168.1.20:3333 or socket://[::1]:3333";
        return std::nullopt;
    };
    // A trailing "/" is how URLs often end; it changes nothing.
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return bad("no \"]\" after the IPv6 address");
        }
        address.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (rest.empty() || rest.front() != ':') {
            return bad("no \":PORT\" after the host");
        }
        portText = rest.substr(1);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return bad("no \":PORT\" after the host");
        }
        address.host = std::string(rest.substr(0, colon));
        if (address.host.find(':') != std::string::npos) {
            return bad("an IPv6 address must stand in brackets");
        }
        portText = rest.substr(colon + 1);
    }
    if (address.host.empty()) {
        return bad("no host");
    }
    if (address.host.find_first_of(std::string_view("/?#@\0", 5)) != std::string::npos) {
        return bad("not a host name");
    }
    const std::optional<uint16_t> port = parsePortNumber(portText);
    if (!port) {
        return bad("the port must be a number from 1 to 65535");
    }
    address.port = *port;
    return address;
}

std::unique_ptr<Port> startNetworkPort(std::unique_ptr<ByteStream> stream, NetworkProtocol protocol,
                                       const Text& device, uint32_t speed, int32_t timeoutMs,
                                       std::string& error) {
    auto port = std::make_unique<NetworkPort>(std::move(stream), protocol, device, speed);
    if (protocol == NetworkProtocol::telnetComPort && !port->setUpLine(timeoutMs, error)) {
        return nullptr;
    }
    return port;
}

std::unique_ptr<Port> openNetworkPort(const Text& device, uint32_t speed, std::string* error) {
    std::string reason;
    auto fail = [&]() -> std::unique_ptr<Port> {
        if (error != nullptr) {
            *error = reason;
        }
        return nullptr;
    };
    const std::optional<NetworkAddress> address = parseNetworkAddress(device, reason);
    if (!address) {
        return fail();
    }
    std::unique_ptr<ByteStream> stream =
        connectTcp(address->host, address->port, kNetworkOpenTimeoutMs, reason);
    if (!stream) {
        reason = device + ": " + reason;
        return fail();
    }
    std::unique_ptr<Port> port = startNetworkPort(std::move(stream), address->protocol, device,
                                                  speed, kNetworkOpenTimeoutMs, reason);
    if (!port) {
        return fail();
    }
    return port;
}

}  // namespace zeph
