// SPDX-License-Identifier: GPL-3.0-or-later
// The telnet codec: received streams as tables, each decoded whole, split at every position and
// byte by byte, since the network hands bytes over in pieces of any size.
#include "port/net/telnet_codec.hpp"

#include <gtest/gtest.h>

#include "telnet_bytes.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace zeph {
namespace {

using namespace std::string_literals;
namespace tn = telnet;

using namespace test::telnet_bytes;

// The codec as a client of a serial port server configures it.
tn::Codec clientCodec() {
    // The first list holds the options this side offers to turn on for itself, the second those it
    // accepts from the server. That is why requestOptions() below sends WILL for three options and
    // DO for two. 44 is 0x2C, the byte that COMPORT spells in the streams.
    return tn::Codec({tn::kBinary, tn::kSuppressGoAhead, 44}, {tn::kBinary, tn::kSuppressGoAhead});
}

// The defaulted comparison covers all three members, so a single EXPECT_EQ also catches a stray
// answer or a lost payload in a case that is mainly about data.
struct DecodeResult {
    Text data;
    Text answers;
    std::vector<Text> subnegotiations;
    bool operator==(const DecodeResult&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when a comparison fails,
// so it has to stay in the namespace of the type.
void PrintTo(const DecodeResult& r, std::ostream* out) {
    *out << "data " << testing::PrintToString(r.data) << ", answers "
         << testing::PrintToString(r.answers) << ", subnegotiations "
         << testing::PrintToString(r.subnegotiations);
}

// Each call starts with a fresh codec, so no state leaks between splits. Within a call the same
// codec takes all the pieces, which is what lets a sequence cut in two be completed.
DecodeResult decodePieces(const std::vector<Text>& pieces, const Text& before = "") {
    tn::Codec codec = clientCodec();
    DecodeResult result;
    Text ignored;
    // Data and answers produced by the set-up stream go into a throwaway text; what remains is the
    // option state in the codec.
    codec.decode(before, ignored, ignored);
    codec.takeSubnegotiations();
    for (const Text& piece : pieces) {
        // The outputs are passed again for every piece and never cleared, so the expected values
        // rely on decode() appending to them.
        codec.decode(piece, result.data, result.answers);
    }
    result.subnegotiations = codec.takeSubnegotiations();
    return result;
}

// A row of the table below. The member with a default stands last so that rows without a set-up
// stream can leave it out.
struct DecodeCase {
    const char* name;
    Text received;
    Text data;
    Text answers;
    std::vector<Text> subnegotiations;
    // Received (and answered) before the case, to put options into a state first.
    Text before = "";
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class TelnetDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// A stream of n bytes is decoded n + 1 times: once whole, once for each of the n - 1 cuts, and
// once in single bytes. The four-IAC case, for example, is cut after bytes 1, 2 and 3. The set-up
// stream is always fed whole.
TEST_P(TelnetDecodeTest, WholeSplitAndByteByByte) {
    const DecodeCase& c = GetParam();
    const DecodeResult expected{c.data, c.answers, c.subnegotiations};
    EXPECT_EQ(decodePieces({c.received}, c.before), expected) << "whole";
    for (size_t cut = 1; cut < c.received.size(); ++cut) {
        EXPECT_EQ(decodePieces({c.received.substr(0, cut), c.received.substr(cut)}, c.before),
                  expected)
            << "split after byte " << cut;
    }
    std::vector<Text> bytes;
    for (char byte : c.received) {
        // The count-and-character constructor also keeps a zero byte, which a C string would lose.
        bytes.emplace_back(1, byte);
    }
    EXPECT_EQ(decodePieces(bytes, c.before), expected) << "byte by byte";
}

// Literals holding \x00 need the s suffix, or the text would end at the first zero. A literal is
// broken after \xFF where a hex digit such as b follows, since the escape would swallow it. In the
// opening offers, seven requests draw six answers: DONT ECHO asks for the state echo is already
// in. Of the five IACs before SE, two pairs give two payload bytes and the fifth belongs to the
// closing IAC SE.
INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetDecodeTest,
    ::testing::Values(
        DecodeCase{"plain data, every byte below 0xFF",
                   "ENGLISH\r\n\x00\x17\xFE\xF0"s,
                   "ENGLISH\r\n\x00\x17\xFE\xF0"s,
                   "",
                   {}},
        DecodeCase{"doubled IAC is one data byte 0xFF",
                   "a" + IAC + IAC + "b" + IAC + IAC,
                   "a\xFF"
                   "b\xFF",
                   "",
                   {}},
        DecodeCase{"four IACs are two data bytes", IAC + IAC + IAC + IAC, "\xFF\xFF", "", {}},
        DecodeCase{"one-byte commands carry no data",
                   "a" + IAC + NOP + "b" + IAC + GA + "c",
                   "abc",
                   "",
                   {}},
        // What the server offers on connecting, answered as this side wants it: binary and no
        // go-aheads both ways, the COM port control on this side, echo refused.
        DecodeCase{"server's opening offers",
                   IAC + WILL + SGA + IAC + DO + SGA + IAC + WILL + ECHO + IAC + DONT + ECHO + IAC +
                       DO + BINARY + IAC + WILL + BINARY + IAC + DO + COMPORT,
                   "",
                   IAC + DO + SGA + IAC + WILL + SGA + IAC + DONT + ECHO + IAC + WILL + BINARY +
                       IAC + DO + BINARY + IAC + WILL + COMPORT,
                   {}},
        DecodeCase{"unknown options refused both ways, data around them kept",
                   "x" + IAC + DO + TTYPE + "y" + IAC + WILL + TTYPE + "z",
                   "xyz",
                   IAC + WONT + TTYPE + IAC + DONT + TTYPE,
                   {}},
        DecodeCase{"a request for the state an option is in gets no answer",
                   IAC + DO + BINARY + IAC + WILL + SGA + IAC + DONT + ECHO + IAC + WONT + ECHO,
                   "",
                   "",
                   {},
                   IAC + DO + BINARY + IAC + WILL + SGA},
        DecodeCase{"turning an enabled option off is confirmed once",
                   IAC + DONT + BINARY + IAC + DONT + BINARY + IAC + WONT + SGA,
                   "",
                   IAC + WONT + BINARY + IAC + DONT + SGA,
                   {},
                   IAC + DO + BINARY + IAC + WILL + SGA},
        DecodeCase{"subnegotiation: no data, payload kept",
                   "a" + IAC + SB + COMPORT + "\x65\x00\x00\x04\xB0"s + IAC + SE + "b",
                   "ab",
                   "",
                   {COMPORT + "\x65\x00\x00\x04\xB0"s}},
        DecodeCase{"doubled IAC inside a subnegotiation is 0xFF of the payload",
                   IAC + SB + COMPORT + "\x65\x00\x00"s + IAC + IAC + IAC + IAC + IAC + SE,
                   "",
                   "",
                   {COMPORT + "\x65\x00\x00\xFF\xFF"s}},
        DecodeCase{"two subnegotiations in a row",
                   IAC + SB + COMPORT + "\x6B\x00"s + IAC + SE + IAC + SB + COMPORT + "\x66\x08" +
                       IAC + SE,
                   "",
                   "",
                   {COMPORT + "\x6B\x00"s, COMPORT + "\x66\x08"}},
        DecodeCase{"a command inside a subnegotiation ends it and counts",
                   IAC + SB + COMPORT + "\x6B" + IAC + WILL + ECHO + "d",
                   "d",
                   IAC + DONT + ECHO,
                   {COMPORT + "\x6B"}},
        DecodeCase{"data, then a lone IAC closing the stream so far", "ab" + IAC, "ab", "", {}}));

TEST(TelnetDecode, LoneIacAtTheEndOfAReadWaitsForTheNextRead) {
    const std::vector<std::vector<Text>> splits = {
        {"ab" + IAC, IAC + "cd"},          // a doubled IAC split
        {"ab" + IAC, WILL + ECHO + "cd"},  // a negotiation split after IAC
        {"ab" + IAC + WILL, ECHO + "cd"},  // a negotiation split before its option
        {"ab" + IAC, NOP + "cd"},          // a one-byte command split
    };
    // Matched to the splits by index, so both lists must keep the same length and order.
    const std::vector<DecodeResult> expected = {
        {"ab\xFF"
         "cd",
         "",
         {}},
        {"abcd", IAC + DONT + ECHO, {}},
        {"abcd", IAC + DONT + ECHO, {}},
        {"abcd", "", {}},
    };
    for (size_t i = 0; i < splits.size(); ++i) {
        EXPECT_EQ(decodePieces(splits[i]), expected[i]) << "split " << i;
    }
}

TEST(TelnetDecode, OwnRequestsAreAnsweredWithoutReply) {
    tn::Codec codec = clientCodec();
    // Options for this side come first, then those asked of the server, each in the order given to
    // the constructor.
    EXPECT_EQ(codec.requestOptions(), IAC + WILL + BINARY + IAC + WILL + SGA + IAC + WILL +
                                          COMPORT + IAC + DO + BINARY + IAC + DO + SGA);
    EXPECT_EQ(codec.requestOptions(), "") << "asked once only";
    Text data;
    Text answers;
    // The server agrees to binary and the COM port control, and refuses go-aheads off.
    codec.decode(IAC + DO + BINARY + IAC + DO + COMPORT + IAC + WILL + BINARY + IAC + DONT + SGA +
                     IAC + WONT + SGA,
                 data, answers);
    // These replies settle requests already sent, so answering them again would be wrong. Without
    // requestOptions() first, the same DO BINARY draws a WILL BINARY, as the table shows.
    EXPECT_EQ(answers, "");
    EXPECT_EQ(data, "");
    EXPECT_TRUE(codec.localEnabled(44));
    EXPECT_TRUE(codec.localEnabled(tn::kBinary));
    EXPECT_TRUE(codec.remoteEnabled(tn::kBinary));
    EXPECT_FALSE(codec.localEnabled(tn::kSuppressGoAhead));
    // Refused is a separate state from merely not enabled: the DONT that answered this side's WILL
    // sets it.
    EXPECT_TRUE(codec.localRefused(tn::kSuppressGoAhead));
    EXPECT_FALSE(codec.localRefused(44));
    EXPECT_FALSE(codec.remoteEnabled(tn::kSuppressGoAhead));
}

TEST(TelnetDecode, RefusalOfTheComPortControlIsSeen) {
    tn::Codec codec = clientCodec();
    // The returned bytes are not needed, but the call must come first so that the DONT below is
    // the reply to an offer.
    codec.requestOptions();
    Text data;
    Text answers;
    codec.decode(IAC + DONT + COMPORT, data, answers);
    EXPECT_TRUE(codec.localRefused(44));
    EXPECT_FALSE(codec.localEnabled(44));
    EXPECT_EQ(answers, "");
}

TEST(TelnetDecode, EndlessSubnegotiationStaysBounded) {
    tn::Codec codec = clientCodec();
    Text data;
    Text answers;
    // The payload is far above the limit of 1024 bytes checked below, and its end is held back for
    // the next call.
    codec.decode(IAC + SB + COMPORT + Text(100000, 'x'), data, answers);
    codec.decode(IAC + SE + "after", data, answers);
    const std::vector<Text> subs = codec.takeSubnegotiations();
    // An assertion that stops the test, because subs[0] below would be out of range on an empty
    // list.
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_LE(subs[0].size(), 1024u);
    // The option byte and the start of the payload survive, so what goes over the limit is dropped
    // from the end.
    EXPECT_EQ(subs[0].substr(0, 3), COMPORT + "xx");
    EXPECT_EQ(data, "after");
}

TEST(TelnetEncode, DoublesEveryIac) {
    EXPECT_EQ(tn::escapeData(""), "");
    EXPECT_EQ(tn::escapeData("OPEN\r\n"), "OPEN\r\n");
    EXPECT_EQ(tn::escapeData("a\xFF\xFF"
                             "b"),
              "a\xFF\xFF\xFF\xFF"
              "b");
    // The payload is escaped but the framing is not: two 0xFF bytes become four, followed by the
    // IAC of the closing IAC SE.
    EXPECT_EQ(tn::subnegotiation(44, "\x01\x00\x00\xFF\xFF"s),
              IAC + SB + COMPORT + "\x01\x00\x00"s + IAC + IAC + IAC + IAC + IAC + SE);
}

TEST(TelnetEncode, DecodingUndoesEncodingForEveryByte) {
    Text all;
    // The counter is an int because an 8-bit type could never reach 256 and the loop would not
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    tn::Codec codec = clientCodec();
    Text data;
    Text answers;
    // Repeating the sequence puts 0x00 right after an 0xFF and leaves another 0xFF at the very
    // end. The 512 bytes hold two 0xFF, so 514 are decoded.
    codec.decode(tn::escapeData(all + all), data, answers);
    EXPECT_EQ(data, all + all);
    EXPECT_EQ(answers, "");
}

}  // namespace
}  // namespace zeph
