// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/net/telnet_codec.hpp"

#include <utility>

namespace zeph::telnet {

namespace {

// A subnegotiation longer than this is cut: the ones this program understands are a few bytes,
// and a server that never ends one must not make the program's memory grow.
constexpr size_t kMaxSubnegotiation = 512;

char byteOf(uint8_t value) {
    return static_cast<char>(value);
}

void appendCommand(Text& out, uint8_t verb, uint8_t option) {
    out += byteOf(IAC);
    out += byteOf(verb);
    out += byteOf(option);
}

}  // namespace

Text escapeData(std::string_view data) {
    Text out;
    out.reserve(data.size());
    for (char c : data) {
        out += c;
        if (static_cast<uint8_t>(c) == IAC) {
            out += c;
        }
    }
    return out;
}

Text subnegotiation(uint8_t option, std::string_view payload) {
    Text out;
    out += byteOf(IAC);
    out += byteOf(SB);
    out += escapeData(Text(1, byteOf(option)));
    out += escapeData(payload);
    out += byteOf(IAC);
    out += byteOf(SE);
    return out;
}

Codec::Codec(std::initializer_list<uint8_t> localOptions,
             std::initializer_list<uint8_t> remoteOptions) {
    for (uint8_t option : localOptions) {
        localAccepted_[option] = true;
    }
    for (uint8_t option : remoteOptions) {
        remoteAccepted_[option] = true;
    }
}

Text Codec::requestOptions() {
    Text out;
    for (int option = 0; option < 256; ++option) {
        if (localAccepted_[option] && local_[option] == State::off) {
            local_[option] = State::asked;
            appendCommand(out, WILL, static_cast<uint8_t>(option));
        }
    }
    for (int option = 0; option < 256; ++option) {
        if (remoteAccepted_[option] && remote_[option] == State::off) {
            remote_[option] = State::asked;
            appendCommand(out, DO, static_cast<uint8_t>(option));
        }
    }
    return out;
}

// Each side keeps one state per option and direction. A request that would put an option into
// the state it is already in gets no answer (RFC 854's rule against negotiation loops); an
// answer to this side's own request ("asked") is taken without a reply.
void Codec::negotiate(uint8_t verb, uint8_t option, Text& answers) {
    const bool forLocal = verb == DO || verb == DONT;
    const bool enable = verb == DO || verb == WILL;
    State& state = forLocal ? local_[option] : remote_[option];
    const bool accepted = forLocal ? localAccepted_[option] : remoteAccepted_[option];
    const uint8_t yes = forLocal ? WILL : DO;
    const uint8_t no = forLocal ? WONT : DONT;

    if (enable) {
        if (state == State::on) {
            return;
        }
        if (!accepted) {
            appendCommand(answers, no, option);
            return;
        }
        if (state == State::off) {
            appendCommand(answers, yes, option);
        }
        state = State::on;
        return;
    }
    if (state == State::on) {
        appendCommand(answers, no, option);
    } else if (state == State::asked && forLocal) {
        localRefused_[option] = true;
    }
    state = State::off;
}

void Codec::endSubnegotiation() {
    subnegotiations_.push_back(std::move(subnegotiation_));
    subnegotiation_.clear();
}

void Codec::decode(std::string_view received, Text& data, Text& answers) {
    for (char c : received) {
        const uint8_t byte = static_cast<uint8_t>(c);
        switch (step_) {
            case Step::data:
                if (byte == IAC) {
                    step_ = Step::command;
                } else {
                    data += c;
                }
                break;
            case Step::command:
                step_ = Step::data;
                if (byte == IAC) {
                    data += c;
                } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                    verb_ = byte;
                    step_ = Step::option;
                } else if (byte == SB) {
                    step_ = Step::subOption;
                }
                // NOP, data mark, break, go ahead and the other one-byte commands carry no
                // data and need no answer.
                break;
            case Step::option:
                negotiate(verb_, byte, answers);
                step_ = Step::data;
                break;
            case Step::subOption:
                // An option byte 255 would itself come doubled, like any 0xFF inside.
                subnegotiation_.clear();
                if (byte == IAC) {
                    step_ = Step::subCommand;
                } else {
                    subnegotiation_ += c;
                    step_ = Step::subData;
                }
                break;
            case Step::subData:
                if (byte == IAC) {
                    step_ = Step::subCommand;
                } else if (subnegotiation_.size() < kMaxSubnegotiation) {
                    subnegotiation_ += c;
                }
                break;
            case Step::subCommand:
                if (byte == IAC) {
                    if (subnegotiation_.size() < kMaxSubnegotiation) {
                        subnegotiation_ += c;
                    }
                    step_ = Step::subData;
                } else if (byte == SE) {
                    endSubnegotiation();
                    step_ = Step::data;
                } else {
                    // A command inside a subnegotiation ends it; the command then counts as
                    // one of its own.
                    endSubnegotiation();
                    step_ = Step::command;
                    const char again[1] = {c};
                    decode(std::string_view(again, 1), data, answers);
                }
                break;
        }
    }
}

std::vector<Text> Codec::takeSubnegotiations() {
    return std::exchange(subnegotiations_, {});
}

}  // namespace zeph::telnet
