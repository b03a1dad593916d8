// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/log_file.hpp"

namespace zeph {

struct LogFile::Platform {
    int fd = -1;
};

LogFile::LogFile(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}

LogFile::~LogFile() {
    if (platform_->fd >= 0) {
        ::close(platform_->fd);
    }
}

std::unique_ptr<LogFile> LogFile::openFile(const Text& fileName, std::string& error) {
    // O_NONBLOCK only for the open itself: a FIFO nobody reads then fails at once instead of
    // holding the program up before it has even greeted the board. O_NOCTTY: a terminal named
    // as the log must not become this program's controlling terminal.
    const int fd = ::open(fileName.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto platform = std::make_unique<Platform>();
    platform->fd = fd;
    return std::unique_ptr<LogFile>(new LogFile(std::move(platform)));
}

bool LogFile::writeSome(const char* data, size_t size, size_t& written, std::string& error) {
    const ssize_t put = ::write(platform_->fd, data, size);
    if (put > 0) {
        written = static_cast<size_t>(put);
        return true;
    }
    if (put < 0 && errno == EINTR) {
        written = 0;
        return true;
    }
    error = put < 0 ? std::strerror(errno) : "nothing written";
    return false;
}

}  // namespace zeph
