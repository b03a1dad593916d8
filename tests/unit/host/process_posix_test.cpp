// SPDX-License-Identifier: GPL-3.0-or-later
// The process facilities on POSIX systems: a pause that lasts through signals and input, the
// one wait over several descriptors, and the requests to end the program.
#include "host/process.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "descriptor_fixture.hpp"
#include "host/console.hpp"
#include "host/text.hpp"
#include "host/wake.hpp"

namespace zeph {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using namespace zeph::test;

// A helper thread signals this thread at about 40, 80, 120 and 160 ms and sends a line of input
// after the second signal, all within the 250 ms pause, so a pause that ended at its first
// interruption would fall short.
TEST(PauseMilliseconds, LastsTheWholeTimeThoughSignalsAndInputArrive) {
    SignalCatcher userSignal(SIGUSR1);
    SignalCatcher alarmSignal(SIGALRM);
    Pipe in;
    StdioSwap swap(STDIN_FILENO, in.readEnd);
    // Taken here because pthread_self inside the lambda would name the helper thread.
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
    // Without a caught signal the elapsed time would prove nothing about interruption.
    EXPECT_GT(userSignal.caught() + alarmSignal.caught(), 0) << "no signal reached the pause";
}

// One wait over a source of its own and others: which one is ready, its own first, and the
// time limit; a descriptor at its end counts as ready, and a negative one is left out.
TEST(WaitForEither, SaysWhichSourceIsReadyOwnFirst) {
    struct Case {
        const char* name;
        Text ownBytes;
        Text otherBytes;
        bool ownEnded;
        int32_t milliseconds;
        WakeWait expected;
    };
    const std::vector<Case> cases = {
        {"own bytes", "x", "", false, -1, WakeWait::own},
        {"other bytes", "", "x", false, -1, WakeWait::other},
        {"both", "x", "y", false, -1, WakeWait::own},
        {"own at its end", "", "", true, -1, WakeWait::own},
        {"neither, no time", "", "", false, 0, WakeWait::timedOut},
        {"neither, 30 ms", "", "", false, 30, WakeWait::timedOut},
    };
    for (const Case& c : cases) {
        Pipe own;
        Pipe other;
        writeAll(own.writeEnd, c.ownBytes);
        writeAll(other.writeEnd, c.otherBytes);
        if (c.ownEnded) {
            own.closeWrite();
        }
        EXPECT_EQ(waitForEither(own.readEnd, {-1, other.readEnd}, c.milliseconds), c.expected)
            << c.name;
        EXPECT_EQ(anyReady({other.readEnd}), !c.otherBytes.empty()) << c.name;
    }
}

TEST(WaitForEither, WakesWhenAnotherSourceBecomesReadyDuringTheWait) {
    Pipe own;
    Pipe other;
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        writeAll(other.writeEnd, "isready\n");
    });
    EXPECT_EQ(waitForEither(own.readEnd, {other.readEnd}, -1), WakeWait::other);
    writer.join();
}

// SIGTERM, SIGINT and SIGHUP, once caught, no longer end the process: the first is named, its
// handle is ready from then on (a wait that began before it wakes), and the console input ends
// at once, lines waiting or not. Each runs in a child process, as the handlers stay.
TEST(EndRequests, ASignalIsNotedWakesTheWaitsAndEndsTheConsoleInput) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        const Text name = signalNumber == SIGTERM  ? "SIGTERM"
                          : signalNumber == SIGINT ? "SIGINT"
                                                   : "SIGHUP";
        EXPECT_EXIT(
            {
                Pipe in;
                writeAll(in.writeEnd, "isready\nuci\n");
                StdioSwap swap(STDIN_FILENO, in.readEnd);
                ConsoleChannel console;
                console.openConsoleInput();
                catchEndRequests();
                const WakeHandle handle = endRequestHandle();
                int failures = handle < 0 ? 1 : 0;
                failures += endRequestName().empty() ? 0 : 2;
                failures += anyReady({handle}) ? 4 : 0;
                failures += console.readConsoleLine() == "isready" ? 0 : 8;
                Pipe never;
                const pthread_t waiting = pthread_self();
                std::thread sender([&] {
                    std::this_thread::sleep_for(50ms);
                    pthread_kill(waiting, signalNumber);
                });
                failures +=
                    waitForEither(never.readEnd, {handle}, 5000) == WakeWait::other ? 0 : 16;
                sender.join();
                ::raise(signalNumber == SIGTERM ? SIGINT : SIGTERM);  // the first one stays named
                failures += endRequestName() == name ? 0 : 32;
                failures += anyReady({handle}) ? 0 : 64;
                failures += console.readConsoleLine().empty() && console.atEndOfInput() ? 0 : 128;
                failures += console.lineReady() ? 0 : 256;
                std::_Exit(failures);
            },
            ::testing::ExitedWithCode(0), "")
            << name;
    }
}

TEST(Environment, VariablesAsSetAndNoProgramFolder) {
    ASSERT_EQ(::setenv("ZEPH_TEST_VARIABLE", "/some where/a=b", 1), 0);
    EXPECT_EQ(environmentVariable("ZEPH_TEST_VARIABLE"), "/some where/a=b");
    ASSERT_EQ(::setenv("ZEPH_TEST_VARIABLE", "", 1), 0);
    EXPECT_EQ(environmentVariable("ZEPH_TEST_VARIABLE"), "");
    ASSERT_EQ(::unsetenv("ZEPH_TEST_VARIABLE"), 0);
    EXPECT_EQ(environmentVariable("ZEPH_TEST_VARIABLE"), "");
    EXPECT_EQ(systemFamily(), SystemFamily::posix);
    // POSIX systems keep no settings beside the program.
    EXPECT_EQ(programFolder(), "");
}

}  // namespace
}  // namespace zeph
