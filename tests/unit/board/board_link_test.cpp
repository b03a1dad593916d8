// SPDX-License-Identifier: GPL-3.0-or-later
// The board's line over an open port: each line goes out with its CR LF in one write, and
// everything else reaches the port unchanged.
#include "board/board_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zeph {
namespace {

// A port that records every call and answers from a queue.
class RecordingPort final : public Port {
  public:
    // The clamp keeps a negative count from turning into a huge size_t. A count beyond the queue
    // yields just what is queued, without waiting: 10 asked of "abc" gives "abc" and leaves the
    // queue empty.
    Text readBytes(int64_t count) override {
        calls.push_back("readBytes " + std::to_string(count));
        const Text taken = queue.substr(0, static_cast<size_t>(std::max<int64_t>(count, 0)));
        queue.erase(0, taken.size());
        return taken;
    }
    // Kept apart from `calls`, one element per call, so a line sent in two pieces would show up as
    // two entries.
    void writeBytes(const Text& bytes) override { writes.push_back(bytes); }
    int64_t pendingCount() override { return static_cast<int64_t>(queue.size()); }
    // Answers at once from the queue's state; the time-out is only recorded.
    bool waitForInput(int32_t milliseconds) override {
        calls.push_back("waitForInput " + std::to_string(milliseconds));
        return !queue.empty();
    }
    bool isLost() const override { return lost; }
    void close() override { calls.push_back("close"); }
    std::optional<LineSettings> readLineSettings() const override { return std::nullopt; }
    const Text& devicePath() const override { return path_; }

    Text queue;
    bool lost = false;
    std::vector<Text> calls;
    std::vector<Text> writes;

  private:
    Text path_ = "test";
};

TEST(PortLink, EachLineIsOneWriteEndedByCrLf) {
    RecordingPort port;
    PortLink link(port);
    // The explicit length 6 carries the text past its NUL, where a plain literal would stop after
    // four bytes. The empty text must still go out as a bare CR LF.
    const Text cases[] = {"OPEN", "", "SENDINFO ON", Text("a\nb\r\0c", 6), "\xFF\x17"};
    std::vector<Text> expected;
    for (const Text& text : cases) {
        link.writeLine(text);
        expected.push_back(text + "\r\n");
    }
    EXPECT_EQ(port.writes, expected);
}

TEST(PortLink, ReadsWaitsAndStatePassThrough) {
    RecordingPort port;
    PortLink link(port);
    port.queue = "abcdef";
    EXPECT_EQ(link.pendingCount(), 6);
    EXPECT_TRUE(link.waitForInput(250));
    EXPECT_EQ(link.readByte(), "a");
    EXPECT_EQ(link.readBytes(3), "bcd");
    EXPECT_EQ(link.pendingCount(), 2);
    // The single-byte read reaches the port as a read of count 1. `pendingCount` leaves no record,
    // so its two calls are absent here.
    EXPECT_EQ(port.calls, (std::vector<Text>{"waitForInput 250", "readBytes 1", "readBytes 3"}));
    EXPECT_FALSE(link.isLost());
    // Changed after the link was built, so an answer remembered from the earlier check would fail
    // the next one.
    port.lost = true;
    EXPECT_TRUE(link.isLost());
    EXPECT_TRUE(port.writes.empty()) << "reading writes nothing";
}

}  // namespace
}  // namespace zeph
