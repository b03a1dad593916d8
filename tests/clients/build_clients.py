#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds client programs from their source archives into the build tree, once: the set-up
step of the client tests, so that a build's minutes show apart from the games.

Usage: build_clients.py fastchess|cutechess-cli ...
A client already built in this tree (its stamp file is there) is not built again.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_sources  # noqa: E402

BUILDERS = {"fastchess": client_sources.fastchess_binary,
            "cutechess-cli": client_sources.cutechess_cli_binary}


def main(names):
    if not names or any(name not in BUILDERS for name in names):
        print(__doc__, file=sys.stderr)
        return 2
    for name in names:
        started = time.monotonic()
        program = BUILDERS[name]()
        print("%s: %s (built in %s s; this step %.0f s)" % (
            name, program, client_sources.build_seconds(program), time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
