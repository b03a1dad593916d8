#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What every desktop GUI test needs: a private X server, screenshots, helper programs run with
a time-out, the test's settings where the program finds them, and the runs of the program read
back from its session log.

A GUI starts the program itself, on its own (at launch, to probe it) and in a directory of its
choosing, so the test's settings go where a player's go, into the user's settings file of the
GUI's scratch HOME (write_user_settings), before the GUI starts; check_own_settings refuses to
go on unless the program, started in any of the directories the GUI may choose, reads that file
and no other, and that file maps COM1 to the test's own board. Without it the program would
open COM1's default device, which on these machines is the system console. The engine wrapper
(write_engine_wrapper), which the client tests of whole games start, changes to the test's folder
and refuses to run the program unless that folder's zephrantile.ini maps COM1 to the test's own
board.
"""

import os
import re
import select
import shlex
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import harness  # noqa: E402

STEP_TIMEOUT = 20.0
START_TIMEOUT = 30.0


def run_tool(args, env, timeout=STEP_TIMEOUT, what=None):
    """Runs a helper program to its end; its standard output as bytes."""
    try:
        done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise harness.HarnessError("%s did not end within %.0f s" %
                                   (what or args[0], timeout)) from None
    if done.returncode != 0:
        raise harness.HarnessError("%s failed (status %d): %s" % (
            what or " ".join(args), done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout


class XServer:
    """Xvfb on a display number it chooses itself (-displayfd), so that it cannot collide with
    another X server on the machine; `args` are further options for Xvfb (e.g. -auth FILE)."""

    def __init__(self, log_path, geometry="800x600x24", args=()):
        read_end, write_end = os.pipe()
        self._log = open(log_path, "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", geometry, "-nolisten", "tcp",
             "-noreset"] + list(args), stdin=subprocess.DEVNULL, stdout=self._log,
            stderr=self._log,
            pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + START_TIMEOUT
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(deadline - time.monotonic(), 0))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    self.stop()
                    raise harness.HarnessError("Xvfb did not report its display number within "
                                               "%.0f s:\n%s" % (START_TIMEOUT,
                                                                harness.text_of_file(log_path)))
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


class Screen:
    """A screenshot of the whole display, as rows of RGB bytes."""

    def __init__(self, env):
        data = run_tool(["import", "-window", "root", "-depth", "8", "ppm:-"], env,
                        what="taking a screenshot")
        fields = data.split(maxsplit=4)
        if fields[0] != b"P6" or fields[3] != b"255":
            raise harness.HarnessError("unexpected screenshot format %r" % data[:20])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = fields[4]

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.pixels[at:at + 3])

    def longest_run(self, y, colour):
        """(start, length) of the longest horizontal run of `colour` in row y."""
        best, start = (0, 0), None
        for x in range(self.width + 1):
            inside = x < self.width and self.pixel(x, y) == colour
            if inside and start is None:
                start = x
            elif not inside and start is not None:
                if x - start > best[1]:
                    best = (start, x - start)
                start = None
        return best


def game_plies(name, board_side):
    """[(move, uci, white, by_board)] of a game file with the board on `board_side`: each
    move in the board's notation and in UCI, whether White makes it, whether the board does."""
    board_white = board_side == "white"
    return [(move, harness.uci_of(move, ply % 2 == 0), ply % 2 == 0,
             (ply % 2 == 0) == board_white)
            for ply, move in enumerate(harness.load_moves(name))]


class PlainBoard:
    """Where the squares of a board drawn in two plain colours are on the screen: the first
    screen row crossed by eight squares in turn `light` and `dark` (an empty rank), then the
    column at the left edge of that row's first square, which crosses all eight ranks.
    `flipped` when Black is at the bottom."""

    def __init__(self, screen, light, dark, flipped):
        self.flipped = flipped
        self.colours = (light, dark)
        for y in range(screen.height):
            found = self._eight_squares([screen.pixel(x, y) for x in range(screen.width)])
            if found:
                self.left, self.square = found
                break
        else:
            raise harness.HarnessError("no chess board on the screen")
        x = int(self.left) + 2
        found = self._eight_squares([screen.pixel(x, y) for y in range(screen.height)])
        if not found or abs(found[1] - self.square) > 1:
            raise harness.HarnessError("no eight squares of %.1f pixels in the column at %d" %
                                       (self.square, x))
        self.top = found[0]

    def _eight_squares(self, pixels):
        """(start, square size) of the first eight squares in turn light and dark in a line of
        pixels, or None. Squares are a fraction of a pixel wide, so a blended pixel or two may
        stand between them."""
        runs = []  # [colour, start, length]
        for at, colour in enumerate(pixels):
            if runs and runs[-1][0] == colour:
                runs[-1][2] += 1
            else:
                runs.append([colour, at, 1])
        runs = [run for run in runs if run[2] > 2]
        for first in range(len(runs) - 7):
            eight = runs[first:first + 8]
            light, dark = self.colours
            if [run[0] for run in eight] not in ([light, dark] * 4, [dark, light] * 4):
                continue
            lengths = [run[2] for run in eight]
            gaps = [b[1] - (a[1] + a[2]) for a, b in zip(eight, eight[1:])]
            if min(lengths) >= 16 and max(lengths) - min(lengths) <= 2 and max(gaps) <= 2:
                start = eight[0][1]
                return start, (eight[7][1] + eight[7][2] - start) / 8.0
        return None

    def empty(self, screen, square):
        """Whether nothing covers the centre of the square (pieces do)."""
        return screen.pixel(*self.centre(square)) in self.colours

    def centre(self, square):
        """The screen position of the centre of a square ("e4")."""
        file = ord(square[0]) - ord("a")
        rank = int(square[1]) - 1
        if self.flipped:
            file, rank = 7 - file, 7 - rank
        return (int(self.left + (file + 0.5) * self.square),
                int(self.top + (7 - rank + 0.5) * self.square))


def save_screen(env, path):
    """Saves the whole display of `env` as a picture at `path`, for a failure; never fails."""
    subprocess.run(["import", "-window", "root", path], env=env, timeout=STEP_TIMEOUT,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def end_gui(proc):
    """Ends a GUI started as `dbus-run-session GUI`: the session's children (the GUI and its
    bus) by process id, then the session itself; idempotent."""
    if proc.poll() is not None:
        return
    try:
        with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
            children = [int(pid) for pid in f.read().split()]
    except OSError:
        children = []
    for child in children:
        try:
            os.kill(child, signal.SIGTERM)
        except OSError:
            pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


SETTINGS_FOLDER = "zephrantile"  # the user's settings file's folder in the config folder


def user_settings_path(env):
    """The user's own settings file that the program reads under `env` when its working
    directory has none: $XDG_CONFIG_HOME/zephrantile/zephrantile.ini, or
    ~/.config/zephrantile/zephrantile.ini without XDG_CONFIG_HOME."""
    config = env.get("XDG_CONFIG_HOME") or os.path.join(env["HOME"], ".config")
    return os.path.join(config, SETTINGS_FOLDER, harness.SETTINGS_FILE)


def write_user_settings(env, ports, lines=()):
    """Writes the user's settings file of `env` (its folders made as needed), as
    harness.write_ini writes one; returns its path."""
    folder = os.path.dirname(user_settings_path(env))
    os.makedirs(folder, exist_ok=True)
    return harness.write_ini(folder, ports, lines)


def check_own_settings(env, folders, com1):
    """Raises unless a program started under `env` in any of `folders` (the working
    directories a GUI or client may choose) reads the test's own settings file and only that:
    no zephrantile.ini in those folders (it would be read first), the user's settings file holds
    the line "com1=COM1" and maps the port the program opens at start-up away from the real
    devices (harness.check_port_mapped), and the program itself, run under `env` in each folder
    as "zephrantile /ports" (which opens no port), names that file as the one it read. Returns
    the file's path."""
    path = user_settings_path(env)
    entries = [line.strip() for line in harness.text_of_file(path).splitlines()]
    if "com1=" + com1 not in entries:
        raise harness.HarnessError("refusing to start: %s lacks the test's line com1=%s" %
                                   (path, com1))
    for folder in folders:
        found = harness.settings_file_for(folder, env)
        if found is None or os.path.realpath(found) != os.path.realpath(path):
            raise harness.HarnessError("refusing to start: in %s the program would read %s, not "
                                       "the test's own %s" % (folder, found, path))
        harness.check_port_mapped(folder, env=env)
        listing = subprocess.run([os.path.abspath(harness.ZEPH_BIN), "/ports"], env=env,
                                 cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=STEP_TIMEOUT)
        said = listing.stdout.decode("latin-1")
        if not settings_file_named(said, path):
            raise harness.HarnessError("refusing to start: in %s the program does not read %s; "
                                       "its port list says:\n%s" % (folder, path, said))
    return path


def settings_file_named(text, path):
    """Whether the program's port list (or a session log note) `text` names `path` as the
    settings file it read ("Settings file: PATH")."""
    return any(re.fullmatch(r"(?i)\s*settings file: " + re.escape(path) + r"\s*", line)
               for line in text.splitlines())


def program_runs(log_path):
    """[{"directory", "settings", "status"}] of each run of the program that wrote to the session
    log at `log_path`, in order: its working directory, the settings file it read (the words of
    its note) and its exit status (None when it noted none: it still runs, or was killed)."""
    runs = []
    for text in harness.session_log_texts(log_path, "note"):
        if re.fullmatch(r"zephrantile \S+ started .*", text):
            runs.append({"directory": None, "settings": None, "status": None})
        elif runs and text.startswith("working directory: "):
            runs[-1]["directory"] = text[len("working directory: "):]
        elif runs and text.startswith("settings file: "):
            runs[-1]["settings"] = text[len("settings file: "):]
        elif runs and text.startswith("exit with status "):
            runs[-1]["status"] = int(text[len("exit with status "):])
    return runs


def check_program_runs(case, log_path, settings_path, count=None, ended=True, gone=None):
    """What a wrapper's status file told, from the program's session log instead: every run
    read the test's own settings file and, with `ended`, ended with status 0; `count` runs when
    given. A run that could not open its port says so in the log too: none did, but for the
    device `gone` when given (the board simulator, which ends after its game, looked for again
    by a later "go"). Returns the runs."""
    runs = program_runs(log_path)
    what = "the program's runs in its session log: %r" % runs
    if count is not None:
        case.assertEqual(len(runs), count, what)
    case.assertTrue(runs, what)
    for run in runs:
        case.assertEqual(run["settings"], settings_path, what)
        if ended:
            case.assertEqual(run["status"], 0, what)
    missing = None if gone is None else (
        "the port cannot be opened: %s: cannot open: No such file or directory" % gone)
    case.assertEqual([text for text in harness.session_log_texts(log_path, "note")
                      if text.startswith("the port cannot be opened") and text != missing], [],
                     what)
    return runs


def own_programs(env):
    """Process ids of the runs of the program that still exist (running, stopped or not reaped)
    and were started under `env`'s HOME, which is a test's own scratch folder, in the order they
    started: those a GUI started for the test, and no one else's."""
    image = os.path.realpath(harness.process_image(harness.ZEPH_BIN))
    wanted = b"HOME=" + os.fsencode(env["HOME"])
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % name) != image:
                continue
            with open("/proc/%s/environ" % name, "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % name, "rb") as f:
                started = int(f.read().rsplit(b")", 1)[1].split()[19])
        except OSError:
            continue
        found.append((started, int(name)))
    return [pid for _, pid in sorted(found)]


def end_own_programs(env):
    """Kills (SIGKILL, by process id) the runs of the program that a GUI started under `env`
    and left: a GUI may leave its engine stopped (SIGSTOP) for good."""
    for pid in own_programs(env):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def write_engine_wrapper(work, com1=None, record_output=False):
    """WORK/engine: refuses (status 1, a line on standard error) unless WORK/zephrantile.ini
    holds the line "com1=COM1" (default: the one line com1= that the file holds, which must
    name something other than a /dev/ttyS device); otherwise changes to WORK, runs the program
    with its standard input and output left to the GUI, and writes its exit status to
    WORK/zephrantile.status and its standard error to WORK/zephrantile.err.

    With `record_output` the program's standard output goes to the GUI through tee, which keeps
    a copy of every byte in WORK/zephrantile.out: a client that forgives a stray byte (a CR
    before the LF) still lets the test see it."""
    ini = work.file("zephrantile.ini")
    if com1 is None:
        entries = [line.strip() for line in harness.text_of_file(ini).splitlines()
                   if line.strip().lower().startswith("com1=")]
        if len(entries) != 1:
            raise harness.HarnessError("%s must hold one com1= line, not %r" % (ini, entries))
        com1 = entries[0][len("com1="):]
    if not com1 or com1.startswith("/dev/ttyS"):
        raise harness.HarnessError("the test's board must not be %r" % com1)
    path = work.file("engine")
    folder = shlex.quote(work.path)
    program = shlex.quote(os.path.abspath(harness.ZEPH_BIN))
    if record_output:
        run = ("{ %s 2>>zephrantile.err; echo $? >zephrantile.status; } | "
               "tee -a zephrantile.out\n" % program)
    else:
        run = ("%s 2>>zephrantile.err\n"
               "status=$?\n"
               "echo $status >zephrantile.status\n"
               "exit $status\n" % program)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "cd %s || exit 1\n"
                "if ! tr -d '\\r' <zephrantile.ini 2>/dev/null | grep -qxF %s; then\n"
                "    echo 'engine wrapper: zephrantile.ini lacks the test board; not started' >&2\n"
                "    exit 1\n"
                "fi\n" % (folder, shlex.quote("com1=" + com1)) + run)
    os.chmod(path, 0o755)
    return path
