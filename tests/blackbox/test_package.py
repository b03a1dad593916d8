#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package: built with cpack from a fresh configure of the source tree, its file list
checked, checked by lintian, then unpacked and the installed program run for its usage screen.

The package is built in a directory of its own (tests and benchmarks off), so this test never
races the build that runs it and does not depend on that build's options.

A package made elsewhere (the arm cross-builds of scripts/arm-test.sh) is checked the same way
when ZEPH_DEB names it: ZEPH_DEB_ARCH is then its architecture (default this machine's), and
ZEPH_EMULATOR the command that runs its programs here (qemu-user with the target's libraries).
"""

import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ZEPH_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
GIVEN_DEB = os.environ.get("ZEPH_DEB", "")
EMULATOR = shlex.split(os.environ.get("ZEPH_EMULATOR", "")) if GIVEN_DEB else []

# What the programs of a package of each architecture are: the ELF class (1: 32-bit, 2: 64-bit)
# and machine.
ELF_KINDS = {"amd64": (2, 62), "i386": (1, 3), "arm64": (2, 183), "armhf": (1, 40)}
# The packages the programs need at run time, whatever the architecture.
RUNTIME_PACKAGES = {"libc6", "libgcc-s1", "libstdc++6"}

EOL = b"\n"

# The usage screen, line by line; on this host every line ends with LF alone.
USAGE_LINES = [
    b"",
    b"Zephrantile for serial chess boards",
    b"Version 1.1",
    b"",
    b"Usage: Zephrantile [/?] Or [/h]",
    b"       Zephrantile [COMx:] [baud]",
    b"Call without parameters sets COM1: with 1200 baud",
    b"Board shall be set to corresponding baud rate before!",
    b"",
    b"e.g.   Zephrantile             (COM1: with 1200 baud)",
    b"       Zephrantile COM2:       (COM2: with 1200 baud)",
    b"       Zephrantile COM3: 9600  (COM3: with 9600 baud)",
]

PROGRAMS = ["usr/bin/zephrantile", "usr/bin/boardsim"]
MAN_PAGES = ["zephrantile.1", "boardsim.1"]
DOC_FILES = ["usr/share/doc/zephrantile/copyright", "usr/share/doc/zephrantile/changelog.gz"]
EXAMPLE = "usr/share/doc/zephrantile/examples/zephrantile.ini.example"


def run(args, timeout, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, **kwargs)


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*zephrantile\s+VERSION\s+([0-9.]+)", f.read())
    return match.group(1)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zeph-package-")
        cls.arch = os.environ.get("ZEPH_DEB_ARCH") or run(
            ["dpkg", "--print-architecture"], 30).stdout.decode().strip()
        cls.deb = GIVEN_DEB or cls.build_package()
        cls.root = os.path.join(cls.work, "root")
        result = run(["dpkg-deb", "-x", cls.deb, cls.root], 60)
        if result.returncode != 0:
            raise AssertionError("dpkg-deb -x failed: " + result.stderr.decode(errors="replace"))

    @classmethod
    def build_package(cls):
        build = os.path.join(cls.work, "build")
        out = os.path.join(cls.work, "out")
        steps = [
            (["cmake", "-S", SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
              "-DBUILD_TESTING=OFF", "-DZEPH_BENCH=OFF", "-DZEPH_FUZZ=OFF"], 120),
            (["cmake", "--build", build, "-j", "2"], 480),
            (["cpack", "-G", "DEB", "-B", out, "--config",
              os.path.join(build, "CPackConfig.cmake")], 240),
        ]
        for args, timeout in steps:
            result = run(args, timeout, cwd=build if args[0] == "cpack" else None)
            if result.returncode != 0:
                raise AssertionError("%s failed (%d):\n%s\n%s" % (
                    " ".join(args), result.returncode, result.stdout.decode(errors="replace"),
                    result.stderr.decode(errors="replace")))
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError("expected one .deb in %s, found %s" % (out, debs))
        return os.path.join(out, debs[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def listed_files(self):
        """Regular files of the package, as paths without the leading "./", with their modes."""
        result = run(["dpkg-deb", "-c", self.deb], 60)
        self.assertEqual(result.returncode, 0, result.stderr)
        files = {}
        for line in result.stdout.decode().splitlines():
            fields = line.split(None, 5)
            mode, path = fields[0], fields[5]
            if mode.startswith("-"):
                files[path[2:] if path.startswith("./") else path] = mode
        return files

    def man_page_path(self, files, page):
        """The installed name of a manual page, compressed or not; fails when it is missing."""
        for name in ("usr/share/man/man1/" + page + ".gz", "usr/share/man/man1/" + page):
            if name in files:
                return name
        self.fail("%s not in the package: %s" % (page, sorted(files)))

    def test_installs_the_programs_and_manual_pages_and_nothing_else(self):
        files = self.listed_files()
        for program in PROGRAMS:
            self.assertIn(program, files)
            self.assertEqual(files[program][:4], "-rwx", program + " is not executable")
        expected = set(PROGRAMS) | set(DOC_FILES) | {EXAMPLE} | {
            self.man_page_path(files, page) for page in MAN_PAGES}
        self.assertEqual(set(files), expected)

    def test_example_settings_file_is_the_source_tree_one(self):
        with open(os.path.join(self.root, EXAMPLE), "rb") as installed, \
                open(os.path.join(SOURCE_DIR, "zephrantile.ini.example"), "rb") as source:
            self.assertEqual(installed.read(), source.read())

    def test_lintian_finds_no_errors_or_warnings(self):
        lintian = shutil.which("lintian")
        if lintian is None:
            subprocess.run([os.path.join(SOURCE_DIR, "scripts", "install-deps.sh"), "lintian"],
                           stdin=subprocess.DEVNULL, timeout=600)
            lintian = shutil.which("lintian")
        self.assertIsNotNone(lintian, "lintian is missing (scripts/install-deps.sh lintian)")
        # Only tags of the kinds "error" and "warning" count; lintian prints them as "E:" and
        # "W:" lines. The exit status says the same, so a tag that slips past the printed check
        # still fails.
        result = run([lintian, "--fail-on", "error,warning", self.deb], 600)
        tags = [line for line in result.stdout.decode(errors="replace").splitlines()
                if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [])
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))

    def test_change_log_names_this_version_first(self):
        with gzip.open(os.path.join(self.root, DOC_FILES[1])) as f:
            first = f.readline().decode()
        self.assertRegex(first, r"^zephrantile \(%s\) " % re.escape(project_version()))

    def test_control_fields(self):
        result = run(["dpkg-deb", "-f", self.deb, "Package", "Version", "Architecture",
                      "Depends"], 60)
        self.assertEqual(result.returncode, 0, result.stderr)
        fields = dict(line.split(": ", 1) for line in result.stdout.decode().splitlines())
        self.assertEqual(fields["Package"], "zephrantile")
        self.assertEqual(fields["Version"], project_version())
        self.assertEqual(fields["Architecture"], self.arch)
        self.assertEqual(os.path.basename(self.deb),
                         "zephrantile_%s_%s.deb" % (project_version(), self.arch))
        # Package names as the target system has them: no architecture qualifier, no cross
        # package of the build machine.
        names = {re.match(r"[a-z0-9.+-]+", entry.strip()).group(0)
                 for entry in fields["Depends"].split(",")}
        self.assertEqual(names, RUNTIME_PACKAGES, fields["Depends"])
        self.assertNotIn(":", fields["Depends"])

    def test_programs_are_built_for_the_package_architecture(self):
        self.assertIn(self.arch, ELF_KINDS)
        for program in PROGRAMS:
            with self.subTest(program=program):
                with open(os.path.join(self.root, program), "rb") as f:
                    header = f.read(20)
                self.assertEqual(header[:4], b"\x7fELF")
                self.assertEqual(header[5], 1, "not little-endian")
                machine = int.from_bytes(header[18:20], "little")
                self.assertEqual((header[4], machine), ELF_KINDS[self.arch])

    def test_installed_program_prints_the_usage_screen(self):
        program = os.path.join(self.root, "usr", "bin", "zephrantile")
        expected = b"".join(line + EOL for line in USAGE_LINES)
        with tempfile.TemporaryDirectory() as cwd:
            # Should the help switch ever be missed, port 1 must not reach a real serial device.
            with open(os.path.join(cwd, "zephrantile.ini"), "w") as ini:
                ini.write("com1=" + os.path.join(cwd, "no-such-device") + "\n")
            for switch in ["/?", "/h"]:
                with self.subTest(switch=switch):
                    result = run(EMULATOR + [program, switch], 10, cwd=cwd,
                                 stdin=subprocess.DEVNULL)
                    self.assertEqual(result.stdout, expected)
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(result.stderr, b"")

    def test_installed_simulator_runs(self):
        program = os.path.join(self.root, "usr", "bin", "boardsim")
        result = run(EMULATOR + [program, "--help"], 10, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(b"Usage: boardsim --game FILE"), result.stdout)

    def test_installed_manual_pages_render_without_warnings(self):
        groff = shutil.which("groff")
        if groff is None:
            self.skipTest("groff is not installed")
        files = self.listed_files()
        for page in MAN_PAGES:
            with self.subTest(page=page):
                path = os.path.join(self.root, self.man_page_path(files, page))
                with open(path, "rb") as f:
                    source = f.read()
                if path.endswith(".gz"):
                    source = gzip.decompress(source)
                self.assertIn(b".TH " + page.split(".")[0].upper().encode() + b" 1", source)
                result = run([groff, "-ww", "-man", "-Tutf8", "-z"], 60, input=source)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr.decode(), "")


if __name__ == "__main__":
    for tool in ("cmake", "cpack", "dpkg-deb"):
        if shutil.which(tool) is None:
            print("test_package: %s is not installed; skipped" % tool)
            sys.exit(0)
    unittest.main(verbosity=2)
