// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline of the benchmark: the least any relay between the board's line and the GUI has
// to do. It opens the device, makes it a raw line, and copies every byte it reads to standard
// output as it comes, in blocks, without looking at it. It ends when the device can no longer
// be read (the other side of the pseudo-terminal closed) or standard output is gone.
//
// Usage: trivial_relay DEVICE
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trivial_relay DEVICE\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    termios line{};
    if (::tcgetattr(fd, &line) == 0) {
        ::cfmakeraw(&line);
        line.c_cc[VMIN] = 1;
        line.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &line);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t written =
                ::write(STDOUT_FILENO, buffer + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return 0;
            }
            done += written;
        }
    }
    ::close(fd);
    return 0;
}
