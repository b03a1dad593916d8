// SPDX-License-Identifier: GPL-3.0-or-later
// The session log: how texts are shown, the entries' form, the file, and a log that cannot be
// opened or written.
#include "host/dialogue_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fakes.hpp"

namespace zeph {
namespace {

using test::TestLog;

// ---------------------------------------------------------------------------------------------
// How bytes are shown

TEST(EscapeForLog, PrintableStaysEverythingElseIsSpelledOut) {
    // Each row is escaped with a name given for byte 0x17 only, so that byte shows as <ETB> while
    // 0x01, which has no name, shows as \x01. Space and "~" are the two ends of printable ASCII.
    // Rows with a control byte give their length where a NUL would otherwise cut the text short.
    // Angle brackets are not escaped, so the five characters "<ETB>" and the named byte look the
    // same in the log.
    const struct {
        Text bytes;
        Text shown;
    } cases[] = {
        {"Sendinfo 00:00    3     22  e2-e4", "Sendinfo 00:00    3     22  e2-e4"},
        {"", ""},
        {" ~", " ~"},
        {Text("A\x17", 2), "A<ETB>"},
        {Text("\x00\x01\x1f\x7f", 4), "\\x00\\x01\\x1F\\x7F"},
        {"\r\n\t", "\\x0D\\x0A\\x09"},
        {"\xe4\xff\x80", "\\xE4\\xFF\\x80"},
        // A backslash is doubled, so "\x41" in the log can only have come from a byte 0x41's
        // spelling, never from the four characters.
        {"a\\x41", "a\\\\x41"},
        {"<ETB>", "<ETB>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeForLog(c.bytes, {{'\x17', "ETB"}}), c.shown) << c.shown;
    }
}

// The time is right-aligned in 8 columns, and the source is padded to 10 and followed by one
// blank: "to board" gets three blanks before the text, "from board" one. A time of 12 digits is
// written whole and pushes the rest to the right.
TEST(FormatLogEntry, TimeSourceText) {
    EXPECT_EQ(formatLogEntry(0, "to board", "OPEN"), "       0 to board   OPEN\n");
    EXPECT_EQ(formatLogEntry(1234, "from board", "x<ETB>"), "    1234 from board x<ETB>\n");
    EXPECT_EQ(formatLogEntry(7, "from GUI", "go"), "       7 from GUI   go\n");
    EXPECT_EQ(formatLogEntry(7, "to GUI", "readyok"), "       7 to GUI     readyok\n");
    EXPECT_EQ(formatLogEntry(7, kNoteSource, "exit"), "       7 note       exit\n");
    // Empty texts leave no trailing blanks; long times widen the field.
    EXPECT_EQ(formatLogEntry(5, "from GUI", ""), "       5 from GUI\n");
    EXPECT_EQ(formatLogEntry(123456789012, kNoteSource, "x"), "123456789012 note       x\n");
}

TEST(DialogueLog, EntriesCarryTheClockAndAreCutAfterTheLimit) {
    TestLog t;
    // The entry's time comes from this settable clock, so the expected lines are exact.
    t.now = 3;
    t.log.record("from GUI", "uci");
    t.now = 250;
    t.log.record("to board", Text("OPEN\x17", 5));
    // The three lengths surround the limit: 1234 over it, one over it for the singular "byte", and
    // exactly at it, where nothing is cut and no remark is added.
    t.log.record("from GUI", Text(kLogLineLimit + 1234, 'y'));
    t.log.record("from GUI", Text(kLogLineLimit + 1, 'z'));
    t.log.record("from GUI", Text(kLogLineLimit, 'w'));
    // Stops the test if an entry is missing, since the checks below index into the list.
    ASSERT_EQ(t.record.entries.size(), 5u);
    EXPECT_EQ(t.record.entries[0], "       3 from GUI   uci\n");
    EXPECT_EQ(t.record.entries[1], "     250 to board   OPEN<ETB>\n");
    EXPECT_EQ(t.texts()[2], Text(kLogLineLimit, 'y') + " [1234 more bytes left out]");
    EXPECT_EQ(t.texts()[3], Text(kLogLineLimit, 'z') + " [1 more byte left out]");
    EXPECT_EQ(t.texts()[4], Text(kLogLineLimit, 'w'));
    EXPECT_TRUE(t.warnings.empty());
}

// ---------------------------------------------------------------------------------------------
// A log that cannot be written or opened

TEST(DialogueLog, AFailedWriteWarnsOnceAndEndsTheLog) {
    TestLog t;
    // The second append fails: "first" gets through, "second" brings the failure.
    t.record.failFrom = 2;
    t.log.note("first");
    t.log.note("second");
    EXPECT_FALSE(t.log.active());
    t.log.note("third");
    t.log.record("from board", "fourth");
    // The two entries made after the failure must not warn again.
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_NE(t.warnings[0].find("test.log"), std::string::npos) << t.warnings[0];
    EXPECT_NE(t.warnings[0].find("disk full"), std::string::npos) << t.warnings[0];
    // The failed append is counted too, hence 2 although only "first" was kept.
    EXPECT_EQ(t.record.appends, 2) << "nothing is tried after the failure";
    EXPECT_EQ(t.texts(), std::vector<Text>{"first"});
}

// Gives each test a directory of its own. Two random numbers in its name keep test runs going on
// at the same time out of each other's files.
class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        dir_ =
            std::filesystem::temp_directory_path() /
            ("zephrantile-log-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed cleanup does not fail the
        // test.
        std::filesystem::remove_all(dir_, ignored);
    }
    // Reads through a stream of its own and so sees only what has left the log's buffers. Binary
    // mode keeps the bytes as they are.
    Text fileText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path dir_;
};

TEST_F(LogFileTest, CannotBeOpenedWarnsOnceAndStaysInactive) {
    std::filesystem::create_directory(dir_ / "a-directory");
    // Three different reasons to fail: the path is a directory, its parent is missing, and the
    // name contains a NUL. The length 8 keeps the NUL and "name" in the text; treated as a C
    // string the name would end at "bad" and could open a file of that name.
    const Text names[] = {(dir_ / "a-directory").string(), (dir_ / "missing" / "x.log").string(),
                          Text("bad\0name", 8)};
    for (const Text& name : names) {
        std::vector<std::string> warnings;
        DialogueLog log([] { return int64_t{0}; },
                        [&warnings](const std::string& m) { warnings.push_back(m); });
        EXPECT_FALSE(log.open(name)) << name;
        EXPECT_FALSE(log.active()) << name;
        // An entry for a log that never opened is dropped, and the count below shows that it adds
        // no second warning.
        log.note("nowhere");
        ASSERT_EQ(warnings.size(), 1u) << name;
        EXPECT_EQ(warnings[0].find('\n'), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("cannot open"), std::string::npos) << warnings[0];
    }
    // A failed open must not create the missing parent directory.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// Each entry is in the file as soon as it is made, and a second session appends.
TEST_F(LogFileTest, EntriesReachTheFileAtOnceAndSessionsAppend) {
    const std::filesystem::path path = dir_ / "session.log";
    {
        // The callback for warnings fails the test, so any warning in either session is an error.
        DialogueLog log([] { return int64_t{1}; }, [](const std::string&) { FAIL(); });
        ASSERT_TRUE(log.open(path.string()));
        log.note("one");
        // Read while the log is still open: an entry held back until closing would be missing
        // here.
        EXPECT_EQ(fileText(path), "       1 note       one\n");
        log.record("from board", "\xe4");
        EXPECT_EQ(fileText(path), "       1 note       one\n       1 from board \\xE4\n");
    }
    DialogueLog again([] { return int64_t{2}; }, [](const std::string&) { FAIL(); });
    ASSERT_TRUE(again.open(path.string()));
    again.note("two");
    // The first session's two entries must still be there, so opening an existing log may not
    // truncate it.
    EXPECT_EQ(fileText(path),
              "       1 note       one\n       1 from board \\xE4\n       2 note       two\n");
}

}  // namespace
}  // namespace zeph
