// SPDX-License-Identifier: GPL-3.0-or-later
// The open-text rules shared by every system: which port a name selects and which speed the
// option fields give, as tables.
#include <cstdint>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "port/serial_port.hpp"

namespace zeph {
namespace {

// ---------------------------------------------------------------------------------------------
// Port names

struct PortNameCase {
    const char* openText;
    std::optional<uint32_t> port;
};

void PrintTo(const PortNameCase& c, std::ostream* out) {
    *out << '"' << c.openText << '"';
}

class SelectPortNumberTest : public ::testing::TestWithParam<PortNameCase> {};

TEST_P(SelectPortNumberTest, GivesPortNumberOrRejects) {
    const PortNameCase& c = GetParam();
    EXPECT_EQ(selectPortNumber(c.openText), c.port) << "open text: \"" << c.openText << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Names, SelectPortNumberTest,
    ::testing::Values(
        // COM + digits + ":"; letter case ignored, leading zeros, no digits give 0.
        PortNameCase{"COM1:1200,N,8,1,CS0,DS0,CD0,RS,BIN", 1}, PortNameCase{"com1:", 1},
        PortNameCase{"cOm1:", 1}, PortNameCase{"COM01:", 1}, PortNameCase{"COM0:", 0},
        PortNameCase{"COM:", 0}, PortNameCase{"COM12:", 12}, PortNameCase{"COM12:9600", 12},
        // The number is accumulated in 32 bits.
        PortNameCase{"COM4294967297:", 1},
        // Without the colon right after the digits the name is not accepted.
        PortNameCase{"COM11200,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
        PortNameCase{"COM1", std::nullopt}, PortNameCase{"COM1 :", std::nullopt},
        PortNameCase{"COM 1:", std::nullopt}, PortNameCase{"COM1X:", std::nullopt},
        PortNameCase{"COMX:", std::nullopt},
        // SER: is port 1, even below 4 characters after it.
        PortNameCase{"SER:", 1}, PortNameCase{"ser:9600", 1}, PortNameCase{"SER", std::nullopt},
        // Shorter than 4 characters.
        PortNameCase{"", std::nullopt}, PortNameCase{":", std::nullopt},
        PortNameCase{"CO:", std::nullopt}, PortNameCase{"COM", std::nullopt},
        // Any other text: port 0 when it has a colon anywhere.
        PortNameCase{"SER1:", 0}, PortNameCase{"LPT1:", 0}, PortNameCase{"ABC:", 0},
        PortNameCase{"/dev/ttyUSB0:1200", 0}, PortNameCase{"AB:C", 0},
        PortNameCase{"ABCD", std::nullopt}, PortNameCase{"1200,N,8", std::nullopt}));

// ---------------------------------------------------------------------------------------------
// Option fields

struct OptionCase {
    const char* optionPart;
    std::optional<uint32_t> speed;
};

void PrintTo(const OptionCase& c, std::ostream* out) {
    *out << '"' << c.optionPart << '"';
}

class ParsePortOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParsePortOptionsTest, GivesSpeedOrRejects) {
    const OptionCase& c = GetParam();
    EXPECT_EQ(parsePortOptions(c.optionPart), c.speed) << "options: \"" << c.optionPart << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, ParsePortOptionsTest,
    ::testing::Values(OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS,BIN", 1200},
                      OptionCase{"31250,N,8,1,CS0,DS0,CD0,RS,BIN", 31250},
                      // An empty speed field is 300.
                      OptionCase{",N,8,1,CS0,DS0,CD0,RS,BIN", 300},
                      OptionCase{" \t ,N,8,1,CS0,DS0,CD0,RS,BIN", 300},
                      // Blanks and tabs around a field do not count; inside it they do.
                      OptionCase{" 1200\t,N,8,1,CS0,DS0,CD0,RS,BIN", 1200},
                      OptionCase{"\t9600 \t,N,8,1,CS0,DS0,CD0,RS,BIN", 9600},
                      OptionCase{"12 00,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"+ 9600,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      // Digits must run to the end of the field.
                      OptionCase{"1200x,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"x1200,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200:1,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"0x4B0,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      // A sign, and the value taken modulo 2^32.
                      OptionCase{"+9600,N,8,1,CS0,DS0,CD0,RS,BIN", 9600},
                      OptionCase{"-1,N,8,1,CS0,DS0,CD0,RS,BIN", 4294967295u},
                      OptionCase{"-1200,N,8,1,CS0,DS0,CD0,RS,BIN", 4294966096u},
                      OptionCase{"-0,N,8,1,CS0,DS0,CD0,RS,BIN", 0},
                      OptionCase{"4294967296,N,8,1,CS0,DS0,CD0,RS,BIN", 0},
                      OptionCase{"4294968496,N,8,1,CS0,DS0,CD0,RS,BIN", 1200},
                      OptionCase{"+,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"-,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"+-1,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      // The fixed fields: case ignored, blanks around them allowed.
                      OptionCase{"1200,n,8,1,cs0,ds0,cd0,rs,bin", 1200},
                      OptionCase{"1200, N ,8,\t1,CS0 ,DS0,CD0,RS,BIN ", 1200},
                      // A further field before the fixed text moves "N" out of field 2.
                      OptionCase{"9600,E,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{",1200,N,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      // Each fixed field must be exactly what the program appends.
                      OptionCase{"1200,E,8,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,7,1,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,8,2,CS0,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,8,1,CS1,DS0,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS,CD0,RS,BIN", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS,ASC", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,R S,BIN", std::nullopt},
                      OptionCase{"1200,N,8,1,DS0,CS0,CD0,RS,BIN", std::nullopt},
                      // Exactly eight of them.
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS,BIN,", std::nullopt},
                      OptionCase{"1200,N,8,1,CS0,DS0,CD0,RS,BIN,X", std::nullopt},
                      OptionCase{"1200", std::nullopt}, OptionCase{"", std::nullopt}));

}  // namespace
}  // namespace zeph
