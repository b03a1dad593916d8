// SPDX-License-Identifier: GPL-3.0-or-later
// The settings-file reader on temporary files: lines by the console's rules, files that are
// missing, closed or unreadable, and no descriptor left open.
#include "host/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "descriptor_fixture.hpp"
#include "host/text.hpp"

namespace zeph {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using namespace zeph::test;

// Gives each test its own temporary directory, so files of the same name do not meet between
// tests. Tests write exact bytes with writeFile and pass the returned path to the code under test;
// a path from pathOf alone names a file that has not been created.
class TextFileTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zeph-textfile-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable array, and the
        // directory's name is known only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error_code form reports a failed removal here instead of throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    Text pathOf(const Text& name) const { return dir_ + "/" + name; }

    Text writeFile(const Text& name, const Text& bytes) const {
        const Text path = pathOf(name);
        // Binary mode keeps CR and LF as given; the stream is flushed and closed on return, before
        // a caller opens the path.
        std::ofstream file(path, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Reads the way the settings reader does: lines for as long as the end is not reached.
    static std::vector<Text> readAllLines(TextFile& file) {
        std::vector<Text> lines;
        // The cap turns a reader that never reports its end into a failed comparison instead of an
        // endless loop.
        for (int guard = 0; !file.atEndOfFile() && guard < 10000; ++guard) {
            lines.push_back(file.readFileLine());
        }
        return lines;
    }

    Text dir_;
};

// A CR is dropped right before an LF or at the end of the file and kept elsewhere. A final LF
// starts no further line: "one\ntwo\nthree\n" has three lines, "\n" has one empty line and an
// empty file has none.
TEST_F(TextFileTest, LinesByTheConsoleRules) {
    struct Case {
        const char* name;
        Text content;
        std::vector<Text> lines;
    };
    const std::vector<Case> cases = {
        {"three lines, no final LF", "one\ntwo\nthree", {"one", "two", "three"}},
        {"three lines, final LF", "one\ntwo\nthree\n", {"one", "two", "three"}},
        {"CR LF", "one\r\ntwo\r\nthree\r\n", {"one", "two", "three"}},
        {"CR LF and LF mixed", "one\r\ntwo\nthree", {"one", "two", "three"}},
        {"empty file", "", {}},
        {"single LF", "\n", {""}},
        {"blank line inside", "com=COM2:\n\nbaud=9600\n", {"com=COM2:", "", "baud=9600"}},
        {"lone CR kept", "a\rb\r\n", {"a\rb"}},
        {"last line ending in CR", "a\nb\r", {"a", "b"}},
        {"bytes kept, 0x1A included", "k\0=\xff\x1a\nx"s, {"k\0=\xff\x1a"s, "x"}},
    };
    for (const Case& c : cases) {
        const Text path = writeFile("settings.ini", c.content);
        TextFile file;
        ASSERT_TRUE(file.openTextFile(path)) << c.name;
        EXPECT_EQ(readAllLines(file), c.lines) << c.name;
        EXPECT_TRUE(file.atEndOfFile()) << c.name;
        // Past the end a read gives the same empty text as a blank line, so a caller has to ask
        // atEndOfFile first.
        EXPECT_EQ(file.readFileLine(), "") << c.name;
        file.closeTextFile();
        EXPECT_TRUE(file.atEndOfFile()) << c.name;
    }
}

TEST_F(TextFileTest, LongLinesAcrossManyReads) {
    std::vector<Text> lines;
    Text content;
    for (int i = 0; i < 40; ++i) {
        // The length asked for grows by one each time, from 5000 to 5039, so line ends fall at
        // shifting offsets against a read block of fixed size.
        lines.push_back(patternLine(5000 + static_cast<size_t>(i)));
        content += lines.back() + (i % 2 == 0 ? "\n" : "\r\n");
    }
    TextFile file;
    ASSERT_TRUE(file.openTextFile(writeFile("long.ini", content)));
    const std::vector<Text> got = readAllLines(file);
    ASSERT_EQ(got.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Compared inside EXPECT_TRUE so that a mismatch names the line number instead of printing
        // thousands of bytes.
        EXPECT_TRUE(got[i] == lines[i]) << "line " << i + 1 << " differs";
    }
}

TEST_F(TextFileTest, MissingFileFailsQuietly) {
    TextFile file;
    EXPECT_FALSE(file.openTextFile(pathOf("missing.ini")));
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(file.atEndOfFile());
    EXPECT_EQ(file.readFileLine(), "");
    file.closeTextFile();
    file.closeTextFile();
    EXPECT_TRUE(readAllLines(file).empty());
}

TEST_F(TextFileTest, ClosedFileIsAtItsEnd) {
    TextFile file;
    ASSERT_TRUE(file.openTextFile(writeFile("a.ini", "one\ntwo\n")));
    EXPECT_FALSE(file.atEndOfFile());
    EXPECT_EQ(file.readFileLine(), "one");
    file.closeTextFile();
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(file.atEndOfFile());
    EXPECT_EQ(file.readFileLine(), "");

    // Opened again, the same reader starts from the first byte of the new file.
    ASSERT_TRUE(file.openTextFile(writeFile("b.ini", "name=x\nmodul=y")));
    // The unread "two" of the first file must not turn up here.
    EXPECT_EQ(readAllLines(file), (std::vector<Text>{"name=x", "modul=y"}));
}

TEST_F(TextFileTest, DirectoryYieldsNoLines) {
    TextFile file;
    // The result is left unchecked: opening a directory for reading can succeed on POSIX systems
    // though reading it then fails. Either way at most one empty line may come out.
    file.openTextFile(dir_);
    const std::vector<Text> lines = readAllLines(file);
    EXPECT_LT(lines.size(), 2u);
    for (const Text& line : lines) {
        EXPECT_EQ(line, "");
    }
}

TEST_F(TextFileTest, FileExistsOnlyForReadableFiles) {
    EXPECT_TRUE(fileExists(writeFile("present.ini", "com=COM2:\n")));
    EXPECT_TRUE(fileExists(writeFile("empty.ini", "")));
    EXPECT_FALSE(fileExists(pathOf("missing.ini")));
    EXPECT_FALSE(fileExists(dir_));
    EXPECT_FALSE(fileExists(""));
}

TEST_F(TextFileTest, FileExistsIsFalseForAFileThatMayNotBeRead) {
    // Permission bits do not stop the superuser, so mode 0 would prove nothing.
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser may read any file";
    }
    const Text path = writeFile("locked.ini", "com=COM2:\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_FALSE(fileExists(path));
    TextFile file;
    EXPECT_FALSE(file.openTextFile(path));
    EXPECT_TRUE(file.atEndOfFile());
}

TEST_F(TextFileTest, NameWithoutDirectoryIsInTheWorkingDirectory) {
    writeFile("zephrantile.ini", "baud=9600\n");
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // Results are collected first and checked after the old working directory is back, since
    // TearDown removes the directory the test has moved into.
    const bool exists = fileExists("zephrantile.ini");
    TextFile file;
    const bool opened = file.openTextFile("zephrantile.ini");
    const std::vector<Text> lines = readAllLines(file);
    file.closeTextFile();
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);

    EXPECT_TRUE(exists);
    EXPECT_TRUE(opened);
    EXPECT_EQ(lines, std::vector<Text>{"baud=9600"});
}

TEST_F(TextFileTest, NoDescriptorIsHeldOpen) {
    const int before = openDescriptorCount();
    if (before < 0) {
        GTEST_SKIP() << "no /proc/self/fd";
    }
    const Text path = writeFile("present.ini", "com=COM2:\n");
    // Even one descriptor lost per round would raise the count by 20.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(fileExists(path));
        ASSERT_FALSE(fileExists(pathOf("missing.ini")));
    }
    EXPECT_EQ(openDescriptorCount(), before) << "after fileExists";

    {
        TextFile file;
        ASSERT_TRUE(file.openTextFile(path));
        EXPECT_EQ(openDescriptorCount(), before + 1);
        file.closeTextFile();
        EXPECT_EQ(openDescriptorCount(), before) << "after closeTextFile";
    }
    {
        TextFile file;
        ASSERT_TRUE(file.openTextFile(path));
        // Not closed here, so the destructor has to release the descriptor.
        EXPECT_EQ(file.readFileLine(), "com=COM2:");
    }
    EXPECT_EQ(openDescriptorCount(), before) << "after a reader went out of scope open";
    {
        TextFile file;
        EXPECT_FALSE(file.openTextFile(pathOf("missing.ini")));
    }
    EXPECT_EQ(openDescriptorCount(), before) << "after a failed open";
}

}  // namespace
}  // namespace zeph
