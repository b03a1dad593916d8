// What the board logic needs from the line to the board: bytes in, lines out.
//
// `BoardPort` is the real serial port; tests and fuzz targets use in-memory links.
#pragma once

#include <cstdint>

#include "host/text.hpp"

namespace zeph {

class BoardLink {
  public:
    virtual ~BoardLink() = default;

    // Waits until a byte has come and returns it as a one-byte text. Returns the empty text
    // when no byte could be read; when the line is gone, isLost() is true from then on and
    // every further read returns the empty text at once.
    virtual Text readByte() = 0;
    // Returns up to `count` bytes; meant for a count that is already waiting (pendingCount).
    virtual Text readBytes(int64_t count) = 0;
    // Writes the text and CR LF. Failures are not reported.
    virtual void writeLine(const Text& text) = 0;
    // Received bytes that no read has taken yet; 0 when it cannot be asked.
    virtual int64_t pendingCount() = 0;
    // Waits up to `milliseconds` for a byte. True when a byte is waiting or the line is gone
    // (the next read tells which); false when the time passed with nothing received.
    virtual bool waitForInput(int32_t milliseconds) = 0;
    // True once the line has been found gone (device unplugged, other side closed).
    virtual bool isLost() const = 0;
};

}  // namespace zeph
