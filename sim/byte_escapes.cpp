// SPDX-License-Identifier: GPL-3.0-or-later
#include "byte_escapes.hpp"

#include <cstdio>

namespace boardsim {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Zero is a valid digit, so -1 stands for "no hex digit".
    return -1;
}

}  // namespace

// The result is built in a local string, so on failure *bytes keeps what it held; on success
// *error is left alone.
bool unescapeBytes(const std::string& text, std::string* bytes, std::string* error) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size()) {
            *error = "a lone \\ at the end (write \\\\ for a backslash)";
            return false;
        }
        // Steps onto the character after the backslash; the loop's own ++i then passes it.
        const char code = text[++i];
        switch (code) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 's':
                out += ' ';
                break;
            case '0':
                // Takes no further digits: "\012" gives NUL, then the characters 1 and 2.
                out += '\0';
                break;
            case 'E':
                out += '\x17';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                // Here i is on the x. A digit beyond the end of the text counts as -1, so a
                // cut-off "\x4" is refused. "\x41" gives 4 * 16 + 1 = 65, the letter A, and i += 2
                // then leaves i on the last digit.
                const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    *error = "\\x needs two hex digits";
                    return false;
                }
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                *error = std::string("unknown escape \\") + code +
                         " (known: \\r \\n \\t \\s \\0 \\E \\\\ \\xHH)";
                return false;
        }
    }
    *bytes = std::move(out);
    return true;
}

std::string escapeBytes(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        // char may be signed: without the cast a byte such as 0x80 could be negative and print as
        // FFFFFF80, which the five-byte buffer would cut to \xFF.
        const auto code = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (code >= 0x20 && code < 0x7F) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", code);
            out += hex;
        }
    }
    return out;
}

}  // namespace boardsim
