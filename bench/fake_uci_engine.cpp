// SPDX-License-Identifier: GPL-3.0-or-later
// A UCI engine that does not play: it answers the handshake and, on every "go", writes the
// prepared search output (a file of "info ..." lines, read once at start) followed by one
// "bestmove". The benchmark uses it to feed the peer adapter the same flood of search reports
// that the board feeds this program, so that only the adapters' own cost is compared.
//
// Usage: fake_uci_engine FLOOD_FILE [BESTMOVE]   (BESTMOVE defaults to e2e4)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: fake_uci_engine FLOOD_FILE [BESTMOVE]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string flood{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::string bestMove = argc == 3 ? argv[2] : "e2e4";

    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == "uci") {
            std::cout << "id name Flood\nid author bench\nuciok\n" << std::flush;
        } else if (line == "isready") {
            std::cout << "readyok\n" << std::flush;
        } else if (line.rfind("go", 0) == 0) {
            std::cout << flood << "bestmove " << bestMove << '\n' << std::flush;
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}
