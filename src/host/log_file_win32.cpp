// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <algorithm>

#include "host/log_file.hpp"
#include "host/system_message.hpp"

namespace zeph {

struct LogFile::Platform {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

LogFile::LogFile(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}

LogFile::~LogFile() {
    if (platform_->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(platform_->handle);
    }
}

std::unique_ptr<LogFile> LogFile::openFile(const Text& fileName, std::string& error) {
    // Append access alone makes every write go to the end of the file, as O_APPEND does. Others
    // may read the log while the program runs.
    HANDLE handle =
        CreateFileA(fileName.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = systemMessage(GetLastError());
        return nullptr;
    }
    auto platform = std::make_unique<Platform>();
    platform->handle = handle;
    return std::unique_ptr<LogFile>(new LogFile(std::move(platform)));
}

bool LogFile::writeSome(const char* data, size_t size, size_t& written, std::string& error) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(platform_->handle, data, chunk, &put, nullptr)) {
        error = systemMessage(GetLastError());
        return false;
    }
    if (put == 0) {
        error = "nothing written";
        return false;
    }
    written = put;
    return true;
}

}  // namespace zeph
