// SPDX-License-Identifier: GPL-3.0-or-later
// A serial port server's telnet stream through the telnet codec, as a client of the COM port
// control configures it.
//
// The input is what the server sends. It is decoded whole, in pieces whose sizes the input's
// first byte chooses, and byte by byte; all three must give the same data, answers and
// subnegotiations, since the network cuts a stream anywhere. The result is compared with a
// plain reference decoder, the answers must be well-formed negotiation commands that never
// repeat the state an option is already in, and data escaped for sending must decode to itself.

#include <array>
#include <vector>

#include "check.hpp"
#include "port/net/telnet_codec.hpp"
#include "targets.hpp"

namespace zeph::fuzz {

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kWill = 251;
constexpr uint8_t kWont = 252;
constexpr uint8_t kDont = 254;
constexpr uint8_t kComPortOption = 44;

struct Decoded {
    Text data;
    Text answers;
    std::vector<Text> subnegotiations;
};

telnet::Codec clientCodec() {
    return telnet::Codec({telnet::kBinary, telnet::kSuppressGoAhead, kComPortOption},
                         {telnet::kBinary, telnet::kSuppressGoAhead});
}

Decoded decodeInPieces(const Text& stream, size_t pieceSize) {
    telnet::Codec codec = clientCodec();
    Decoded out;
    for (size_t at = 0; at < stream.size(); at += pieceSize) {
        codec.decode(std::string_view(stream).substr(at, pieceSize), out.data, out.answers);
    }
    out.subnegotiations = codec.takeSubnegotiations();
    return out;
}

// The data bytes by the stream's rules, without any option bookkeeping: IAC IAC is 0xFF; IAC
// and a negotiation verb skip the option byte; IAC SB runs to IAC SE (IAC IAC inside is part of
// it, any other command ends it and counts as a command); other commands are one byte.
Text referenceData(const Text& stream) {
    Text data;
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<uint8_t>(stream[k]); };
    while (i < stream.size()) {
        if (at(i) != kIac) {
            data += stream[i++];
            continue;
        }
        if (i + 1 >= stream.size()) {
            break;
        }
        const uint8_t command = at(i + 1);
        if (command == kIac) {
            data += stream[i + 1];
            i += 2;
        } else if (command >= kWill && command <= kDont) {
            i += 3;
        } else if (command == kSb) {
            i += 2;
            // The option byte, which may itself be a doubled IAC.
            if (i < stream.size() && at(i) == kIac) {
                if (i + 1 < stream.size() && at(i + 1) == kIac) {
                    i += 2;
                } else {
                    continue;  // IAC and a command right after SB: the command counts
                }
            } else {
                ++i;
            }
            while (i < stream.size()) {
                if (at(i) != kIac) {
                    ++i;
                } else if (i + 1 < stream.size() && at(i + 1) == kIac) {
                    i += 2;
                } else {
                    break;  // IAC SE, or IAC and another command, seen from the top
                }
            }
            if (i + 1 < stream.size() && at(i + 1) == kSe) {
                i += 2;
            }
        } else {
            i += 2;
        }
    }
    return data;
}

}  // namespace

Verdict telnetStream(const uint8_t* bytes, size_t size) {
    Checker check;
    const Text stream = bytesOf(bytes, size);
    const Decoded whole = decodeInPieces(stream, stream.size() + 1);
    const size_t pieceSize = size == 0 ? 1 : bytes[0] % 7 + 1;
    for (size_t piece : {pieceSize, size_t{1}}) {
        const Decoded cut = decodeInPieces(stream, piece);
        check.expectEqual(cut.data, whole.data, "data, decoded in pieces");
        check.expectEqual(cut.answers, whole.answers, "answers, decoded in pieces");
        check.expectEqualLines(cut.subnegotiations, whole.subnegotiations,
                               "subnegotiations, decoded in pieces");
    }
    check.expectEqual(whole.data, referenceData(stream), "data");

    // Answers: IAC, a negotiation verb and an option. An option this side does not take is only
    // ever refused; for one it takes, the same answer never comes twice in a row (that would
    // answer a request for the state the option is already in, and two sides could loop).
    check.expectEqual(static_cast<int64_t>(whole.answers.size() % 3), 0, "answer length");
    std::array<int, 512> lastAnswer{};
    for (size_t i = 0; i + 2 < whole.answers.size() && !check.failed(); i += 3) {
        const uint8_t iac = static_cast<uint8_t>(whole.answers[i]);
        const uint8_t verb = static_cast<uint8_t>(whole.answers[i + 1]);
        const uint8_t option = static_cast<uint8_t>(whole.answers[i + 2]);
        check.expect(iac == kIac && verb >= kWill && verb <= kDont, "answer is a negotiation");
        // WILL/WONT speak of this side's options, DO/DONT of the other side's.
        const bool local = verb == kWill || verb == kWont;
        const bool taken = option == telnet::kBinary || option == telnet::kSuppressGoAhead ||
                           (local && option == kComPortOption);
        if (!taken) {
            check.expect(verb == (local ? kWont : kDont), "unknown option only refused");
            continue;
        }
        const size_t slot = option + (local ? 0 : 256);
        check.expect(lastAnswer[slot] != verb, "same answer twice in a row for one option");
        lastAnswer[slot] = verb;
    }

    telnet::Codec codec = clientCodec();
    Decoded echo;
    codec.decode(telnet::escapeData(stream), echo.data, echo.answers);
    check.expectEqual(echo.data, stream, "escaped data decoded");
    check.expectEqual(echo.answers, "", "escaped data answered");
    return check.verdict();
}

}  // namespace zeph::fuzz
