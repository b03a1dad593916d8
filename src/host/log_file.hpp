// SPDX-License-Identifier: GPL-3.0-or-later
// The file a session log is appended to.
//
// Every entry goes to the system with its own write call and nothing is held back in this
// program, so an entry is in the file before the program goes on, and a program that is killed
// leaves every entry it made. The checks and the write loop are shared (log_file.cpp); the
// system calls have one implementation per operating system (log_file_posix.cpp,
// log_file_win32.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/text.hpp"

namespace zeph {

// Where log entries go; tests put an in-memory sink in place of the file.
class LogSink {
  public:
    virtual ~LogSink() = default;
    // Appends all the bytes. False, with a one-line reason in `error`, when they could not all
    // be written.
    virtual bool append(const Text& bytes, std::string& error) = 0;
};

class LogFile final : public LogSink {
  public:
    ~LogFile() override;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens the named file for appending, creating it when it does not exist; a name without a
    // directory is in the working directory. Null, with a one-line reason in `error`, when it
    // cannot be opened for writing (a directory, no permission, a missing directory).
    static std::unique_ptr<LogFile> openForAppend(const Text& fileName, std::string& error);

    bool append(const Text& bytes, std::string& error) override;

  private:
    struct Platform;
    explicit LogFile(std::unique_ptr<Platform> platform);

    // The system's open for appending, of a name without NUL bytes; as openForAppend.
    static std::unique_ptr<LogFile> openFile(const Text& fileName, std::string& error);
    // One write of the first bytes of `data`: true with the count written (0 when a signal came
    // first), false with the reason in `error` when the system wrote nothing and will not.
    bool writeSome(const char* data, size_t size, size_t& written, std::string& error);

    std::unique_ptr<Platform> platform_;
};

}  // namespace zeph
