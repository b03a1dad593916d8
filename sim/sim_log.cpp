// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_log.hpp"

#include <cerrno>
#include <cstring>

#include "byte_escapes.hpp"

namespace boardsim {

namespace {

// Long sends (floods) are cut in the log so that it stays readable.
constexpr size_t kMaxLoggedBytes = 400;

}  // namespace

SimLog::SimLog() : out_(stdout), start_(std::chrono::steady_clock::now()) {}

SimLog::~SimLog() {
    // Standard output is only borrowed; a file from openFile is owned and must be closed here.
    if (ownsFile_) {
        std::fclose(out_);
    }
}

bool SimLog::openFile(const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = "cannot write the log " + path + ": " + std::strerror(errno);
        return false;
    }
    // Switched only after the open succeeded, so a failure leaves records going to standard
    // output.
    out_ = file;
    ownsFile_ = true;
    return true;
}

void SimLog::received(const std::string& lineBytes) {
    std::string text = lineBytes;
    // The size test comes first because size() - 2 would wrap around on a shorter text and make
    // compare throw.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
        text.resize(text.size() - 2);
    }
    record('<', escapeBytes(text));
}

void SimLog::sent(const std::string& bytes) {
    // The limit counts raw bytes, before escaping lengthens them: a send of 1000 bytes shows its
    // first 400, then "... (1000 bytes)".
    if (bytes.size() <= kMaxLoggedBytes) {
        record('>', escapeBytes(bytes));
        return;
    }
    record('>', escapeBytes(bytes.substr(0, kMaxLoggedBytes)) + "... (" +
                    std::to_string(bytes.size()) + " bytes)");
}

void SimLog::note(const std::string& text) {
    // Unlike received and sent bytes, the text is not escaped, so a line break in it would split
    // the record.
    record('#', text);
}

void SimLog::record(char direction, const std::string& text) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(out_, "%8.3f %c %s\n", seconds, direction, text.c_str());
    std::fflush(out_);
}

}  // namespace boardsim
