// SPDX-License-Identifier: GPL-3.0-or-later
#include "script_mode.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "board/board_dialogue.hpp"
#include "board_greeting.hpp"
#include "byte_escapes.hpp"
#include "file_text.hpp"

namespace boardsim {

namespace {

namespace dialogue = zeph::dialogue;
using Clock = std::chrono::steady_clock;

// The pause between two looks for the file; the line is still being read during it.
constexpr int kFilePollMs = 20;

// Strips blanks at both ends and keeps those inside: "  send a b \r" becomes "send a b". Counting
// CR as a blank lets scripts with CR LF line ends parse like those with LF.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Accepts digits only, so signs and blanks are refused. At most nine digits means at most
// 999999999, which fits a 32-bit long and the later casts to int. *value may already be written
// when the result is false because the number is below `lowest`.
bool parseCount(const std::string& text, long lowest, long* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9) {
        return false;
    }
    *value = std::strtol(text.c_str(), nullptr, 10);
    return *value >= lowest;
}

// `argument` tells parseStep what must follow the word: optionalText may be empty, text may not,
// and countAndBytes is a count, a blank and then the bytes.
struct CommandInfo {
    const char* word;
    ScriptOp op;
    enum { none, optionalText, text, number, countAndBytes } argument;
};

// "send" and "sendline" share one op and differ only in parseStep, which adds the line end. A new
// op needs an entry here and a case in ScriptRunner::step.
constexpr CommandInfo kCommands[] = {
    {"greet", ScriptOp::greet, CommandInfo::optionalText},
    {"expect", ScriptOp::expect, CommandInfo::text},
    {"expect-eof", ScriptOp::expectEof, CommandInfo::none},
    {"send", ScriptOp::send, CommandInfo::text},
    {"sendline", ScriptOp::send, CommandInfo::optionalText},
    {"flood", ScriptOp::flood, CommandInfo::countAndBytes},
    {"pause", ScriptOp::pause, CommandInfo::number},
    {"wait-drain", ScriptOp::waitDrain, CommandInfo::none},
    {"wait-file", ScriptOp::waitFile, CommandInfo::text},
    {"timeout", ScriptOp::timeout, CommandInfo::number},
    {"note", ScriptOp::note, CommandInfo::optionalText},
    {"silent", ScriptOp::silent, CommandInfo::none},
    {"hangup", ScriptOp::hangup, CommandInfo::none},
    {"close", ScriptOp::close, CommandInfo::none},
};

// Turns one command into a step, so that mistakes in the script's form are reported before
// anything runs. On false *error says why, and the step may be partly filled.
bool parseStep(const std::string& word, const std::string& argument, ScriptStep* step,
               std::string* error) {
    const CommandInfo* info = nullptr;
    for (const CommandInfo& candidate : kCommands) {
        if (word == candidate.word) {
            info = &candidate;
        }
    }
    if (info == nullptr) {
        *error = "unknown command \"" + word + "\"";
        return false;
    }
    step->op = info->op;
    switch (info->argument) {
        case CommandInfo::none:
            if (!argument.empty()) {
                *error = word + " takes no argument";
                return false;
            }
            return true;
        case CommandInfo::number:
            if (!parseCount(argument, 0, &step->number)) {
                *error = word + " needs a number of milliseconds, got \"" + argument + "\"";
                return false;
            }
            return true;
        case CommandInfo::countAndBytes: {
            // "3 ab cd" splits into the count "3" and the bytes "ab cd". Without a blank the whole
            // argument is taken as the count, `rest` stays empty and the command is refused.
            const size_t space = argument.find_first_of(" \t");
            const std::string count = argument.substr(0, space);
            const std::string rest =
                space == std::string::npos ? "" : trimmed(argument.substr(space));
            if (!parseCount(count, 1, &step->number) || rest.empty()) {
                *error = "flood needs a count of 1 or more and the bytes: flood COUNT BYTES";
                return false;
            }
            if (!unescapeBytes(rest, &step->bytes, error)) {
                return false;
            }
            return true;
        }
        case CommandInfo::text:
            if (argument.empty()) {
                *error = word + " needs an argument";
                return false;
            }
            break;
        case CommandInfo::optionalText:
            break;
    }
    // File names and notes are kept as written, so a backslash in them is not read as the start of
    // an escape.
    if (step->op == ScriptOp::waitFile || step->op == ScriptOp::note) {
        step->bytes = argument;
        return true;
    }
    if (!unescapeBytes(argument, &step->bytes, error)) {
        return false;
    }
    // The word is tested because the op is the same as for "send". CR LF is added after
    // unescaping, so a bare "sendline" sends just those two bytes.
    if (word == "sendline") {
        step->bytes += "\r\n";
    }
    // Only a reply given in the script gets the ETB here. A bare "greet" leaves the bytes empty,
    // which ScriptRunner::step takes as the sign to send openReply_.
    if (step->op == ScriptOp::greet && !argument.empty()) {
        step->bytes += dialogue::ETB;
    }
    return true;
}

// Plays a script's steps in order against the line. A step returns false after storing its reason
// in failure_, and run adds the place in the script to it.
class ScriptRunner {
  public:
    // The line, the log, the script and the open reply are held by reference and must outlive the
    // runner. The timeout is a copy, because a timeout step changes it.
    ScriptRunner(PtyLine& line, SimLog& log, const Script& script, int timeoutMs,
                 const std::string& openReply)
        : line_(line), log_(log), script_(script), timeoutMs_(timeoutMs), openReply_(openReply) {}

    int run(std::string* error);

  private:
    bool step(const ScriptStep& step);
    bool expectLine(const std::string& wanted);
    bool expectEof();
    bool sendBytes(const std::string& bytes);
    bool waitFile(const std::string& path);
    bool silentUntilClosed();
    bool fail(const std::string& what);
    bool failOn(PtyLine::Status status, const std::string& waitingFor);

    PtyLine& line_;
    SimLog& log_;
    const Script& script_;
    int timeoutMs_;
    const std::string& openReply_;
    std::string failure_;
};

// Stops at the first failing step and returns 1, with an error such as "demo:7: expected ...".
// Reaching the end is not yet success: the adapter must still close the line, unless it is closed
// already, before 0 is returned.
int ScriptRunner::run(std::string* error) {
    for (const ScriptStep& current : script_.steps) {
        if (!step(current)) {
            *error = script_.name + ":" + std::to_string(current.fileLine) + ": " + failure_;
            return 1;
        }
    }
    log_.note("end of the script");
    if (!silentUntilClosed()) {
        *error = script_.name + ": after the end: " + failure_;
        return 1;
    }
    return 0;
}

// Keeps receiving and throws the lines away, so the adapter's output is still logged but gets no
// answer. The script's timeout does not apply here: only a close or the end of standard input ends
// the wait.
bool ScriptRunner::silentUntilClosed() {
    if (!line_.lineClosed()) {
        log_.note("silent until the adapter closes the line");
    }
    std::string ignored;
    for (;;) {
        // The queue has to be emptied first, because waitLine returns ok as long as a line is
        // waiting and would not get as far as reporting the close.
        while (line_.takeLine(&ignored)) {
        }
        const PtyLine::Status status = line_.waitLine(-1);
        if (status == PtyLine::Status::lineClosed) {
            return true;
        }
        if (status == PtyLine::Status::inputEnded) {
            return failOn(status, "the adapter to close the line");
        }
    }
}

// Carries out one step. True lets the script go on; false has left a reason in failure_.
bool ScriptRunner::step(const ScriptStep& current) {
    switch (current.op) {
        case ScriptOp::greet:
            // The && chain fixes the order of the exchange: two lines from the adapter, the open
            // reply, one more line, then the info reply. The first part that fails skips the rest,
            // so its reason is the one reported.
            return expectLine(dialogue::kEnglish) && expectLine(dialogue::kOpen) &&
                   sendBytes(current.bytes.empty() ? openReply_ : current.bytes) &&
                   expectLine(dialogue::kSendInfoOn) && sendBytes(sendInfoReply());
        case ScriptOp::expect:
            return expectLine(current.bytes);
        case ScriptOp::expectEof:
            return expectEof();
        case ScriptOp::send:
            return sendBytes(current.bytes);
        case ScriptOp::flood: {
            const PtyLine::Status status = line_.flood(current.bytes, current.number);
            return status == PtyLine::Status::ok || failOn(status, "sending the flood");
        }
        case ScriptOp::pause: {
            const PtyLine::Status status = line_.idle(static_cast<int>(current.number));
            // A line that closes during a pause is no failure, so a later expect-eof can still
            // check for it.
            return status != PtyLine::Status::inputEnded || failOn(status, "the pause");
        }
        case ScriptOp::waitDrain: {
            const PtyLine::Status status = line_.waitDrained(timeoutMs_);
            if (status == PtyLine::Status::timedOut) {
                return fail("the adapter did not read what was sent within " +
                            std::to_string(timeoutMs_) + " ms (" +
                            std::to_string(line_.unreadByAdapter()) + " bytes unread)");
            }
            return status == PtyLine::Status::ok || failOn(status, "the adapter to read");
        }
        case ScriptOp::waitFile:
            return waitFile(current.bytes);
        case ScriptOp::timeout:
            // Applies to the steps after this one, until another timeout step replaces it.
            timeoutMs_ = static_cast<int>(current.number);
            return true;
        case ScriptOp::note:
            log_.note(current.bytes);
            return true;
        case ScriptOp::silent:
            return silentUntilClosed();
        case ScriptOp::hangup: {
            std::string why;
            return line_.hangUp(&why) || fail("hangup failed: " + why);
        }
        case ScriptOp::close:
            // The line counts as closed from here on. Lines received earlier stay queued, so a
            // following expect can still match them.
            line_.closeMaster();
            return true;
    }
    return fail("unknown step");
}

// Takes the next line and compares it whole, so lines must come in the script's order and none is
// skipped. The line is used up even when it does not match.
bool ScriptRunner::expectLine(const std::string& wanted) {
    std::string shown = escapeBytes(wanted);
    shown.insert(shown.begin(), '"');
    shown += '"';
    const PtyLine::Status status = line_.waitLine(timeoutMs_);
    if (status == PtyLine::Status::timedOut) {
        return fail("expected " + shown + ", nothing came within " + std::to_string(timeoutMs_) +
                    " ms");
    }
    if (status != PtyLine::Status::ok) {
        return failOn(status, shown);
    }
    std::string got;
    // The result needs no check: after ok at least one line is queued.
    line_.takeLine(&got);
    // For a wanted "abc" only "abc\r\n" passes; "abc\n" without the CR fails.
    if (got != wanted + "\r\n") {
        return fail("expected " + shown + " and CR LF, got \"" + escapeBytes(got) + "\"");
    }
    return true;
}

// Lines are reported ahead of the close, so one that no expect has taken makes this step fail even
// if the adapter has closed the line since.
bool ScriptRunner::expectEof() {
    const PtyLine::Status status = line_.waitLine(timeoutMs_);
    if (status == PtyLine::Status::lineClosed) {
        return true;
    }
    if (status == PtyLine::Status::ok) {
        std::string got;
        line_.takeLine(&got);
        return fail("expected the adapter to close the line, got \"" + escapeBytes(got) + "\"");
    }
    if (status == PtyLine::Status::timedOut) {
        return fail("expected the adapter to close the line within " + std::to_string(timeoutMs_) +
                    " ms; it stayed on");
    }
    return failOn(status, "the end of the line");
}

bool ScriptRunner::sendBytes(const std::string& bytes) {
    const PtyLine::Status status = line_.send(bytes);
    return status == PtyLine::Status::ok || failOn(status, "sending");
}

// The file is looked for before the deadline is checked, so one that already exists passes even
// with a timeout of 0.
bool ScriptRunner::waitFile(const std::string& path) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    struct stat info {};
    while (::stat(path.c_str(), &info) != 0) {
        if (Clock::now() >= deadline) {
            return fail("the file " + path + " did not appear within " +
                        std::to_string(timeoutMs_) + " ms");
        }
        // Waiting through idle keeps the line read, and lines that arrive are queued for later
        // expects. Only the end of standard input stops the wait early; a closed line does not.
        if (line_.idle(kFilePollMs) == PtyLine::Status::inputEnded) {
            return failOn(PtyLine::Status::inputEnded, "the file " + path);
        }
    }
    return true;
}

// Returns false so that a caller can store the reason and give up in a single return statement.
bool ScriptRunner::fail(const std::string& what) {
    failure_ = what;
    return false;
}

// Anything but inputEnded is worded as a closed line, so callers deal with timedOut themselves
// first. A failed send, for example, reads "sending: the line is closed".
bool ScriptRunner::failOn(PtyLine::Status status, const std::string& waitingFor) {
    if (status == PtyLine::Status::inputEnded) {
        return fail("standard input ended while waiting for " + waitingFor);
    }
    return fail(waitingFor + ": the line is closed");
}

}  // namespace

// Builds the script in `parsed` and moves it out only after the last line, so a failed parse
// leaves *script untouched. The first bad line ends the parse.
bool parseScript(const std::string& text, const std::string& name, Script* script,
                 std::string* error) {
    Script parsed;
    parsed.name = name;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        // Blank lines and comments are counted too, so that the number in a message is the line's
        // place in the file.
        ++lineNumber;
        const std::string entry = trimmed(line);
        // A # starts a comment only as the first character after the blanks; further along it
        // belongs to the argument.
        if (entry.empty() || entry[0] == '#') {
            continue;
        }
        const size_t space = entry.find_first_of(" \t");
        const std::string word = entry.substr(0, space);
        // The blanks between word and argument are dropped, so a send whose bytes begin or end
        // with a blank has to write it as an escape.
        const std::string argument = space == std::string::npos ? "" : trimmed(entry.substr(space));
        ScriptStep step;
        step.fileLine = lineNumber;
        std::string why;
        if (!parseStep(word, argument, &step, &why)) {
            *error = name + ":" + std::to_string(lineNumber) + ": " + why;
            return false;
        }
        parsed.steps.push_back(std::move(step));
    }
    *script = std::move(parsed);
    return true;
}

// The path doubles as the script's name, so parse errors and failing steps point to the file. An
// empty file is a valid script without steps.
bool loadScriptFile(const std::string& path, Script* script, std::string* error) {
    const std::optional<std::string> text = readFileText(path);
    if (!text) {
        *error = path + ": cannot read the script file";
        return false;
    }
    return parseScript(*text, path, script, error);
}

// Returns 0 when the script ran through and the line was closed, otherwise 1 with the reason in
// *error. The default timeout holds until the script's first timeout step.
int runScript(PtyLine& line, SimLog& log, const Script& script, int defaultTimeoutMs,
              const std::string& openReply, std::string* error) {
    ScriptRunner runner(line, log, script, defaultTimeoutMs, openReply);
    return runner.run(error);
}

}  // namespace boardsim
