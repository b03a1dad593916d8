// SPDX-License-Identifier: GPL-3.0-or-later
// The log file's rules on every system: which names are file names, and that all the bytes of
// an entry are written.
#include "host/log_file.hpp"

namespace zeph {

std::unique_ptr<LogFile> LogFile::openForAppend(const Text& fileName, std::string& error) {
    if (fileName.find('\0') != Text::npos) {
        error = "not a file name";
        return nullptr;
    }
    return openFile(fileName, error);
}

bool LogFile::append(const Text& bytes, std::string& error) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        size_t written = 0;
        if (!writeSome(data, left, written, error)) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace zeph
