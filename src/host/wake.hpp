// SPDX-License-Identifier: GPL-3.0-or-later
// What a wait watches besides its own source, and the requests to end the program.
//
// The program waits in one place at a time: for the GUI's next line, or for the board's bytes.
// Either wait also ends when another source has something: the GUI's input while the board is
// awaited, and a request to end the program (a signal, a console control event) always. Those
// sources are system objects: descriptors that become readable on POSIX systems, event handles
// that become signalled on Windows. Nothing waits by asking again and again: a wait sleeps in
// the system until one of its sources is ready.
#pragma once

#include <cstdint>
#include <vector>

#include "host/text.hpp"

namespace zeph {

// A descriptor (POSIX) or an event handle (Windows) that a wait can watch.
using WakeHandle = std::intptr_t;
using WakeHandles = std::vector<WakeHandle>;

enum class WakeWait {
    own,       // the wait's own source is ready (it wins when both are)
    other,     // one of the other sources is ready
    timedOut,  // the time passed first
};

// Waits up to `milliseconds` (negative: no limit) until `own` or one of `others` is ready. A
// descriptor at its end or in error counts as ready: the read that follows finds out.
WakeWait waitForEither(WakeHandle own, const WakeHandles& others, int32_t milliseconds);

// Waits until one of `handles` is ready (other) or the whole of `milliseconds` has passed
// (timedOut); neither signals nor a system's early wake-up shorten the time. Without handles it
// is a plain pause.
WakeWait waitForAny(const WakeHandles& handles, int32_t milliseconds);

// Whether one of `handles` is ready now, without waiting.
bool anyReady(const WakeHandles& handles);

// From now on SIGTERM, SIGINT and SIGHUP (on Windows the console's Ctrl-C, Ctrl-Break and close
// events) no longer end the process where it stands: the first is noted and makes
// endRequestHandle() ready, so that every wait ends and the program closes down in order. Only
// that is done when the request comes; the closing down is the program's own.
void catchEndRequests();

// The name of the request that came ("SIGTERM", "Ctrl-C"); empty while none has.
Text endRequestName();

// Ready once a request to end has come; -1 before catchEndRequests.
WakeHandle endRequestHandle();

}  // namespace zeph
