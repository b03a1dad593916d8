# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the client programs' sources are, python-chess unpacked from them, and fastchess and
cutechess-cli built from them.

The clients the tests drive (python-chess, fastchess, cutechess-cli) come as source archives
beside the project, never from the network: ZEPH_CLIENTS_DIR when set, else the folder
shared/clients next to the source tree, else /work/shared/clients.

fastchess and cutechess-cli are built once per build tree (ZEPH_BUILD_DIR/clients/...): the
first caller builds under a lock, later callers, also tests running at the same time, find the
program there. A build that fails leaves its log and no program, and the next caller tries again.
"""

import fcntl
import os
import subprocess
import sys
import tarfile
import time

PYTHON_CHESS_ARCHIVE = "python-chess-1.11.2.tar.gz"
FASTCHESS_ARCHIVE = "fastchess-74deac23.tar.gz"
CUTECHESS_ARCHIVE = "cutechess-1.4.0.tar.gz"
# A build of either client takes minutes on two cores; this bounds one that hangs.
BUILD_TIMEOUT = 1800


def _source_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("ZEPH_SOURCE_DIR", os.path.normpath(os.path.join(here, "..", "..")))


def clients_dir():
    """The folder with the clients' source archives; raises when there is none."""
    candidates = []
    if os.environ.get("ZEPH_CLIENTS_DIR"):
        candidates.append(os.environ["ZEPH_CLIENTS_DIR"])
    candidates.append(os.path.join(os.path.dirname(_source_dir()), "shared", "clients"))
    candidates.append("/work/shared/clients")
    for candidate in candidates:
        if os.path.isfile(os.path.join(candidate, PYTHON_CHESS_ARCHIVE)):
            return candidate
    raise AssertionError("the clients' source archives were not found in any of: " +
                         ", ".join(candidates) + " (set ZEPH_CLIENTS_DIR)")


def archive(name):
    """The path of one client's source archive."""
    path = os.path.join(clients_dir(), name)
    if not os.path.isfile(path):
        raise AssertionError(f"{path}: no such client source archive")
    return path


def _build_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("ZEPH_BUILD_DIR", os.path.join(here, "..", "..", "build", "release"))


def unpacked(archive_name, into=None):
    """The archive unpacked once under the build tree (clients/<archive stem>); later calls,
    also from tests running at the same time, find it there."""
    stem = archive_name
    for suffix in (".tar.gz", ".tgz", ".tar.xz"):
        if stem.endswith(suffix):
            stem = stem[: -len(suffix)]
    base = into or os.path.join(_build_dir(), "clients")
    os.makedirs(base, exist_ok=True)
    target = os.path.join(base, stem)
    with open(os.path.join(base, ".unpack.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        done = os.path.join(target, ".unpacked")
        if not os.path.exists(done):
            os.makedirs(target, exist_ok=True)
            with tarfile.open(archive(archive_name)) as tar:
                tar.extractall(target)
            open(done, "w").close()
    return target


def import_python_chess():
    """python-chess 1.11.2 from its source archive, on sys.path; returns the chess module."""
    root = unpacked(PYTHON_CHESS_ARCHIVE)
    # The archive holds the package folder "chess" at its top, or inside one folder.
    candidates = [root] + [os.path.join(root, e) for e in sorted(os.listdir(root))]
    package_root = next(c for c in candidates
                        if os.path.isfile(os.path.join(c, "chess", "engine.py")))
    if package_root not in sys.path:
        sys.path.insert(0, package_root)
    import chess  # noqa: E402
    import chess.engine  # noqa: E402,F401
    assert chess.__version__ == "1.11.2", chess.__version__
    return chess


def _jobs():
    return str(os.cpu_count() or 2)


def _run_build_steps(steps, log_path):
    """Runs the commands [(argv, cwd)] in turn, their output appended to log_path; raises with
    the log's end when one fails. Git is kept out of the clients' version stamps, which would
    otherwise read this project's repository around the build tree."""
    env = dict(os.environ, GIT_DIR=os.devnull, GIT_CEILING_DIRECTORIES="/")
    with open(log_path, "ab") as log:
        for argv, cwd in steps:
            log.write(("$ " + " ".join(argv) + "\n").encode())
            log.flush()
            done = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT, timeout=BUILD_TIMEOUT)
            if done.returncode != 0:
                with open(log_path, "rb") as f:
                    tail = f.read()[-4000:].decode(errors="replace")
                raise AssertionError("%s failed (status %d); the end of %s:\n%s" % (
                    " ".join(argv), done.returncode, log_path, tail))


def _built_once(name, program, log_path, steps):
    """`program` after `steps` have run once in this build tree: under a lock, with a stamp
    file (PROGRAM.built, the build's seconds) written only when the build has succeeded, so that
    a half-done build is never taken."""
    stamp = program + ".built"
    lock_path = os.path.join(os.path.dirname(log_path), "." + name + ".build.lock")
    with open(lock_path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(stamp) and os.access(program, os.X_OK):
            return program
        started = time.monotonic()
        _run_build_steps(steps, log_path)
        if not os.access(program, os.X_OK):
            raise AssertionError("%s: the build made no %s" % (name, program))
        seconds = time.monotonic() - started
        with open(stamp, "w") as f:
            f.write("%.0f\n" % seconds)
        print("%s built in %.0f s" % (name, seconds), file=sys.stderr)
    return program


def build_seconds(program):
    """How long the build of a client took, from its stamp (None before it is built)."""
    try:
        with open(program + ".built") as f:
            return float(f.read())
    except (OSError, ValueError):
        return None


def fastchess_binary():
    """fastchess (74deac23) built with its own Makefile; returns the program's path."""
    root = unpacked(FASTCHESS_ARCHIVE)  # the archive holds the source tree at its top
    return _built_once("fastchess", os.path.join(root, "fastchess"),
                       os.path.join(root, "build.log"), [(["make", "-j", _jobs()], root)])


def cutechess_cli_binary():
    """cutechess-cli 1.4.0 built with CMake and Qt 5 (its command-line program only, without
    optimisation: it waits on engines, it does not think); returns the program's path."""
    root = unpacked(CUTECHESS_ARCHIVE)
    source = os.path.join(root, "cutechess-1.4.0")
    build = os.path.join(root, "build")
    return _built_once("cutechess-cli", os.path.join(build, "cutechess-cli"),
                       os.path.join(root, "build.log"), [
                           (["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=None",
                             "-DWITH_TESTS=OFF"], root),
                           (["cmake", "--build", build, "-j", _jobs(), "--target", "cli"], root)])
