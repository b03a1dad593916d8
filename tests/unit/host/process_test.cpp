// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line arguments, numbered as the program reads them.
#include "host/process.hpp"

#include <gtest/gtest.h>

#include "host/text.hpp"

namespace zeph {
namespace {

// Entry 0 is the program path, so a count of 3 leaves numbers 1 and 2; 3 and 100 give the empty
// text instead of reading past the array, which has no closing null.
TEST(CommandArguments, NumberedFromOneAfterTheProgramPath) {
    const char* const argv[] = {"/usr/bin/zephrantile", "COM2:", "9600"};
    const CommandArguments arguments(3, argv);
    EXPECT_EQ(arguments.commandArgument(1), "COM2:");
    EXPECT_EQ(arguments.commandArgument(2), "9600");
    EXPECT_EQ(arguments.commandArgument(3), "");
    EXPECT_EQ(arguments.commandArgument(100), "");
}

TEST(CommandArguments, MissingAndEmptyArgumentsAreEmptyTexts) {
    const char* const onlyProgram[] = {"zephrantile"};
    EXPECT_EQ(CommandArguments(1, onlyProgram).commandArgument(1), "");
    EXPECT_EQ(CommandArguments().commandArgument(1), "");

    // An empty argument still takes up its number, so "/h" stays number 2.
    const char* const withEmpty[] = {"zephrantile", "", "/h"};
    const CommandArguments arguments(3, withEmpty);
    EXPECT_EQ(arguments.commandArgument(1), "");
    EXPECT_EQ(arguments.commandArgument(2), "/h");
}

TEST(CommandArguments, ListGivenDirectlyStartsWithArgumentOne) {
    // Without a program path element 0 is argument 1, so three elements reach number 3 and number
    // 4 is empty.
    const CommandArguments arguments(std::vector<Text>{"com3:", "a b", "\xC4"});
    EXPECT_EQ(arguments.commandArgument(1), "com3:");
    EXPECT_EQ(arguments.commandArgument(2), "a b");
    EXPECT_EQ(arguments.commandArgument(3), "\xC4");
    EXPECT_EQ(arguments.commandArgument(4), "");
}

}  // namespace
}  // namespace zeph
