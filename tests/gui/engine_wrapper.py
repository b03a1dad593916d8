"""The wrapper script through which a GUI test's client starts the program, and what it
records of the program's runs: starts and exit statuses.

A GUI or client library starts its engine on its own, in a directory of its own choosing, and
some start it at launch or to probe it. The wrapper changes to the test's folder and runs the
program there only when that folder's zephrantile.ini holds the test's own port line; without
it the program would open COM1, which on these machines is the system console. Each start and
each exit status is recorded in the folder (zephrantile.starts, zephrantile.status), and the
program's standard error goes to zephrantile.err. Its session log, when a test asks for one
with "log=zephrantile.log" (LOG), is read with harness.session_log_texts.
"""

import os
import shlex
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import harness  # noqa: E402

STARTS = "zephrantile.starts"
STATUS = "zephrantile.status"
ERRORS = "zephrantile.err"
LOG = "zephrantile.log"


def write_engine_wrapper(work, com1, name="engine"):
    """WORK/NAME: runs the program in WORK, refusing (status 1, a line on standard error) unless
    WORK/zephrantile.ini holds the line "com1=COM1". Returns the script's path."""
    path = work.file(name)
    folder = shlex.quote(work.path)
    port_line = shlex.quote("com1=" + com1)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "# Runs zephrantile for a test, only with the test's own port mapping.\n"
                "cd %s || exit 1\n"
                "if ! tr -d '\\r' <zephrantile.ini 2>/dev/null | grep -qxF %s; then\n"
                "    echo \"engine wrapper: no %s in $(pwd)/zephrantile.ini; not starting\" >&2\n"
                "    exit 1\n"
                "fi\n"
                "echo $$ >>%s\n"
                "%s 2>>%s\n"
                "status=$?\n"
                "echo $status >>%s\n"
                "exit $status\n" % (folder, port_line, shlex.quote(port_line), STARTS,
                                    shlex.quote(os.path.abspath(harness.ZEPH_BIN)), ERRORS,
                                    STATUS))
    os.chmod(path, 0o755)
    return path


def starts(work):
    """How many times the wrapper started the program in WORK."""
    return len(harness.text_of_file(work.file(STARTS)).split())


def statuses(work):
    """The exit statuses of the program's runs in WORK that have ended, in order."""
    return [int(s) for s in harness.text_of_file(work.file(STATUS)).split()]
