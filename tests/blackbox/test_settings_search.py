#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the program finds its settings: zephrantile.ini in the working directory, else the
user's own file (XDG_CONFIG_HOME/zephrantile/zephrantile.ini, or HOME/.config/zephrantile/ when
XDG_CONFIG_HOME is not set), else /etc/zephrantile.ini; the first file found is the only one
read. `zephrantile /ports` and the session log say which file that is, or where the program
looked.

Every run has its own scratch root holding the working directory, HOME and XDG_CONFIG_HOME;
/etc is left alone (the program's look at it is unit-tested by injection)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BOARD_ID, ETB, OPENED  # noqa: E402

SYSTEM_FILE = "/etc/zephrantile.ini"


class Root:
    """A scratch root: ROOT/work (the working directory), ROOT/home, ROOT/xdg."""

    def __init__(self, case):
        self.work = case.workdir()
        self.dirs = {}
        for name in ("cwd", "home", "xdg"):
            self.dirs[name] = os.path.join(self.work.path, name)
            os.mkdir(self.dirs[name])

    def env(self, xdg=True):
        """HOME in the root, and XDG_CONFIG_HOME in it too or (xdg=False) empty, which counts
        as unset (the harness would put a missing one in its scratch home)."""
        return dict(os.environ, HOME=self.dirs["home"],
                    XDG_CONFIG_HOME=self.dirs["xdg"] if xdg else "")

    def settings_path(self, place):
        """Where the settings file of `place` ("cwd", "xdg", "home") is looked for."""
        if place == "cwd":
            return os.path.join(self.dirs["cwd"], harness.SETTINGS_FILE)
        folder = self.dirs["xdg"] if place == "xdg" else os.path.join(self.dirs["home"],
                                                                      ".config")
        return os.path.join(folder, "zephrantile", harness.SETTINGS_FILE)

    def write(self, place, ports=None, lines=()):
        path = self.settings_path(place)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        harness.write_ini(os.path.dirname(path), ports, lines)
        return path

    def described(self, place):
        """How the program names the file of `place`."""
        if place == "cwd":
            return "zephrantile.ini in the working directory " + os.path.realpath(
                self.dirs["cwd"])
        return self.settings_path(place)


@unittest.skipIf(os.path.exists(SYSTEM_FILE), SYSTEM_FILE + " exists on this machine: the "
                 "program would read it where a test expects no file")
class SettingsSearch(harness.BlackBoxCase):
    def ports_settings_line(self, root, env):
        program = harness.RawProgram(root.dirs["cwd"], ["/ports"], env=env)
        self.addCleanup(program.kill)
        out = program.rest_of_output()
        self.assertEqual(program.proc.returncode, 0)
        return out.decode("latin-1").splitlines()[-1]

    def test_ports_names_the_first_file_found(self):
        # (what, the places that hold a file, XDG_CONFIG_HOME set, the place read or None)
        cases = [
            ("working directory before every other", ("cwd", "xdg", "home"), True, "cwd"),
            ("XDG_CONFIG_HOME's file when the working directory has none", ("xdg", "home"),
             True, "xdg"),
            ("with XDG_CONFIG_HOME set, HOME's .config is not looked at", ("home",), True,
             None),
            ("HOME/.config without XDG_CONFIG_HOME", ("home", "xdg"), False, "home"),
            ("none at all, XDG_CONFIG_HOME set", (), True, None),
            ("none at all, XDG_CONFIG_HOME unset", (), False, None),
        ]
        for what, places, xdg, read in cases:
            with self.subTest(what):
                root = Root(self)
                for place in places:
                    # A port that does not exist: the listing opens none anyway.
                    root.write(place, {1: "/nonexistent/" + place})
                line = self.ports_settings_line(root, root.env(xdg))
                if read is not None:
                    self.assertEqual(line, "Settings file: " + root.described(read))
                    continue
                looked = [root.described("cwd"), root.settings_path("xdg" if xdg else "home"),
                          SYSTEM_FILE]
                self.assertEqual(line, "Settings file: none found; looked for %s, %s and %s" %
                                 tuple(looked))

    def test_the_users_file_is_the_one_the_program_runs_on(self):
        # Only the first file found is read: the working directory's is not merged with the
        # user's (its name would otherwise stand).
        for place, xdg in (("xdg", True), ("home", False)):
            with self.subTest(place):
                root = Root(self)
                pty = self.raw_pty()
                log = os.path.join(root.work.path, "session.log")
                path = root.write(place, {1: pty.slave_path},
                                  ["name=From-" + place, "log=" + log])
                if place == "home":
                    # The XDG folder has a file, but XDG_CONFIG_HOME is not set.
                    root.write("xdg", {1: "/nonexistent/xdg"}, ["name=Wrong"])
                program = self.start_program(root.dirs["cwd"], env=root.env(xdg))
                self.assertEqual(pty.read_until(b"OPEN\r\n"), OPENED)
                pty.write(BOARD_ID + ETB)
                program.expect("info string " + BOARD_ID.decode())
                pty.read_until(b"SENDINFO ON\r\n")
                pty.write(b"ok" + ETB)
                program.send("uci")
                program.expect("id name From-" + place)
                program.send("quit")
                self.assertEqual(program.wait(), 0)
                notes = harness.session_log_texts(log, "note")
                self.assertIn("settings file: " + path, notes)

    def test_a_test_never_reaches_a_real_users_home(self):
        # The harness's own promise: a run given no HOME gets a scratch one, whatever this
        # process's HOME and XDG_CONFIG_HOME are.
        root = Root(self)
        saved = {name: os.environ.get(name) for name in ("HOME", "XDG_CONFIG_HOME")}

        def restore():
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
        self.addCleanup(restore)
        os.environ.update(HOME="/home/real-user", XDG_CONFIG_HOME="/home/real-user/.config")
        line = self.ports_settings_line(root, None)
        scratch = os.path.join(harness.scratch_home(), ".config", "zephrantile",
                               harness.SETTINGS_FILE)
        self.assertIn(", " + scratch + " and ", line)
        self.assertNotIn("real-user", line)

if __name__ == "__main__":
    harness.main()
