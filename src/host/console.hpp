// The console channel: the GUI's command lines on standard input, the program's answers on
// standard output.
//
// Logic writes through `ConsoleOutput` and reads through `ConsoleInput`, so tests can put
// in-memory fakes in their place. `ConsoleChannel` is the process's real standard input and
// output; its platform part lives in console_posix.cpp / console_win32.cpp.
#pragma once

#include <memory>

#include "host/text.hpp"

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
// line end. Every other byte (lone CR, TAB, NUL, 0x80..0xFF) is part of the line; lines have no
// length limit.
class ConsoleInput {
  public:
    virtual ~ConsoleInput() = default;
    // Waits for the next line and returns it without its line end. Once the input has ended it
    // returns the empty text at once, every time.
    virtual Text readConsoleLine() = 0;
    // True once a read has met the end of the input (a last line without LF included).
    virtual bool atEndOfInput() const = 0;
};

// Splits a byte stream into lines by the console line rules. Used by the real console and the
// settings-file reader, which share those rules, and usable on any chunked source.
class LineAssembler {
  public:
    // Feeds `size` bytes; complete lines are handed out by takeLine().
    void feed(const char* data, size_t size);
    // Takes the next complete line (without its line end) when there is one.
    bool takeLine(Text& line);
    // At the end of the stream: the bytes left without LF form the last line (one trailing CR
    // removed). Returns false when nothing was left.
    bool takeLastLine(Text& line);
    // True while bytes are held that have not been handed out as a line.
    bool hasPending() const { return start_ < pending_.size(); }

  private:
    Text pending_;
    size_t start_ = 0;    // first byte of pending_ not yet handed out
    size_t scanned_ = 0;  // bytes from start_ known to hold no LF
};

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
    Text readConsoleLine() override;
    bool atEndOfInput() const override;

  private:
    // Waits for the next bytes of standard input and puts up to `size` of them in `buffer`;
    // 0 at the end of the input (or when it can no longer be read). One per platform.
    size_t readInputChunk(char* buffer, size_t size);
    // Writes some of the `size` bytes at `data` to standard output and says how many; 0 when
    // the host refuses them (the GUI closed its end). One per platform.
    size_t writeOutputChunk(const char* data, size_t size);

    struct Platform;
    std::unique_ptr<Platform> platform_;
    LineAssembler lines_;
    bool inputOpen_ = false;
    bool ended_ = false;
};

// Stops reading the console input (standard input itself stays open). Text files close
// themselves when they go out of scope.
void closeAllChannels(ConsoleChannel& console);

}  // namespace zeph
