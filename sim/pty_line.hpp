// SPDX-License-Identifier: GPL-3.0-or-later
// The board's end of the serial line: the master side of a pseudo-terminal whose slave the
// adapter opens as its serial port.
//
// The simulator holds no slave descriptor of its own, so that the master's hang-up means "the
// adapter closed its end". Before the adapter has opened the slave the master reports a
// hang-up too (and fails reads with EIO); the simulator then checks again every few
// milliseconds instead of waiting on the master, and takes the first moment without a hang-up
// as the adapter's open. The slave is set raw once at the start (the setting outlives the
// descriptor), so nothing is ever echoed back; bytes sent before the open wait for the adapter.
//
// Everything received is split into lines at LF and logged as it arrives, whatever the
// simulator is doing at the time (sending, pausing, waiting for the adapter to read).
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "sim_log.hpp"

namespace boardsim {

class PtyLine {
  public:
    enum class Status {
        ok,
        timedOut,
        lineClosed,  // the adapter closed its end, or the simulator closed the master
        inputEnded,  // standard input ended while it was watched
    };

    static std::unique_ptr<PtyLine> open(SimLog& log, std::string* error);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // From now on the end of standard input ends every wait with inputEnded, so that a test
    // driver that dies takes its board with it.
    void watchStandardInput() { watchStdin_ = true; }

    // Takes the oldest complete line received (its bytes up to and including the LF).
    bool takeLine(std::string* line);
    // Waits up to `milliseconds` (negative: without limit) until a complete line is waiting.
    Status waitLine(int milliseconds);
    // Receives for `milliseconds` (just waits once the line is closed); returns early only when
    // input ends.
    Status idle(int milliseconds);
    // Writes every byte, receiving meanwhile; waits as long as the adapter does not read.
    Status send(const std::string& bytes);
    // Writes `count` copies of `bytes`; the log gets one record for the whole flood.
    Status flood(const std::string& bytes, long count);

    // Bytes sent to the adapter that it has not read yet; -1 when that cannot be asked (also
    // before the adapter has opened the line: the count misses what waits for the open).
    long unreadByAdapter();
    // Waits up to `milliseconds` (negative: without limit) until the adapter has opened the
    // line and read everything sent to it.
    Status waitDrained(int milliseconds);

    // Hangs the slave up (TIOCVHANGUP), as the kernel does when a USB serial adapter is pulled.
    bool hangUp(std::string* error);
    // Closes the master: the adapter's reads fail from now on.
    void closeMaster();
    // After the adapter closed its end: waits for its next open as for the first one, so that
    // the line can serve another session. Nothing when the master itself was closed.
    void awaitReopen();

    bool lineClosed() const { return lineClosed_; }
    bool adapterSeen() const { return adapterSeen_; }

  private:
    PtyLine(SimLog& log, int master, std::string slavePath);

    // Waits at most `milliseconds` for something to do, then reads what there is.
    Status pump(int milliseconds, bool wantWrite = false);
    void readMaster();
    void markClosed(const std::string& why);
    Status writeAll(const std::string& bytes);

    SimLog& log_;
    int master_;
    std::string slavePath_;
    std::string partial_;
    std::deque<std::string> lines_;
    bool adapterSeen_ = false;
    bool lineClosed_ = false;
    bool watchStdin_ = false;
    bool inputEnded_ = false;
};

}  // namespace boardsim
