// SPDX-License-Identifier: GPL-3.0-or-later
// The open-text rules shared by every platform's serial port: which port a name selects and
// which line speed the option fields give.
#include <array>
#include <string>
#include <string_view>

#include "port/serial_port.hpp"

namespace zeph {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The field without the blanks and tabs before and after it.
std::string_view stripBlanks(std::string_view field) {
    while (!field.empty() && isBlank(field.front())) {
        field.remove_prefix(1);
    }
    while (!field.empty() && isBlank(field.back())) {
        field.remove_suffix(1);
    }
    return field;
}

// Field 1: empty gives 300; otherwise an optional sign and at least one digit, nothing more.
// The value wraps modulo 2^32, so "-1" is 4294967295: the device judges such a speed later.
std::optional<uint32_t> parseSpeedField(std::string_view field) {
    if (field.empty()) {
        return 300;
    }
    bool negative = false;
    if (field.front() == '+' || field.front() == '-') {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty()) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : field) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    return negative ? 0u - value : value;
}

// What the program always appends after the speed: no parity, 8 data bits, 1 stop bit, no
// CTS/DSR/carrier handshake, RTS off, bytes passed unchanged.
constexpr std::array<std::string_view, 8> kFixedFields = {"N",   "8",   "1",  "CS0",
                                                          "DS0", "CD0", "RS", "BIN"};

}  // namespace

std::optional<uint32_t> selectPortNumber(const Text& openText) {
    const Text upper = toUpperAscii(openText);
    if (upper.starts_with("SER:")) {
        return 1;
    }
    if (upper.size() < 4) {
        return std::nullopt;
    }
    if (upper.starts_with("COM")) {
        uint32_t number = 0;
        size_t at = 3;
        while (at < upper.size() && isDigit(upper[at])) {
            number = number * 10u + static_cast<uint32_t>(upper[at] - '0');
            ++at;
        }
        if (at < upper.size() && upper[at] == ':') {
            return number;
        }
        return std::nullopt;
    }
    if (upper.find(':') != Text::npos) {
        return 0;
    }
    return std::nullopt;
}

std::optional<uint32_t> parsePortOptions(const Text& optionPart) {
    const Text upper = toUpperAscii(optionPart);
    std::string_view rest = upper;
    std::optional<uint32_t> speed;
    size_t fieldIndex = 0;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view field = stripBlanks(rest.substr(0, comma));
        if (fieldIndex == 0) {
            speed = parseSpeedField(field);
            if (!speed) {
                return std::nullopt;
            }
        } else if (fieldIndex > kFixedFields.size() || field != kFixedFields[fieldIndex - 1]) {
            return std::nullopt;
        }
        ++fieldIndex;
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (fieldIndex != kFixedFields.size() + 1) {
        return std::nullopt;
    }
    return speed;
}

}  // namespace zeph
