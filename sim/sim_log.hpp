// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's log: one record per line received from the adapter, per chunk of bytes sent
// to it, and per event worth knowing, each stamped with the seconds since the start:
//
//     0.004 # board on /dev/pts/5
//     0.131 < ENGLISH
//     0.382 < OPEN
//     0.382 > \r\nboardsim simulated board 1.1\r\n>\x17
//
// "<" lines came from the adapter (the CR LF that ends a line is left out; any other byte is
// shown escaped, so a line ended by a bare LF reads "...\n"), ">" records were sent to it, "#"
// records are notes. Every record is flushed at once, so a test can read the log while the
// simulator runs.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace boardsim {

class SimLog {
  public:
    SimLog();
    ~SimLog();
    SimLog(const SimLog&) = delete;
    SimLog& operator=(const SimLog&) = delete;

    // Writes to `path` (created or truncated) instead of standard output.
    bool openFile(const std::string& path, std::string* error);

    void received(const std::string& lineBytes);
    void sent(const std::string& bytes);
    void note(const std::string& text);

  private:
    void record(char direction, const std::string& text);

    std::FILE* out_;
    bool ownsFile_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace boardsim
