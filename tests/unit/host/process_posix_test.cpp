// SPDX-License-Identifier: GPL-3.0-or-later
// The process facilities on POSIX systems: a pause that lasts through signals and input.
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

}  // namespace
}  // namespace zeph
