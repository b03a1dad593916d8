// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/process.hpp"

namespace zeph {

CommandArguments::CommandArguments(int argc, const char* const* argv) {
    // Starts at 1 to leave out the program's own path, so argv[1] lands at index 0.
    for (int i = 1; i < argc; ++i) {
        arguments_.emplace_back(argv[i]);
    }
}

Text CommandArguments::commandArgument(int32_t n) const {
    // Zero must be refused here, since n - 1 would wrap to a huge index.
    if (n < 1 || static_cast<size_t>(n) > arguments_.size()) {
        return Text();
    }
    return arguments_[static_cast<size_t>(n) - 1];
}

}  // namespace zeph
