// SPDX-License-Identifier: GPL-3.0-or-later
// How the POSIX console waits for input without losing a hangup that arrives meanwhile.
#pragma once

namespace zeph {

// Waits until `fd` can be read (or reports an error or end). Returns false when a hangup has
// come instead, before or during the wait.
bool waitForConsoleInput(int fd);

}  // namespace zeph
