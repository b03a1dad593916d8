// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a text file by lines (the settings file), with the console's line rules.
#pragma once

#include <cstdio>

#include "host/line_assembler.hpp"
#include "host/text.hpp"

namespace zeph {

// True when the named file can be opened for reading at this moment. It is opened and closed
// again at once; a missing file, an unreadable one or a directory give false.
bool fileExists(const Text& fileName);

// A file open for reading. The size is measured when the file is opened; the file is read
// as bytes, without any text-mode translation.
class TextFile {
  public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Opens the file from its first byte; false (and the file stays closed) when it cannot be
    // opened for reading.
    bool openTextFile(const Text& fileName);
    // True when every byte has been read, when a read met the end, or when not open.
    bool atEndOfFile() const;
    // The next line without its line end; the empty text at the end of the file.
    Text readFileLine();
    // Releases the file; closing a file that is not open does nothing.
    void closeTextFile();
    bool isOpen() const { return file_ != nullptr; }

  private:
    bool fill();

    std::FILE* file_ = nullptr;
    long long size_ = 0;
    long long consumed_ = 0;
    bool ended_ = false;
    LineAssembler lines_;
};

}  // namespace zeph
