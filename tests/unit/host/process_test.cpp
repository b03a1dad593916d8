// SPDX-License-Identifier: GPL-3.0-or-later
// The process facilities: a pause that lasts through signals and input, and the command-line
// arguments.
#include "host/process.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "descriptor_fixture.hpp"
#include "host/text.hpp"

namespace zeph {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using namespace zeph::test;

// Pause.

TEST(PauseMilliseconds, LastsTheWholeTimeThoughSignalsAndInputArrive) {
    SignalCatcher userSignal(SIGUSR1);
    SignalCatcher alarmSignal(SIGALRM);
    Pipe in;
    StdioSwap swap(STDIN_FILENO, in.readEnd);
    const pthread_t pausingThread = pthread_self();
    std::thread interrupter([&] {
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(40ms);
            pthread_kill(pausingThread, i % 2 == 0 ? SIGUSR1 : SIGALRM);
            if (i == 1) {
                writeAll(in.writeEnd, "isready\n");
            }
        }
    });
    const auto start = std::chrono::steady_clock::now();
    pauseMilliseconds(250);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    interrupter.join();

    EXPECT_GE(elapsed, 250ms);
    EXPECT_GT(userSignal.caught() + alarmSignal.caught(), 0) << "no signal reached the pause";
}

// Command-line arguments.

// Command-line arguments.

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

    const char* const withEmpty[] = {"zephrantile", "", "/h"};
    const CommandArguments arguments(3, withEmpty);
    EXPECT_EQ(arguments.commandArgument(1), "");
    EXPECT_EQ(arguments.commandArgument(2), "/h");
}

TEST(CommandArguments, ListGivenDirectlyStartsWithArgumentOne) {
    const CommandArguments arguments(std::vector<Text>{"com3:", "a b", "\xC4"});
    EXPECT_EQ(arguments.commandArgument(1), "com3:");
    EXPECT_EQ(arguments.commandArgument(2), "a b");
    EXPECT_EQ(arguments.commandArgument(3), "\xC4");
    EXPECT_EQ(arguments.commandArgument(4), "");
}

}  // namespace
}  // namespace zeph
