#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
""""zephrantile /ports" on this machine: what it lists, checked against the machine's own
sysfs and /dev, and, under strace, that it opens no terminal device at all.

strace comes from scripts/install-deps.sh when it is missing; the strace test is skipped, with
the reason, only where it cannot be had (not root, no apt-get)."""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

LINE = re.compile(r"^(/dev/\S+)(?: \((.*)\))?: zephrantile (\S+) or com(\d+)=(\S+)$")
# A device that carries the system console: listed, with no command.
CONSOLE_LINE = re.compile(r"^(/dev/\S+)(?: \((.*)\))?: not used, it carries the system console$")
NONE_FOUND = ("No serial port found on this machine; see \"Connecting the board\" in the "
              "README")
# An open or openat as strace writes it: the path, then the flags.
OPEN_CALL = re.compile(r'\b(open|openat|openat2)\((?:[A-Z_]+, )?"([^"]*)", ([^,)]*)')


def run(args, cwd, command_prefix=()):
    return subprocess.run([*command_prefix, os.path.abspath(harness.ZEPH_BIN), *args], cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30,
                          env=harness.program_env())


def output_lines(data):
    return [harness.strip_line_end(line).decode("latin-1")
            for line in data.splitlines(keepends=True)]


def console_devices():
    """The /dev nodes of the terminals the kernel writes its console to."""
    try:
        with open("/sys/class/tty/console/active") as f:
            return {"/dev/" + name for name in f.read().split()}
    except OSError:
        return set()


def expected_devices():
    """The devices this machine should list, found from sysfs and /dev independently of the
    program: every by-id link's target, every ttyUSB / ttyACM, every tty with a UART."""
    wanted = set()
    by_id = "/dev/serial/by-id"
    if os.path.isdir(by_id):
        for link in os.listdir(by_id):
            target = os.path.realpath(os.path.join(by_id, link))
            if os.path.exists(target):
                wanted.add(target)
    for name in os.listdir("/sys/class/tty"):
        if not os.path.exists("/dev/" + name):
            continue
        if name.startswith(("ttyUSB", "ttyACM")):
            wanted.add("/dev/" + name)
            continue
        try:
            with open("/sys/class/tty/%s/type" % name) as f:
                if f.read().strip() not in ("", "0"):
                    wanted.add("/dev/" + name)
        except OSError:
            pass
    return wanted


class PortsTest(harness.BlackBoxCase):
    def setUp(self):
        # Should the program ever take /ports for a port name, COM1 leads to a pseudo-terminal
        # that the test watches, never to a real device.
        self.work = self.workdir()
        self.pty = self.raw_pty()
        harness.write_ini(self.work, {1: self.pty.slave_path})

    def test_lists_every_serial_device_with_a_port_table_line_but_the_consoles(self):
        result = run(["/ports"], self.work.path)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        lines = output_lines(result.stdout)
        # Last, the settings file that a start from here reads: a port table line goes there.
        self.assertEqual(lines.pop(), "Settings file: zephrantile.ini in the working directory "
                         + os.path.realpath(self.work.path))
        wanted = expected_devices()
        if not wanted:
            self.assertEqual(lines, [NONE_FOUND])
            return
        consoles = console_devices()
        listed = []
        number = 0
        for line in lines:
            console = CONSOLE_LINE.match(line)
            if console:
                self.assertIn(console.group(1), consoles, line)
                listed.append(console.group(1))
                continue
            match = LINE.match(line)
            self.assertTrue(match, line)
            device, _, argument, table_number, stable = match.groups()
            self.assertNotIn(os.path.realpath(device),
                             {os.path.realpath(path) for path in consoles}, line)
            # The console's lines take no number.
            number += 1
            self.assertEqual(int(table_number), number, line)
            self.assertEqual(argument, stable, line)
            self.assertTrue(os.path.exists(stable), line)
            self.assertEqual(os.path.realpath(stable), os.path.realpath(device), line)
            listed.append(device)
        self.assertEqual(sorted(listed), sorted(wanted))
        self.assertEqual(self.pty.read_available(0.1), b"")

    def test_any_case_gives_the_same_list_and_usage_is_untouched(self):
        first = run(["/ports"], self.work.path).stdout
        for spelling in ("/PORTS", "/Ports"):
            self.assertEqual(run([spelling], self.work.path).stdout, first, spelling)
        usage = output_lines(run(["/?"], self.work.path).stdout)
        self.assertEqual(usage[4:6], ["Usage: Zephrantile [/?] Or [/h]",
                                      "       Zephrantile [COMx:] [baud]"])
        self.assertFalse(any("ports" in line.lower() for line in usage), usage)

    def test_opens_no_terminal_device(self):
        subprocess.run([os.path.join(harness.SOURCE_DIR, "scripts", "install-deps.sh"), "strace"],
                       stdout=subprocess.DEVNULL, timeout=600)
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is missing and cannot be installed here (needs root and "
                          "apt-get)")
        trace = self.work.file("trace.txt")
        result = run(["/ports"], self.work.path,
                     [strace, "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trace, encoding="latin-1") as f:
            calls = [match.groups() for match in map(OPEN_CALL.search, f) if match]
        paths = [path for _, path, _ in calls]
        # The trace saw the listing at work, so an empty list of terminals means something.
        self.assertIn("/sys/class/tty", paths)
        for call, path, flags in calls:
            if path.startswith("/dev/"):
                # Only directories (/dev/serial/by-id) may be opened under /dev.
                self.assertIn("O_DIRECTORY", flags, (call, path, flags))
            self.assertFalse(path.startswith(("/dev/tty", "/dev/pts/", "/dev/serial/by-id/")),
                             (call, path, flags))
        self.assertEqual(self.pty.read_available(0.1), b"")


if __name__ == "__main__":
    harness.main()
