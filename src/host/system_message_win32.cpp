// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <string>

#include "host/system_message.hpp"

namespace zeph {

std::string systemMessage(unsigned long code) {
    char* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer argument, hence the cast of &buffer. Inserts such as %1 stay as written,
    // because no arguments are passed for them.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string message = length > 0 && buffer != nullptr ? std::string(buffer, length)
                                                          : "error " + std::to_string(code);
    // The text has been copied into message by now; after a failed lookup buffer is still null,
    // which LocalFree accepts.
    LocalFree(buffer);
    // Strips these characters in any mix, so "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

}  // namespace zeph
