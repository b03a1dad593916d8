// SPDX-License-Identifier: GPL-3.0-or-later
// Script mode: the board does exactly what a script file says, for tests of faults.
//
// One command per line; blank lines and lines whose first non-blank character is "#" are
// skipped. Arguments lose their surrounding blanks, so a space at either end is written \s.
// BYTES and TEXT take the escapes of byte_escapes.hpp (\r \n \t \s \0 \E \\ \xHH).
//
//   greet [TEXT]        expect ENGLISH, expect OPEN, reply TEXT followed by ETB (default: the
//                       identification of --id, or the usual one), expect SENDINFO ON, reply
//                       with "OK" and ETB
//   expect TEXT         the next line from the adapter must be TEXT followed by CR LF
//   expect-eof          the adapter must close the line, with no further line before it
//   send BYTES          send the bytes as they are
//   sendline [TEXT]     send TEXT followed by CR LF
//   flood COUNT BYTES   send BYTES COUNT times (one log record)
//   pause MS            wait MS milliseconds (what comes meanwhile is received and kept)
//   wait-drain          wait until the adapter has read everything sent so far
//   wait-file PATH      wait until PATH exists (a test driver's signal)
//   timeout MS          time limit of the waits that follow (expect, expect-eof, wait-drain,
//                       wait-file); the default comes from --timeout
//   note TEXT           write TEXT into the log
//   silent              answer nothing until the adapter closes the line, however long
//   hangup              hang the line up (TIOCVHANGUP: needs root)
//   close               close the master side; what the adapter has not read yet is lost
//                       (put wait-drain before it to deliver everything first)
//
// A failed step stops the script: "FILE:LINE: what went wrong", exit status 1. After the last
// step the board stays on the line, silent, until the adapter closes it (or the board closed
// it itself), and then ends with status 0.
#pragma once

#include <string>
#include <vector>

#include "pty_line.hpp"
#include "sim_log.hpp"

namespace boardsim {

enum class ScriptOp {
    greet,
    expect,
    expectEof,
    send,
    flood,
    pause,
    waitDrain,
    waitFile,
    timeout,
    note,
    silent,
    hangup,
    close,
};

struct ScriptStep {
    ScriptOp op = ScriptOp::note;
    int fileLine = 0;
    std::string bytes;  // expect, send (sendline included), flood, greet; path, note text
    long number = 0;    // pause, timeout, flood count
};

struct Script {
    std::string name;
    std::vector<ScriptStep> steps;
};

bool parseScript(const std::string& text, const std::string& name, Script* script,
                 std::string* error);

bool loadScriptFile(const std::string& path, Script* script, std::string* error);

// Returns the exit status; on failure `error` says why. `openReply` answers OPEN in "greet".
int runScript(PtyLine& line, SimLog& log, const Script& script, int defaultTimeoutMs,
              const std::string& openReply, std::string* error);

}  // namespace boardsim
