"""Running the built program for black-box tests: its port mapped to a pseudo-terminal whose
master side the test plays as the board, while the test plays the GUI on the program's standard
input and output."""

import fcntl
import os
import pty
import pwd
import select
import subprocess
import tempfile
import time
import tty

PROGRAM = os.environ.get("ZEPH_BIN", "zephrantile")
ETB = b"\x17"
TIOCVHANGUP = 0x5437  # Linux; not exported by the termios module
STEP_TIMEOUT = 5.0


def sendinfo(depth, score, pv):
    """A search report with its fields in the board's fixed columns."""
    return b"Sendinfo" + b" " * 9 + b"%2d" % depth + b" " + b"%6d" % score + b"  " + pv + b"\r\n"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", "rb") as f:
        fields = f.read().rsplit(b")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_ns(pid):
    """CPU time the process has used so far, in nanoseconds, summed over its threads. Works on a
    process that has ended and not been reaped yet. Falls back to the clock ticks of
    /proc/PID/stat (10 ms steps) where the scheduler statistics are missing."""
    try:
        total = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat", "rb") as f:
                total += int(f.read().split()[0])
        return total
    except (OSError, ValueError, IndexError):
        return int(cpu_seconds(pid) * 1e9)


class Run:
    """One run of the program in a scratch directory whose settings map COM1 to a pty."""

    def __init__(self, args=(), ini_lines=(), map_com1=True, user=None, before_start=None):
        """`user` runs the program as that user (the caller must be root); `before_start` is
        called with this run once the pty and the settings file exist, before the program
        starts."""
        self.dir = tempfile.TemporaryDirectory()
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.slave_path = os.ttyname(slave)
        # Our copy of the slave stays open: without one, reads on the master fail until the
        # program has opened the port. A hang-up reaches every open copy alike.
        self.slave = slave
        lines = list(ini_lines)
        if map_com1:
            lines.append(f"com1={self.slave_path}")
        with open(os.path.join(self.dir.name, "zephrantile.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        identity = {}
        if user is not None:
            os.chmod(self.dir.name, 0o755)
            os.chmod(os.path.join(self.dir.name, "zephrantile.ini"), 0o644)
            identity = {"user": user, "group": user_group(user), "extra_groups": []}
        if before_start is not None:
            before_start(self)
        self.proc = subprocess.Popen([PROGRAM, *args], cwd=self.dir.name, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, **identity)
        self.out = b""
        self.board_in = b""

    # --- the GUI side
    def send(self, text):
        self.proc.stdin.write(text)
        self.proc.stdin.flush()

    def close_input(self):
        self.proc.stdin.close()

    def line(self, timeout=STEP_TIMEOUT):
        """The next stdout line, its line end (LF alone on this host) included."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.out:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"no line from the program; have {self.out!r}")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise AssertionError(f"program output ended; have {self.out!r}")
            self.out += chunk
        line, self.out = self.out.split(b"\n", 1)
        return line + b"\n"

    def rest_of_output(self, timeout=STEP_TIMEOUT):
        self.wait(timeout)
        return self.out + self.proc.stdout.read()

    def wait(self, timeout=STEP_TIMEOUT):
        return self.proc.wait(timeout)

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

    # --- the board side
    def board_line(self, timeout=STEP_TIMEOUT):
        """The next line the program sent the board, CR LF included."""
        deadline = time.monotonic() + timeout
        while b"\r\n" not in self.board_in:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                raise AssertionError(f"nothing from the program on the board side; have {self.board_in!r}")
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError(f"the board line closed; have {self.board_in!r}")
            self.board_in += chunk
        line, self.board_in = self.board_in.split(b"\r\n", 1)
        return line + b"\r\n"

    def board_says(self, data):
        os.write(self.master, data)

    def close_master(self):
        """The board side goes away: the master is closed, and reads of the port fail."""
        os.close(self.master)
        self.master = os.open("/dev/null", os.O_RDONLY)  # keeps close() simple

    def board_rest(self, timeout=1.0):
        """Everything else the program sends the board until it closes the port."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not select.select([self.master], [], [], 0.05)[0]:
                if self.proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.board_in += chunk
        data, self.board_in = self.board_in, b""
        return data

    def greet(self, identification=b"Test Board 2.0"):
        assert self.board_line() == b"ENGLISH\r\n"
        assert self.board_line() == b"OPEN\r\n"
        self.board_says(identification + ETB)
        first = self.line()
        assert self.board_line() == b"SENDINFO ON\r\n"
        self.board_says(b"ok" + ETB)
        return first

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass
        os.close(self.master)
        os.close(self.slave)
        self.dir.cleanup()


def user_group(user):
    return pwd.getpwnam(user).pw_gid


def hang_up(fd):
    """Hangs up the terminal as the kernel does when a USB adapter is unplugged: every read of
    it returns 0 from now on."""
    fcntl.ioctl(fd, TIOCVHANGUP)
