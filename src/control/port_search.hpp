// SPDX-License-Identifier: GPL-3.0-or-later
// Port "auto": the board looked for on the ports of this machine.
//
// The candidates are greeted one after the other, each with the greeting's own time-outs, and
// the first board that answers is taken; its identification line names the port it was found
// on, so that the player can write it down. Opening a candidate and what it takes to mark a
// board as addressed are the caller's (PortSearchHost): the program opens real ports, the
// tests scripted boards.
#pragma once

#include <memory>
#include <vector>

#include "board/greeting.hpp"
#include "control/board_session.hpp"
#include "host/console.hpp"
#include "host/text.hpp"
#include "port/serial/serial_devices.hpp"
#include "port/serial_port.hpp"

namespace zeph {

// The port name that asks for the search, in any case.
inline constexpr char kPortSearchName[] = "auto";

// Whether a port name (argument 1, "com=") asks for the search.
bool asksForPortSearch(const Text& portName);

// The ports to try, in order, each once. With a port table (comN= lines): its devices by port
// number. Without one: the serial devices of the listing (USB adapters first), by their stable
// names. Never a device that carries the system console, a network address or an empty name.
// A port another program holds is left in: its open fails, and it is skipped then.
std::vector<Text> portSearchCandidates(const PortTable& table,
                                       const std::vector<SerialDevice>& devices);

// What the search needs from its caller.
class PortSearchHost {
  public:
    virtual ~PortSearchHost() = default;
    // Opens `device` for a greeting; null, with a one-line reason in `error`, when it cannot
    // be opened (held by another program, gone, refused).
    virtual std::unique_ptr<BoardSession> openCandidate(const Text& device, Text& error) = 0;
    // The board on `session`, the last one opened, has been addressed: it answered the greeting
    // or the GUI cut the greeting short; closing the session then sends CLOSE.
    virtual void addressed(BoardSession& session) = 0;
    // A step of the search, for the session log.
    virtual void note(const Text& text) { (void)text; }
};

struct PortSearchTimes {
    int32_t answerTimeoutMs = kBoardAnswerTimeoutMs;
    int32_t deadlineMs = kGreetingDeadlineMs;
    PauseFunction pause = nullptr;  // the greeting's pause; null: the real one
};

// Greets each candidate in turn. The first board that answers gives greeted: its
// identification goes to `output` as "info string IDENTIFICATION (found on DEVICE)". A greeting
// the listener ends gives interrupted, on that port. A silent or babbling device, one whose
// line goes away and one that cannot be opened are passed over; when no board answers, the
// result is noAnswer with a session on no port (its line never sends anything, and its waits
// still hear the listener) and a no-answer line that lists what was tried and why each failed,
// at `baudText` baud. Nothing but the identification is written to `output`.
SessionOpening searchForBoard(const std::vector<Text>& candidates, PortSearchHost& host,
                              ConsoleOutput& output, WaitListener* listener, const Text& baudText,
                              const PortSearchTimes& times = {});

}  // namespace zeph
