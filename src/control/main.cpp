// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/program.hpp"
#include "host/process.hpp"

// Runs the whole program on the command-line arguments, then hands its status to endProgram.
int main(int argc, char** argv) {
    zeph::endProgram(zeph::runProgram(zeph::CommandArguments(argc, argv)));
}
