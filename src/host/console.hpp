// SPDX-License-Identifier: GPL-3.0-or-later
// The console channel: the GUI's command lines on standard input, the program's answers on
// standard output.
//
// Logic writes through `ConsoleOutput` and reads through `ConsoleInput`, so tests can put
// in-memory fakes in their place. `ConsoleChannel` is the process's real standard input and
// output; its platform part lives in console_posix.cpp / console_win32.cpp.
#pragma once

#include <deque>
#include <memory>

#include "host/line_assembler.hpp"
#include "host/text.hpp"
#include "host/wake.hpp"

namespace zeph {

// Line end written after every line to the GUI: the host's own text convention, LF alone on
// POSIX hosts and CR LF on Windows (console_posix.cpp / console_win32.cpp). Lines to the board end
// in CR LF everywhere; that is the serial port's business.
extern const char kConsoleLineEnd[];

// Where answers go. A line may be built from several writeConsoleText calls and one final
// writeConsoleLine; it reaches the reader as one line.
class ConsoleOutput {
  public:
    virtual ~ConsoleOutput() = default;
    // Writes the bytes unchanged; the empty text writes nothing.
    virtual void writeConsoleText(const Text& text) = 0;
    // Writes the bytes, then the console line end.
    virtual void writeConsoleLine(const Text& text) = 0;
};

// Where command lines come from. Lines end at LF; one CR directly before the LF belongs to the
// line end. Every other byte (lone CR, TAB, NUL, 0x80..0xFF) is part of the line. The process's
// console keeps at most kMaxConsoleLineBytes of a line.
class ConsoleInput {
  public:
    virtual ~ConsoleInput() = default;
    // Waits for the next line and returns it without its line end. Once the input has ended it
    // returns the empty text at once, every time.
    virtual Text readConsoleLine() = 0;
    // True once a read has met the end of the input (a last line without LF included).
    virtual bool atEndOfInput() const = 0;
    // Takes in whatever has come, without waiting: true when readConsoleLine would return at
    // once (a whole line is there, or the input has ended). An input that cannot look ahead
    // says false: its lines are only seen when they are read.
    virtual bool lineReady() { return false; }
    // What a wait elsewhere watches to notice new input (see wake.hpp); empty when the input
    // cannot be watched, and then its lines are only seen when they are read.
    virtual WakeHandles wakeHandles() const { return {}; }
};

// The most of one line from the GUI that the console keeps. No GUI needs as much: a "position"
// command of a 1,000-move game is some 10 kB, and this holds 3,270 plies. The bytes of a longer
// line beyond it are dropped as they come, and the GUI is told once per line (kCutLineNote). The
// bound keeps what one line costs within the program's memory goal (under 4 MB at its peak)
// even for a "position" command of legal moves up to it, each of which the game step keeps in
// several forms.
inline constexpr size_t kMaxConsoleLineBytes = 16384;
inline constexpr char kCutLineNote[] =
    "info string A line from the GUI was longer than 16384 bytes: only its first 16384 bytes "
    "were read";

// The process's standard input and output.
class ConsoleChannel final : public ConsoleOutput, public ConsoleInput {
  public:
    ConsoleChannel();
    ~ConsoleChannel() override;
    ConsoleChannel(const ConsoleChannel&) = delete;
    ConsoleChannel& operator=(const ConsoleChannel&) = delete;

    // Output is usable from construction; input only after openConsoleInput.
    void openConsoleInput();
    // Stops reading standard input (standard input itself stays open).
    void closeConsoleInput();

    void writeConsoleText(const Text& text) override;
    void writeConsoleLine(const Text& text) override;
    // A request to end the program (endRequestName) ends the input as the GUI's end would:
    // no further line is handed out. A line longer than kMaxConsoleLineBytes comes cut to that
    // length, and kCutLineNote is written when it is taken in.
    Text readConsoleLine() override;
    bool atEndOfInput() const override;
    bool lineReady() override;
    // Standard input (on Windows the event of the thread that reads it) and the end request.
    WakeHandles wakeHandles() const override;

  private:
    // Waits for the next bytes of standard input and puts up to `size` of them in `buffer`;
    // 0 at the end of the input (or when it can no longer be read), or when a request to end
    // came first. With `wait` false it returns at once, -1 when nothing has come. One per
    // platform.
    int64_t readInputChunk(char* buffer, size_t size, bool wait);
    // The input's own handle for wakeHandles. One per platform.
    WakeHandle inputHandle() const;
    // Starts whatever reads standard input ahead (Windows: a thread); nothing on POSIX systems.
    void startInputReader();
    // Writes some of the `size` bytes at `data` to standard output and says how many; 0 when
    // the host refuses them (the GUI closed its end). One per platform.
    size_t writeOutputChunk(const char* data, size_t size);

    struct Platform;
    std::unique_ptr<Platform> platform_;
    // The note on a cut line, once per line, when the assembler has handed one out.
    void noteCutLine();

    LineAssembler lines_{kMaxConsoleLineBytes};
    std::deque<Text> readyLines_;  // whole lines taken in by lineReady, not handed out yet
    bool inputOpen_ = false;
    bool inputAtEnd_ = false;  // a look-ahead met the end of standard input
    bool ended_ = false;
};

// Stops reading the console input (standard input itself stays open). Text files close
// themselves when they go out of scope.
void closeAllChannels(ConsoleChannel& console);

}  // namespace zeph
