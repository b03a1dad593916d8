# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the client programs' sources are, and python-chess unpacked from them.

The clients the tests drive (python-chess, fastchess, cutechess-cli) come as source archives
beside the project, never from the network: ZEPH_CLIENTS_DIR when set, else the folder
shared/clients next to the source tree, else /work/shared/clients.
"""

import fcntl
import os
import sys
import tarfile

PYTHON_CHESS_ARCHIVE = "python-chess-1.11.2.tar.gz"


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
