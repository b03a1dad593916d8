// SPDX-License-Identifier: GPL-3.0-or-later
// The console with its lines logged: every call passes on unchanged, whole lines become entries,
// and the end of the input is noted once.
#include "host/logged_console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.hpp"

namespace zeph {
namespace {

using test::RecordingConsole;
using test::TestLog;
using test::WatchedConsoleInput;

TEST(LoggedConsoleOutput, PassesEveryCallOnAndLogsWholeLines) {
    TestLog t;
    RecordingConsole console;
    LoggedConsoleOutput logged(console, t.log, "to GUI");
    logged.writeConsoleText("id name ");
    logged.writeConsoleText("Board");
    // The entry for a line is made before its line end goes out.
    EXPECT_TRUE(t.record.entries.empty());
    logged.writeConsoleLine("");
    logged.writeConsoleLine("info string \xe4\x01");
    logged.writeConsoleLine("");
    logged.writeConsoleText(Text(kLogLineLimit, 'p'));
    logged.writeConsoleLine("qq");

    EXPECT_EQ(console.output,
              "id name Board\ninfo string \xe4\x01\n\n" + Text(kLogLineLimit, 'p') + "qq\n");
    EXPECT_EQ(console.textWrites, 3);
    EXPECT_EQ(console.lineWrites, 4);
    EXPECT_EQ(t.texts(),
              (std::vector<Text>{"id name Board", "info string \\xE4\\x01", "",
                                 Text(kLogLineLimit, 'p') + " [2 more bytes left out]"}));
    for (const Text& entry : t.record.entries) {
        EXPECT_EQ(entry.substr(9, 6), "to GUI");
    }
}

TEST(LoggedConsoleInput, LogsEveryLineAndTheEndOnce) {
    const struct {
        std::vector<Text> lines;
        bool lastHasLineEnd;
        std::vector<Text> entries;
    } cases[] = {
        {{"uci", "", "  go  "}, true, {"uci", "", "  go  ", "end of input from the GUI"}},
        // A last line without LF comes with the end of the input.
        {{"isready", "quit"}, false, {"isready", "quit", "end of input from the GUI"}},
        {{}, true, {"end of input from the GUI"}},
    };
    for (const auto& c : cases) {
        TestLog t;
        WatchedConsoleInput input(c.lines, c.lastHasLineEnd);
        LoggedConsoleInput logged(input, t.log, "from GUI", "end of input from the GUI");
        std::vector<Text> read;
        // Reading on after the end, as a careless loop would, adds no entries.
        for (int i = 0; i < 6; ++i) {
            t.now = i;
            const size_t entriesBefore = t.record.entries.size();
            Text line = logged.readConsoleLine();
            if (line.empty() && logged.atEndOfInput()) {
                continue;
            }
            read.push_back(line);
            // The line's entry is there before the caller sees the line.
            ASSERT_GT(t.record.entries.size(), entriesBefore);
            EXPECT_NE(t.record.entries[entriesBefore].find("from GUI"), Text::npos);
        }
        EXPECT_EQ(read, c.lines);
        EXPECT_EQ(t.texts(), c.entries);
    }
}

}  // namespace
}  // namespace zeph
