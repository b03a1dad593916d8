# SPDX-License-Identifier: GPL-3.0-or-later
"""The one library of every driver that runs the program from outside: the black-box tests,
the wine tests, the benchmark and the demos. It holds scratch working directories, the
simulated board (boardsim) or a bare pseudo-terminal in place of the serial line, the program
under test with its standard input and output on pipes, reads with deadlines, the board's
greeting and search reports, the game files, and CPU time and peak memory from /proc.

Python standard library only. The program's serial port is always mapped to a pseudo-terminal
(or to a path that does not exist): every way of starting the program here (`Program`,
`RawProgram`, `PtyRun`) runs a guard first and refuses to start when the port it would open
could be a real serial device. The program looks for its settings in the working directory,
then in the user's folder (XDG_CONFIG_HOME, else HOME/.config), then in /etc: every run here
gets a HOME and an XDG_CONFIG_HOME of a scratch folder unless the test gives its own
(`program_env`), and the guard reads the settings file the program will find
(`settings_file_for`); a launcher with a port mapping of its own (wine's registry) passes its
own guard.

One meaning per name: `send(line)` writes a command line and adds the line end; `write(data)`
writes bytes as they are.

Typical use:

    class MyTest(harness.BlackBoxCase):
        def test_game(self):
            work = self.workdir()
            board = self.start_board(work, "--game", harness.game_file("opera-1858.txt"))
            program = self.start_program(work)
            program.expect_prefix("info string ", timeout=5)
            program.send("go")
            ...
            self.assertEqual(program.wait(10), 0)
            board.wait_for_log("< CLOSE")
"""

import atexit
import fcntl
import os
import pwd
import queue
import re
import select
import shlex
import signal
import shutil
import socket
import subprocess
import tempfile
import termios
import threading
import time
import tty
import unittest

DEFAULT_TIMEOUT = 10.0
SETTINGS_FILE = "zephrantile.ini"
ETB = b"\x17"
CRLF = b"\r\n"  # line end to and from the board
EOL = b"\n"  # line end of the program's standard output on a POSIX host
TIOCVHANGUP = getattr(termios, "TIOCVHANGUP", 0x5437)  # Linux; not in every termios module
CLK_TCK = os.sysconf("SC_CLK_TCK")
BOARD_ID = b"Test Board 2.0"  # what the board played by a test calls itself
# What the program sends the board when it opens the line and greets it.
OFFERED_SPEEDS = (300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)


def option_lines(port=b"COM1:", baud=b"1200", log=b"<empty>", pv=b"uci"):
    """The option lines of the "uci" answer after OwnBook, for these settings' values."""
    speeds = b"".join(b" var %d" % speed for speed in OFFERED_SPEEDS)
    return [b"option name Port type string default " + port,
            b"option name Baud type combo default " + baud + speeds,
            b"option name Log File type string default " + log,
            b"option name Variation Notation type combo default " + pv + b" var uci var board"]


UCI_OPTIONS = b"".join(line + b"\n" for line in option_lines())
OPENED = b"ENGLISH" + CRLF + b"OPEN" + CRLF
GREETED = OPENED + b"SENDINFO ON" + CRLF

SOURCE_DIR = os.environ.get("ZEPH_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD_DIR = os.environ.get("ZEPH_BUILD_DIR", "")


class HarnessError(AssertionError):
    """A step of a black-box test did not happen as expected (time-out, wrong line, exit)."""


def _find_binary(env_name, name):
    path = os.environ.get(env_name)
    if path:
        return path
    candidates = []
    if BUILD_DIR:
        candidates.append(os.path.join(BUILD_DIR, name))
    build_root = os.path.join(SOURCE_DIR, "build")
    if os.path.isdir(build_root):
        for entry in sorted(os.listdir(build_root)):
            candidates.append(os.path.join(build_root, entry, name))
    candidates.append(os.path.join(build_root, name))
    existing = [c for c in candidates if os.access(c, os.X_OK)]
    if not existing:
        return os.path.join(build_root, name)
    return max(existing, key=os.path.getmtime)


# The programs: from the environment CTest sets, otherwise the newest build under build/.
ZEPH_BIN = _find_binary("ZEPH_BIN", "zephrantile")
BOARDSIM_BIN = _find_binary("BOARDSIM_BIN", "boardsim")

# The emulator that runs programs built for another architecture (qemu-user), as a command; empty
# for programs of this machine. Under one, ZEPH_BIN and BOARDSIM_BIN name scripts that become the
# emulator running the program, so a process's image (/proc/PID/exe) is the emulator, and the
# calls the emulator does not pass on (TIOCVHANGUP) fail in the programs.
EMULATOR = shlex.split(os.environ.get("ZEPH_EMULATOR", ""))


def process_image(program):
    """The file a process started from `program` runs (/proc/PID/exe): the emulator under one,
    else the program itself."""
    return os.path.realpath(shutil.which(EMULATOR[0]) if EMULATOR else program)


def game_file(name):
    """Path of a game file shipped with boardsim (sim/games/NAME)."""
    return os.path.join(SOURCE_DIR, "sim", "games", name)


# A move in the board's notation, e.g. e2-e4, Nf3xd4, b5xc6/ep, g2xh1/R+, O-O-O, Qa8xf8++.
BOARD_MOVE = re.compile(r"(?P<castling>O-O-O|O-O)(?:\+\+|\+)?"
                        r"|[KQRBN]?(?P<from>[a-h][1-8])[-x](?P<to>[a-h][1-8])"
                        r"(?:/ep|/EP|/(?P<promotion>[QRBN]))?(?:\+\+|\+)?")
RESULTS = ("1-0", "0-1", "1/2-1/2")


def load_moves(name):
    """The moves of a game file (a name under sim/games, or a path), White's first: comments,
    blank lines and a result dropped."""
    path = name if os.path.sep in name else game_file(name)
    moves = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            entry = line.split("#", 1)[0].strip()
            if entry and entry not in RESULTS:
                moves.append(entry)
    return moves


def uci_of(move, white):
    """The UCI text a move in the board's notation must become: from-square, to-square and the
    promotion piece in lower case; castling as the king's two squares."""
    match = BOARD_MOVE.fullmatch(move)
    if not match:
        raise ValueError("not a move in the board's notation: %r" % move)
    if match.group("castling"):
        rank = "1" if white else "8"
        return "e%s%s%s" % (rank, "c" if match.group("castling") == "O-O-O" else "g", rank)
    return match.group("from") + match.group("to") + (match.group("promotion") or "").lower()


def _field(value, width):
    if isinstance(value, int):
        return b"%*d" % (width, value)
    return (value.encode() if isinstance(value, str) else value).rjust(width)


SEARCH_TIME = re.compile(rb" time (\d+) nodes 1")


def without_time(data):
    """The program's output with the time of every search report (milliseconds since its go,
    which no test can know to the digit) written as "T": "info depth 5 score cp 12 time T nodes 1
    pv e2e4". Texts and bytes alike."""
    if isinstance(data, str):
        return SEARCH_TIME.sub(b" time T nodes 1", data.encode("latin-1")).decode("latin-1")
    return SEARCH_TIME.sub(b" time T nodes 1", data)


def search_times(data):
    """The times (milliseconds) of the search reports in the output, in order."""
    if isinstance(data, str):
        data = data.encode("latin-1")
    return [int(t) for t in SEARCH_TIME.findall(data)]


def sendinfo(depth, score, pv):
    """A search report as the board sends it, its fields in the board's fixed columns: the mark
    in 1-8, the depth in 18-19, the score in 21-26, the variation from 29; CR LF at the end.
    Depth and score are numbers, or bytes set right-aligned in their columns as they are."""
    pv = pv.encode("latin-1") if isinstance(pv, str) else pv
    line = b"Sendinfo" + b" " * 9 + _field(depth, 2) + b" " + _field(score, 6) + b"  " + pv
    assert len(line) - len(pv) == 28, "a field overflows its columns"
    return line + CRLF


# ---------------------------------------------------------------------------------------------
# Working directories and the settings file


class WorkDir:
    """A scratch directory, removed by cleanup() unless ZEPH_KEEP_TMP is set."""

    def __init__(self, prefix="zeph-bb-"):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        """Writes bytes (or text, as UTF-8) to a file in the directory; returns its path."""
        path = self.file(name)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def cleanup(self):
        if not os.environ.get("ZEPH_KEEP_TMP"):
            shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


def write_ini(directory, ports=None, lines=()):
    """Writes DIRECTORY/zephrantile.ini: "comN=PATH" for each entry of `ports` ({1: path}),
    then the extra `lines` (text or bytes) as they are, each ended by CR LF."""
    directory = getattr(directory, "path", directory)
    body = b""
    for number, path in sorted((ports or {}).items()):
        body += b"com%d=%s\r\n" % (number, os.fsencode(path))
    for line in lines:
        body += (line.encode() if isinstance(line, str) else line) + CRLF
    path = os.path.join(directory, SETTINGS_FILE)
    with open(path, "wb") as f:
        f.write(body)
    return path


# ---------------------------------------------------------------------------------------------
# Where the program finds its settings

SYSTEM_SETTINGS_FILE = "/etc/zephrantile.ini"
_scratch_home = None


def scratch_home():
    """An empty folder that stands for the user's home in every run of the program that a test
    gives no HOME of its own, so that no user's own settings file is ever read; removed when the
    test process ends (unless ZEPH_KEEP_TMP is set)."""
    global _scratch_home
    if _scratch_home is None:
        _scratch_home = tempfile.mkdtemp(prefix="zeph-home-")
        if not os.environ.get("ZEPH_KEEP_TMP"):
            atexit.register(shutil.rmtree, _scratch_home, True)
    return _scratch_home


def program_env(env=None):
    """The environment a run of the program gets: `env` (else this process's), with HOME and
    XDG_CONFIG_HOME in scratch_home() wherever they are missing or still this process's own
    (inherited, a real user's); values a test set itself stay (an empty XDG_CONFIG_HOME counts
    as unset for the program, which then looks in HOME/.config)."""
    env = dict(os.environ if env is None else env)
    home = scratch_home()
    for name, scratch in (("HOME", home), ("XDG_CONFIG_HOME", os.path.join(home, ".config"))):
        if name not in env or env[name] == os.environ.get(name):
            env[name] = scratch
    return env


def settings_file_for(directory, env=None):
    """The settings file the program started in `directory` with `env` (as program_env makes
    it) reads, in the program's order, or None when it finds none."""
    env = program_env(env)
    xdg = env.get("XDG_CONFIG_HOME", "")
    home = env.get("HOME", "")
    user = (os.path.join(xdg, "zephrantile", SETTINGS_FILE) if xdg.startswith("/") else
            os.path.join(home, ".config", "zephrantile", SETTINGS_FILE) if home else None)
    for path in (os.path.join(directory, SETTINGS_FILE), user, SYSTEM_SETTINGS_FILE):
        if path and os.path.isfile(path) and os.access(path, os.R_OK):
            return path
    return None


def _ini_entries(directory, env=None):
    """(port table {number: path}, port name from "com=" or None) as the program reads them
    from the settings file it finds."""
    table, port_name = {}, None
    path = settings_file_for(directory, env)
    if path is None:
        return table, port_name
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return table, port_name
    for raw in data.split(b"\n"):
        line = raw[:-1] if raw.endswith(b"\r") else raw
        line = line.replace(b" ", b"").decode("latin-1")
        match = re.match(r"(?i)com(\d+)=(.*)$", line)
        if match:
            table[int(match.group(1))] = match.group(2)
        elif line.lower().startswith("com="):
            port_name = line[4:]
    return table, port_name


# The machine's own serial devices and consoles: never a test's port.
REAL_DEVICE = re.compile(r"/dev/(tty(S|USB|ACM|AMA)|console$|tty\d*$|ttyprintk$)")


def names_device_directly(name):
    """Whether the program opens this port name as written (a device path or a network port)
    instead of looking a port number up in the port table."""
    return name.startswith("/") or re.match(r"(?i)(socket|rfc2217)://", name) is not None


def _port_name(args, directory, env=None):
    """The port name the program will use (argument 1, else "com=", else COM1:), as the
    program holds it, or None when it will open no port (help screen)."""
    args = [a.decode("latin-1") if isinstance(a, bytes) else a for a in args]
    if args and args[0].lower() in ("/?", "/h"):
        return None
    _, ini_name = _ini_entries(directory, env)
    name = args[0] if args and args[0] else (ini_name if ini_name is not None else "COM1:")
    return name if names_device_directly(name) else name.upper()


def port_number_for(args, directory, env=None):
    """The port number the program will open with these arguments in this directory, or None
    when it will open none (help screen) or opens a device it is given directly."""
    name = _port_name(args, directory, env)
    if name is None or names_device_directly(name):
        return None
    if name.startswith("SER:"):
        return 1
    match = re.match(r"COM(\d*):", name)
    if match and match.group(1) and int(match.group(1)) > 0:
        return int(match.group(1))
    return 1  # port 0 (or a name the program refuses) means port 1; guard it all the same


def check_port_mapped(directory, args=(), env=None):
    """Raises HarnessError unless the port the program would open is mapped in the settings
    file it finds (with `env`, as program_env makes it) to something other than a real serial
    device; a device given directly (argument 1 or "com=") must itself be no real serial device,
    nor lead to one."""
    name = _port_name(args, directory, env)
    if name is None or re.match(r"(?i)(socket|rfc2217)://", name):
        return
    if name.lower() == "auto":
        # The board looked for on every device of the port table, or, without one, on the
        # machine's serial ports: a test must give a table, and each of its devices counts.
        table, _ = _ini_entries(directory, env)
        if not table:
            raise HarnessError("refusing to start: port auto without a port table in %s would "
                               "probe the machine's serial ports" %
                               (settings_file_for(directory, env) or "any settings file"))
        for number, path in table.items():
            if REAL_DEVICE.match(path) or REAL_DEVICE.match(os.path.realpath(path)):
                raise HarnessError("refusing to start: port auto would try COM%d, the real "
                                   "device %s" % (number, path))
        return
    if names_device_directly(name):
        for path in (name, os.path.realpath(name)):
            if REAL_DEVICE.match(path):
                raise HarnessError("refusing to start: %s is the real device %s" % (name, path))
        return
    number = port_number_for(args, directory, env)
    table, _ = _ini_entries(directory, env)
    path = table.get(number)
    if not path:
        raise HarnessError("refusing to start: COM%d is not mapped in %s; the program would "
                           "open a real serial port" %
                           (number, settings_file_for(directory, env) or
                            "any settings file (none found)"))
    if REAL_DEVICE.match(path) or REAL_DEVICE.match(os.path.realpath(path)):
        raise HarnessError("refusing to start: COM%d maps to the real device %s" % (number, path))


# ---------------------------------------------------------------------------------------------
# Reading pipes with time-outs


class _LineReader:
    """Reads a pipe in a background thread and hands out its lines (bytes up to and including
    LF; a last unterminated piece at end of file too). None in the queue marks end of file."""

    def __init__(self, stream):
        self._stream = stream
        self._queue = queue.Queue()
        self.lines = []  # every line handed out so far
        self.eof = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        pending = b""
        fd = self._stream.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            pending += chunk
            while True:
                end = pending.find(b"\n")
                if end < 0:
                    break
                self._queue.put(pending[:end + 1])
                pending = pending[end + 1:]
        if pending:
            self._queue.put(pending)
        self._queue.put(None)

    def join(self, timeout):
        self._thread.join(timeout)

    def get(self, timeout):
        """The next line, None at end of file; raises queue.Empty on time-out."""
        if self.eof:
            return None
        line = self._queue.get(timeout=max(timeout, 0))
        if line is None:
            self.eof = True
        else:
            self.lines.append(line)
        return line


def _shorten(data, limit=300):
    """repr of `data`, cut in the middle when long, for messages."""
    if len(data) <= limit:
        return repr(data)
    return "%r ... (%d bytes) ... %r" % (data[:limit // 2], len(data), data[-limit // 2:])


def strip_line_end(line):
    """A line without its CR LF (or bare LF)."""
    if line.endswith(b"\r\n"):
        return line[:-2]
    if line.endswith(b"\n"):
        return line[:-1]
    return line


# ---------------------------------------------------------------------------------------------
# /proc


def text_of_file(path):
    """The whole text of a log or error file (any bytes kept), or "" while it does not exist."""
    try:
        with open(path, encoding="latin-1") as f:
            return f.read()
    except OSError:
        return ""


def cpu_ticks(pid):
    """User + system CPU time the process itself has used so far, in clock ticks (/proc/PID/stat;
    works on a process that has ended and not been reaped yet)."""
    with open("/proc/%d/stat" % pid, "rb") as f:
        fields = f.read().rsplit(b")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_seconds(pid):
    """User + system CPU seconds the process has used so far (Linux /proc)."""
    return cpu_ticks(pid) / CLK_TCK


def schedstat_ns(pid):
    """Time the process's threads have spent on a CPU, in nanoseconds, from the scheduler's
    statistics (/proc/PID/task/*/schedstat); None where those are missing."""
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task), "rb") as f:
                total += int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None
    return total


def cpu_ns(pid):
    """CPU time the process has used so far, in nanoseconds, summed over its threads: the
    scheduler's statistics, or the clock ticks of /proc/PID/stat (10 ms steps) where those are
    missing. Works on a process that has ended and not been reaped yet."""
    ns = schedstat_ns(pid)
    return ns if ns is not None else cpu_ticks(pid) * 1_000_000_000 // CLK_TCK


def status_value(pid, key):
    """A numeric field of /proc/PID/status (VmHWM and VmRSS in kB; context switch counts)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise HarnessError("no %s in /proc/%d/status" % (key, pid))


def peak_memory_kb(pid):
    """The process's peak resident memory so far (VmHWM), in kB."""
    return status_value(pid, "VmHWM")


def emulator_code_kb(pid):
    """Under qemu-user, the resident kB of the emulator's buffer of translated code (its
    anonymous mappings that are readable, writable and executable at once), which grows as the
    program runs code it has not run before and never shrinks; 0 when not under the emulator."""
    if not EMULATOR:
        return 0
    total = 0
    code = False
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].endswith(":"):
                # A mapping's header: address range, permissions, offset, device, inode, path.
                code = len(fields) == 5 and fields[1] == "rwxp"
            elif code and fields[0] == "Rss:":
                total += int(fields[1])
    return total


def cpu_fraction(pid, seconds):
    """Share of one CPU that the process used over the next `seconds` (0.0 .. 1.0+)."""
    before = cpu_seconds(pid)
    start = time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / (time.monotonic() - start)


def process_state(pid):
    """The one-letter state from /proc/PID/stat: R running, S sleeping, Z zombie, ..."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def holds_open(pid, path):
    """Whether process `pid` has the file `path` open (its /proc/PID/fd links)."""
    wanted = os.path.realpath(path)
    directory = "/proc/%d/fd" % pid
    try:
        names = os.listdir(directory)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(directory, name)) == wanted:
                return True
        except OSError:
            pass
    return False


def wait_until(test, what, timeout=DEFAULT_TIMEOUT):
    """Waits until `test()` is true; raises, naming `what`, when it is not within `timeout`."""
    deadline = time.monotonic() + timeout
    while not test():
        if time.monotonic() >= deadline:
            raise HarnessError("%s: not within %.1f s" % (what, timeout))
        time.sleep(0.01)


def unread_count(fd):
    """Bytes waiting to be read on the tty `fd`. A poll first pushes bytes that were written
    before the tty was opened (the kernel keeps them apart, out of the count, until then)."""
    select.select([fd], [], [], 0)
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4), "little")


def hang_up(fd):
    """Hangs up the terminal `fd` as the kernel does when a USB adapter is unplugged: every read
    of it returns 0 from now on (TIOCVHANGUP, needs root)."""
    fcntl.ioctl(fd, TIOCVHANGUP)


def can_vhangup():
    """Whether this process may hang a terminal up (TIOCVHANGUP needs CAP_SYS_ADMIN)."""
    master, slave = os.openpty()
    try:
        hang_up(slave)
        return True
    except OSError:
        return False
    finally:
        os.close(slave)
        os.close(master)


# ---------------------------------------------------------------------------------------------
# The simulated board


class Board:
    """A running boardsim, started in `workdir` (relative paths in `args` count from there).
    The dialogue log goes to WORKDIR/boardsim.log, errors to
    WORKDIR/boardsim.err; with ini=True boardsim writes WORKDIR/zephrantile.ini mapping COM1 to
    its slave. Standard input is a pipe held here, so boardsim ends when the test process dies.

    Log records (see sim/sim_log.hpp) look like "   0.382 < OPEN": "<" from the program,
    ">" sent by the board, "#" notes. For settings of your own, pass ini=False and call
    write_ini(workdir, {1: board.slave_path}, [...]) yourself."""

    @classmethod
    def with_script(cls, workdir, script, *args, **kwargs):
        """A board running `script` (the text of a script, see sim/script_mode.hpp)."""
        directory = getattr(workdir, "path", workdir)
        path = os.path.join(directory, "board-script.txt")
        with open(path, "w", encoding="latin-1") as f:
            f.write(script)
        return cls(workdir, "--script", path, *args, **kwargs)

    def __init__(self, workdir, *args, ini=True, binary=None, timeout=DEFAULT_TIMEOUT,
                 log_name="boardsim.log"):
        self.workdir = getattr(workdir, "path", workdir)
        self.log_path = os.path.join(self.workdir, log_name)
        self.err_path = os.path.join(self.workdir, log_name.rsplit(".", 1)[0] + ".err")
        command = [os.path.abspath(binary or BOARDSIM_BIN)] + list(args) + ["--log", self.log_path,
                                                           "--watch-stdin"]
        if ini:
            command += ["--ini", self.workdir]
        self._err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._err, cwd=self.workdir)
        self.slave_path = self._read_first_line(timeout)

    def _read_first_line(self, timeout):
        fd = self.proc.stdout.fileno()
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(remaining, 0))
            if not ready:
                self.stop()
                raise HarnessError("boardsim did not name its slave within %.1f s" % timeout)
            chunk = os.read(fd, 1)
            if not chunk:
                status = self.proc.wait(timeout=5)
                raise HarnessError("boardsim ended (status %d) before naming its slave: %s" %
                                   (status, self.stderr_text().strip()))
            data += chunk
        match = re.match(r"boardsim: board on (\S+)$", data.decode().strip())
        if not match:
            raise HarnessError("unexpected first line from boardsim: %r" % data)
        return match.group(1)

    @property
    def pid(self):
        return self.proc.pid

    def log_text(self):
        return text_of_file(self.log_path)

    def log_records(self):
        """[(seconds, direction, text)] of the log so far."""
        records = []
        for line in self.log_text().splitlines():
            match = re.match(r"\s*(\d+\.\d+) (.) ?(.*)$", line)
            if match:
                records.append((float(match.group(1)), match.group(2), match.group(3)))
        return records

    def received(self):
        """Texts of the lines that came from the program, as logged (escaped)."""
        return [text for _, direction, text in self.log_records() if direction == "<"]

    def wait_for_log(self, wanted, timeout=DEFAULT_TIMEOUT):
        """Waits until a log line contains `wanted` (a text) or satisfies it (a function of
        the line); returns that line."""
        test = wanted if callable(wanted) else (lambda line: wanted in line)
        deadline = time.monotonic() + timeout
        while True:
            for line in self.log_text().splitlines():
                if test(line):
                    return line
            if time.monotonic() >= deadline:
                raise HarnessError("boardsim log has no line with %r after %.1f s:\n%s" %
                                   (wanted, timeout, self.log_text()))
            time.sleep(0.02)

    def stderr_text(self):
        return text_of_file(self.err_path)

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for boardsim to end; returns its exit status."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("boardsim still running after %.1f s; log:\n%s" %
                               (timeout, self.log_text())) from None

    def stop(self):
        """Ends boardsim if it still runs (closing its standard input first); idempotent."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self._err.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# ---------------------------------------------------------------------------------------------
# A bare pseudo-terminal, for tests that play the board byte by byte themselves


class Channel:
    """Reading and writing a descriptor (an end of a pty, a pipe) with deadlines, the one reader
    of bytes until a deadline in this library; `closed` turns true when the other end has gone
    (EIO or a 0-byte read)."""

    def __init__(self, fd):
        self.fd = fd
        self._buffer = b""
        self.closed = False

    def write(self, data):
        data = data.encode("latin-1") if isinstance(data, str) else data
        view = memoryview(data)
        while view:
            _, writable, _ = select.select([], [self.fd], [], DEFAULT_TIMEOUT)
            if not writable:
                raise HarnessError("the pty did not take %d more bytes" % len(view))
            view = view[os.write(self.fd, view):]

    def _fill(self, timeout):
        """Reads what comes within `timeout`; False on time-out or when the other end is gone."""
        if self.closed or self.fd is None:
            return False
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:  # EIO: the other end is gone
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self._buffer += chunk
        return True

    def read_until(self, terminator=b"\n", timeout=DEFAULT_TIMEOUT):
        """Bytes up to and including `terminator`; raises HarnessError on time-out."""
        deadline = time.monotonic() + timeout
        while terminator not in self._buffer:
            if not self._fill(deadline - time.monotonic()) and (
                    self.closed or time.monotonic() >= deadline):
                raise HarnessError("no %r within %.1f s (got %s)%s" % (
                    terminator, timeout, _shorten(self._buffer), " - the other end is gone"
                    if self.closed else ""))
        end = self._buffer.index(terminator) + len(terminator)
        data, self._buffer = self._buffer[:end], self._buffer[end:]
        return data

    def line(self, timeout=DEFAULT_TIMEOUT):
        """The next line with its line end, as it came."""
        return self.read_until(b"\n", timeout)

    def expect_line(self, text, timeout=DEFAULT_TIMEOUT):
        """Asserts that the next line is `text` (bytes or str) followed by CR LF."""
        wanted = (text.encode("latin-1") if isinstance(text, str) else text) + CRLF
        line = self.line(timeout)
        if line != wanted:
            raise HarnessError("expected %r, got %r" % (wanted, line))
        return line

    def peek(self):
        """What has been read and not taken yet."""
        return self._buffer

    def take_waiting(self):
        """What has been read already plus everything waiting now, without waiting for more."""
        while self._fill(0):
            pass
        data, self._buffer = self._buffer, b""
        return data

    def read_available(self, quiet=0.2):
        """Everything that arrives until nothing has come for `quiet` seconds."""
        while self._fill(quiet):
            pass
        data, self._buffer = self._buffer, b""
        return data

    def wait_closed(self, timeout=DEFAULT_TIMEOUT):
        """Reads (and keeps) until the other end has gone; False on time-out."""
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self._fill(deadline - time.monotonic())
        return self.closed


class RawPty(Channel):
    """A pty pair whose master the test drives, playing the board byte by byte. The slave is
    set raw and a slave descriptor is held (so master reads do not fail before the program
    opens the slave) until release_slave(); after that, `closed` means the program closed it."""

    def __init__(self):
        master, self._slave = os.openpty()
        self._hold = None
        super().__init__(master)
        self.slave_path = os.ttyname(self._slave)
        tty.setraw(self._slave, termios.TCSANOW)

    @property
    def master(self):
        return self.fd

    def release_slave(self):
        if self._slave is not None:
            os.close(self._slave)
            self._slave = None

    def unread_by_program(self):
        """Bytes written to the master that the program has not read yet."""
        fd = os.open(self.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return unread_count(fd)
        finally:
            os.close(fd)

    def hangup(self):
        """TIOCVHANGUP on the slave: the program's reads return 0 from now on (needs root)."""
        fd = self._slave if self._slave is not None else os.open(
            self.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            hang_up(fd)
        finally:
            os.close(fd)
            self._slave = None

    def close_master(self):
        """The board's side goes away, as a board switched off with its cable does. A slave
        descriptor is held until close(), so that the pty's number is not given to another
        test's pty meanwhile: the program, which looks for a lost port again every second,
        then finds this one gone (its open fails) and never another test's."""
        if self.fd is not None:
            if self._slave is None and self._hold is None:
                try:
                    self._hold = os.open(self.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                except OSError:
                    pass
            os.close(self.fd)
            self.fd = None
            self.closed = True

    def close(self):
        self.close_master()
        self.release_slave()
        if self._hold is not None:
            os.close(self._hold)
            self._hold = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class SlaveEnd(Channel):
    """The serial-port end of a pty (e.g. boardsim's slave), opened as the program opens its
    port: read-write, no controlling terminal, raw. For tests of boardsim itself."""

    def __init__(self, path):
        super().__init__(os.open(path, os.O_RDWR | os.O_NOCTTY))
        tty.setraw(self.fd, termios.TCSANOW)

    def unread(self):
        """Bytes the board has sent that have not been read from this end yet."""
        return unread_count(self.fd)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------------------------
# The program under test


def _guard(guard, workdir, args, env):
    if guard is None:
        check_port_mapped(workdir, args, env)
    else:
        guard(workdir, args)


def start_process(workdir, args=(), binary=None, launcher=(), guard=None, stderr=None,
                  **popen):
    """Starts the program (under `launcher`, e.g. ["wine"]) in `workdir` with pipes on standard
    input and output, once `guard(workdir, args)` has passed: by default `check_port_mapped`,
    which refuses a port that is not mapped away from the real serial devices. Its environment
    is `popen`'s "env" through program_env: never a real user's HOME. Every driver starts the
    program through here."""
    workdir = getattr(workdir, "path", workdir)
    popen["env"] = program_env(popen.get("env"))
    _guard(guard, workdir, args, popen["env"])
    return subprocess.Popen(list(launcher) + [os.path.abspath(binary or ZEPH_BIN)] + list(args),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                            cwd=workdir, **popen)


class RawProgram:
    """The program under test, its standard output read as raw bytes with deadlines (line ends
    exactly as written), for checks of the bytes themselves and for drivers that read the pipe
    on their own (`stdout_fd`). Started in `workdir`, under `launcher` (e.g. ["wine"]) when given,
    after `guard(workdir, args)` has passed: by default `check_port_mapped`; a launcher with a
    port mapping of its own passes its own check. Standard error goes to WORKDIR/program.err.
    `user` runs the program as that user (the caller must be root)."""

    def __init__(self, workdir, args=(), binary=None, launcher=(), guard=None, user=None,
                 stderr_name="program.err", **popen):
        self.workdir = getattr(workdir, "path", workdir)
        popen["env"] = program_env(popen.get("env"))
        _guard(guard, self.workdir, args, popen["env"])  # before any file is made
        if user is not None:
            popen.update(user=user, group=pwd.getpwnam(user).pw_gid, extra_groups=[])
        self.err_path = os.path.join(self.workdir, stderr_name)
        self._err = open(self.err_path, "wb")
        try:
            self.proc = start_process(self.workdir, args, binary, launcher, guard, self._err,
                                      **popen)
        except BaseException:
            self._err.close()
            raise
        self._start_reading()

    def _start_reading(self):
        self.out = Channel(self.proc.stdout.fileno())

    @property
    def pid(self):
        return self.proc.pid

    @property
    def stdout_fd(self):
        return self.proc.stdout.fileno()

    def send(self, line):
        """Writes one command line (LF added) to the program's standard input."""
        data = line.encode() if isinstance(line, str) else line
        self.write(data + b"\n")

    def write(self, data):
        """Writes bytes as they are to the program's standard input."""
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError) as error:
            raise HarnessError("cannot send %r: %s\n%s" % (data, error, self.transcript()))

    def close_input(self):
        """Ends the program's standard input (idempotent)."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass

    def transcript(self):
        """What the program has written so far, for messages."""
        return "  " + _shorten(self.out.peek()) + "\n"

    def running(self):
        return self.proc.poll() is None

    def cpu_seconds(self):
        return cpu_seconds(self.pid)

    def line(self, timeout=DEFAULT_TIMEOUT):
        """The next standard output line, its line end included as written."""
        return self.out.read_until(b"\n", timeout)

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end; returns its exit status."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("the program still runs after %.1f s; output:\n%s" %
                               (timeout, self.transcript())) from None

    def rest_of_output(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end; returns the output not read yet. The end of the process
        counts, not the end of the pipe (wine's background processes may hold it open)."""
        self.wait(timeout)
        return self.out.take_waiting()

    def end_within(self, timeout):
        """Waits up to `timeout` seconds for the program to end, without reaping it yet, so that
        its CPU time can still be read. Returns (exit status, CPU ns at its end), or None when
        it is still running. A program killed by a signal gives a negative status."""
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.returncode is not None:
                return self.proc.returncode, None
            if os.waitid(os.P_PID, self.proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
                cpu = cpu_ns(self.proc.pid)
                return self.proc.wait(), cpu
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.005)

    def stderr_bytes(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def stderr_text(self):
        return self.stderr_bytes().decode("latin-1")

    def kill(self):
        """Ends the program if it still runs and closes its pipes; idempotent."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.close_input()
        self._stop_reading()
        for stream in (self.proc.stdout, self._err):
            try:
                stream.close()
            except (OSError, ValueError):
                pass

    def _stop_reading(self):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()



class Program(RawProgram):
    """The program under test as most tests use it: its output read in a background thread, so
    that it never blocks on a full pipe, and handed out in lines with time-outs; everything read
    is kept in `lines` (raw bytes) for messages. Started as a RawProgram is."""

    def _start_reading(self):
        self._reader = _LineReader(self.proc.stdout)

    def _stop_reading(self):
        self._reader.join(1.0)

    @property
    def lines(self):
        return self._reader.lines

    def transcript(self):
        return "".join("  " + line.decode("latin-1").rstrip("\r\n") + "\n"
                       for line in self._reader.lines)

    def line(self, timeout=DEFAULT_TIMEOUT):
        """The next output line with its line end (raises at end of output)."""
        line = self.read_raw_line(timeout)
        if line is None:
            raise HarnessError("output ended; so far:\n%s" % self.transcript())
        return line

    def rest_of_output(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end; returns the output not read yet."""
        self.wait(timeout)
        return b"".join(iter(lambda: self.read_raw_line(timeout), None))

    def read_raw_line(self, timeout=DEFAULT_TIMEOUT):
        """The next output line with its line end, or None at end of output."""
        try:
            return self._reader.get(timeout)
        except queue.Empty:
            raise HarnessError("no output line from the program within %.1f s; so far:\n%s" %
                               (timeout, self.transcript())) from None

    def read_line(self, timeout=DEFAULT_TIMEOUT):
        """The next output line as text (latin-1) without its line end; None at end of output."""
        line = self.read_raw_line(timeout)
        return None if line is None else strip_line_end(line).decode("latin-1")

    def expect(self, text, timeout=DEFAULT_TIMEOUT):
        """Asserts that the next line is exactly `text` ended by LF alone."""
        line = self.read_raw_line(timeout)
        wanted = text.encode("latin-1") + EOL
        if line != wanted:
            raise HarnessError("expected %r, got %r; so far:\n%s" %
                               (wanted, line, self.transcript()))
        return text

    def expect_prefix(self, prefix, timeout=DEFAULT_TIMEOUT):
        """Asserts that the next line begins with `prefix`; returns the line's text."""
        line = self.read_line(timeout)
        if line is None or not line.startswith(prefix):
            raise HarnessError("expected a line beginning %r, got %r; so far:\n%s" %
                               (prefix, line, self.transcript()))
        return line

    def read_until(self, wanted, timeout=DEFAULT_TIMEOUT):
        """Reads lines until one equals `wanted` (text) or satisfies it (a function of the
        text); returns all lines read, the matching one last. All within `timeout`."""
        test = wanted if callable(wanted) else (lambda line: line == wanted)
        deadline = time.monotonic() + timeout
        read = []
        while True:
            line = self.read_line(deadline - time.monotonic())
            if line is None:
                raise HarnessError("output ended before %r; so far:\n%s" %
                                   (wanted, self.transcript()))
            read.append(line)
            if test(line):
                return read

    def read_rest(self, timeout=DEFAULT_TIMEOUT):
        """All lines up to the end of output (texts); raises when it does not end in time."""
        deadline = time.monotonic() + timeout
        read = []
        while True:
            line = self.read_line(deadline - time.monotonic())
            if line is None:
                return read
            read.append(line)

    def assert_silent(self, seconds):
        """Asserts that no output line comes within `seconds`."""
        try:
            line = self._reader.get(seconds)
        except queue.Empty:
            return
        raise HarnessError("expected no output for %.1f s, got %r" % (seconds, line))


class PtyRun(RawProgram):
    """One run of the program in a scratch directory whose settings map COM1 to a fresh raw
    pty; the test plays the board on its master (`board`) and the GUI on the program's pipes.
    `ini_lines` go into the settings file after the mapping; `before_start` is called with the
    run once the pty and the settings file exist."""

    def __init__(self, args=(), ini_lines=(), map_com1=True, user=None, before_start=None,
                 **kwargs):
        self.dir = WorkDir()
        self.board = RawPty()
        self.slave_path = self.board.slave_path
        try:
            write_ini(self.dir, {1: self.slave_path} if map_com1 else {}, ini_lines)
            if user is not None:
                os.chmod(self.dir.path, 0o755)
                os.chmod(self.dir.file(SETTINGS_FILE), 0o644)
            if before_start is not None:
                before_start(self)
            super().__init__(self.dir, args, user=user, **kwargs)
        except BaseException:
            self.board.close()
            self.dir.cleanup()
            raise

    @property
    def master(self):
        return self.board.master

    @property
    def slave(self):
        """The test's own descriptor of the port: a hang-up reaches every open copy alike."""
        return self.board._slave

    def board_line(self, timeout=DEFAULT_TIMEOUT):
        """The next line the program sent the board, CR LF included."""
        return self.board.read_until(CRLF, timeout)

    def board_says(self, data):
        self.board.write(data)

    def board_rest(self, timeout=1.0):
        """Everything else the program sends the board until it closes the port or ends."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not self.board.closed:
            if not self.board._fill(0.05) and self.proc.poll() is not None:
                break
        return self.board.take_waiting()

    def greet(self, identification=BOARD_ID):
        """Plays the board's side of the greeting; returns the program's first output line."""
        if self.board_line() + self.board_line() != OPENED:
            raise HarnessError("the program did not open the line with ENGLISH and OPEN")
        self.board_says(identification + ETB)
        first = self.line()
        if self.board_line() != b"SENDINFO ON" + CRLF:
            raise HarnessError("the program did not ask for search reports")
        self.board_says(b"ok" + ETB)
        return first

    def close(self):
        self.kill()
        self.board.close()
        self.dir.cleanup()


# ---------------------------------------------------------------------------------------------
# A network serial port: ser2net serving a pseudo-terminal on the loopback interface

SER2NET = "/usr/sbin/ser2net"
SER2NET_SPEED = "9600"  # the line speed ser2net sets until a client asks for another


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening_ports():
    """The local TCP ports in LISTEN state (Linux /proc/net/tcp and tcp6)."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A":
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


class Ser2net:
    """ser2net serving the pseudo-terminal `device` on 127.0.0.1, raw TCP (`telnet` False) or
    RFC 2217, from a configuration written into `work`. Ready once its port listens: a probe
    connection would open the board's line, which a board counts as the adapter's. `port` makes
    it listen on that TCP port (a server started again where the last one was), else a free
    one."""

    def __init__(self, work, device, telnet, speed=SER2NET_SPEED, port=None):
        self.port = port or free_port()
        accepter = ("telnet(rfc2217),tcp,127.0.0.1,%d" if telnet else "tcp,127.0.0.1,%d") % \
            self.port
        self.config = work.write("ser2net.yaml", (
            "%%YAML 1.1\n---\n"
            "connection: &board\n"
            "  accepter: %s\n"
            "  connector: serialdev,%s,%sn81,local\n") % (accepter, device, speed))
        self.scheme = "rfc2217" if telnet else "socket"
        self.url = "%s://127.0.0.1:%d" % (self.scheme, self.port)
        self._out = open(work.file("ser2net.out"), "wb")
        self.out_path = work.file("ser2net.out")
        self.proc = subprocess.Popen([SER2NET, "-n", "-d", "-c", self.config],
                                     stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while self.port not in listening_ports():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise HarnessError("ser2net did not listen on %d:\n%s" % (
                    self.port, text_of_file(self.out_path)))
            time.sleep(0.02)

    def kill(self):
        """Kills ser2net at once (SIGKILL): its connections end as the system closes them."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        """Ends ser2net (SIGTERM, then SIGKILL after 5 s); idempotent."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.close()


# ---------------------------------------------------------------------------------------------
# The program's session log ("log=FILE" in zephrantile.ini)

# An entry: the milliseconds since the start, the source in ten columns, the text.
_SESSION_LOG_ENTRY = re.compile(r"^ *\d+ (?P<source>.{10}) (?P<text>.*)$")


def session_log_texts(path, source):
    """Texts of the session log's entries from `source` ("to GUI", "from board", ...)."""
    texts = []
    for line in text_of_file(path).splitlines():
        match = _SESSION_LOG_ENTRY.match(line)
        if match and match.group("source").rstrip() == source:
            texts.append(match.group("text"))
    return texts


def session_log_starts(path):
    """How many runs of the program wrote to the session log (each notes its start)."""
    return sum(1 for text in session_log_texts(path, "note")
               if re.fullmatch(r"zephrantile \S+ started .*", text))


def stray_info_strings(path, identification):
    """(the "info string" lines the session log shows going to the GUI other than the board's
    identification, how many identifications there were). In a normal game the program says
    nothing else to the GUI: no out-of-step note, no lost board."""
    wanted = "info string " + identification
    sent = [text for text in session_log_texts(path, "to GUI") if text.startswith("info string")]
    return [text for text in sent if text != wanted], sent.count(wanted)


# ---------------------------------------------------------------------------------------------
# unittest glue


class BlackBoxCase(unittest.TestCase):
    """A TestCase whose helpers clean up after themselves (boards, programs, directories)."""

    def workdir(self):
        work = WorkDir()
        self.addCleanup(work.cleanup)
        return work

    def start_board(self, workdir, *args, **kwargs):
        board = Board(workdir, *args, **kwargs)
        self.addCleanup(board.stop)
        return board

    def start_script_board(self, workdir, script, *args, **kwargs):
        board = Board.with_script(workdir, script, *args, **kwargs)
        self.addCleanup(board.stop)
        return board

    def start_program(self, workdir, args=(), **kwargs):
        program = Program(workdir, args, **kwargs)
        self.addCleanup(program.kill)
        return program

    def raw_pty(self):
        pty = RawPty()
        self.addCleanup(pty.close)
        return pty

    def slave_end(self, path):
        end = SlaveEnd(path)
        self.addCleanup(end.close)
        return end


def main():
    """Runs the tests of the calling module, verbosely."""
    unittest.main(verbosity=2)
