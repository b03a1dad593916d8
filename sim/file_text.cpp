// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_text.hpp"

#include <fstream>
#include <sstream>

namespace boardsim {

// Reads in binary mode, so CR bytes stay as they are; a file that cannot be opened gives nullopt.
std::optional<std::string> readFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace boardsim
