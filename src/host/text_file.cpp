// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/text_file.hpp"

namespace zeph {

namespace {

// Opens for reading as bytes; a name that cannot be read as a file (a directory, say) fails
// on its first read, so it is rejected here too.
std::FILE* openForReading(const Text& fileName) {
    // c_str() hands fopen a name that ends at the first NUL, so a different, shorter name would be
    // opened.
    if (fileName.find('\0') != Text::npos) {
        return nullptr;
    }
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) {
        return nullptr;
    }
    int first = std::fgetc(file);
    if (std::ferror(file) != 0) {
        std::fclose(file);
        return nullptr;
    }
    // An empty file gives EOF without an error and is accepted. Otherwise the probed byte is put
    // back, so the caller still reads from the first byte.
    if (first != EOF) {
        std::ungetc(first, file);
    }
    return file;
}

}  // namespace

bool fileExists(const Text& fileName) {
    std::FILE* file = openForReading(fileName);
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

TextFile::~TextFile() {
    closeTextFile();
}

bool TextFile::openTextFile(const Text& fileName) {
    // Closing first means that a failed open leaves this object closed rather than on the previous
    // file.
    closeTextFile();
    std::FILE* file = openForReading(fileName);
    if (file == nullptr) {
        return false;
    }
    long long size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    // ftell reports failure as -1. The position must also return to the start, because measuring
    // left it at the end.
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return false;
    }
    file_ = file;
    size_ = size;
    consumed_ = 0;
    ended_ = false;
    lines_ = LineAssembler();
    return true;
}

bool TextFile::atEndOfFile() const {
    if (file_ == nullptr) {
        return true;
    }
    // Blocks are read ahead of the lines, so the file may be used up while lines_ still holds text
    // to hand out.
    return (ended_ || consumed_ >= size_) && !lines_.hasPending();
}

bool TextFile::fill() {
    if (ended_ || consumed_ >= size_) {
        return false;
    }
    char buffer[4096];
    size_t got = std::fread(buffer, 1, sizeof buffer, file_);
    // Covers both the end and a read error; ended_ makes it final, so a file that shrank after
    // opening still reaches its end.
    if (got == 0) {
        ended_ = true;
        return false;
    }
    consumed_ += static_cast<long long>(got);
    lines_.feed(buffer, got);
    return true;
}

Text TextFile::readFileLine() {
    Text line;
    if (file_ == nullptr) {
        return line;
    }
    // Reads another block only when no complete line is held, so one block can serve many calls
    // and a long line can span several blocks.
    while (!lines_.takeLine(line)) {
        if (!fill()) {
            // Hands out a last line without LF; when nothing is left, line stays empty.
            lines_.takeLastLine(line);
            ended_ = true;
            return line;
        }
    }
    return line;
}

void TextFile::closeTextFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // Drops bytes that were read but not yet handed out as lines.
    lines_ = LineAssembler();
}

}  // namespace zeph
