// SPDX-License-Identifier: GPL-3.0-or-later
// The telnet byte stream (RFC 854, option negotiation after RFC 855), as a serial port served
// over the network speaks it: data bytes with 0xFF doubled, and commands after the byte IAC.
//
// The codec works on bytes in memory only. Received bytes go in, in pieces of any size (a
// command may be split across pieces); data bytes and the answers that must go back come out.
// Option negotiation answers what the other side asks without ever repeating an answer for a
// state the option is already in, so two sides cannot loop; options this side does not know
// are refused.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "host/text.hpp"

namespace zeph::telnet {

inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t SE = 240;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;

// The data with every 0xFF doubled, as it must travel.
Text escapeData(std::string_view data);

// IAC SB option payload IAC SE, with 0xFF in the payload doubled.
Text subnegotiation(uint8_t option, std::string_view payload);

class Codec {
  public:
    // `localOptions`: what this side agrees to do (it answers DO with WILL); `remoteOptions`:
    // what it wants the other side to do (it answers WILL with DO). Everything else is refused.
    Codec(std::initializer_list<uint8_t> localOptions,
          std::initializer_list<uint8_t> remoteOptions);

    // WILL for every local option and DO for every remote one: this side's offers at the start.
    Text requestOptions();

    // Decodes received bytes: data bytes are appended to `data`, negotiation answers to
    // `answers`; subnegotiations are kept for takeSubnegotiations().
    void decode(std::string_view received, Text& data, Text& answers);

    // The subnegotiations received since the last call, each as its option byte followed by its
    // payload (doubled 0xFF undone).
    std::vector<Text> takeSubnegotiations();

    // Whether this side now does `option` (it said WILL and the other side agreed, or the other
    // side asked and it agreed).
    bool localEnabled(uint8_t option) const { return local_[option] == State::on; }
    // Whether the other side turned down this side's offer to do `option`.
    bool localRefused(uint8_t option) const { return localRefused_[option]; }
    bool remoteEnabled(uint8_t option) const { return remote_[option] == State::on; }

  private:
    enum class State : uint8_t { off, asked, on };
    enum class Step : uint8_t { data, command, option, subOption, subData, subCommand };

    void negotiate(uint8_t verb, uint8_t option, Text& answers);
    void endSubnegotiation();

    std::array<bool, 256> localAccepted_{};
    std::array<bool, 256> remoteAccepted_{};
    std::array<State, 256> local_{};
    std::array<State, 256> remote_{};
    std::array<bool, 256> localRefused_{};

    Step step_ = Step::data;
    uint8_t verb_ = 0;  // WILL, WONT, DO or DONT waiting for its option byte
    Text subnegotiation_;
    std::vector<Text> subnegotiations_;
};

}  // namespace zeph::telnet
