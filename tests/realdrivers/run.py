#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The program on real serial drivers: Linux's 8250 UART driver and its ftdi_sio USB adapter
driver, in a QEMU virtual machine (emulated, no KVM needed), each wired to a simulated board
(boardsim) on a pseudo-terminal of the host.

One guest is booted for every scenario. Its console (ttyS0) carries the guest runner's reports
("@@..." lines, see guest_runner.cpp) and its requests: the host plugs a USB serial adapter
onto a board line or pulls it (device_add / device_del on the QEMU monitor), and starts a GUI
when the guest's GUI line is ready. The guest's ttyS1 and ttyS2 are 16550 UARTs wired to
boards; ttyS3 is the line on which the program in the guest takes its standard input and
output from polyglot on the host. What the guest's drivers did to the lines (speed, data bits,
parity, stop bits, the adapter's flow control) is read from QEMU's trace afterwards.

Timing promises are measured inside the guest, in its own clock: the guest's time is not the
host's under emulation. Every wait here has a time-out and every failure says what was missing.

Usage: run.py --build DIR [--work DIR] [--kernel VMLINUZ]
  DIR holds the static zephrantile, boardsim and guest_runner (scripts/realdrivers-test.sh
  builds them).
"""

import argparse
import glob
import lzma
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "blackbox"))
import harness  # noqa: E402
from test_polyglot_games import REFUSAL  # noqa: E402

POLYGLOT = os.environ.get("POLYGLOT_BIN", "/usr/games/polyglot")
BOOT_TIMEOUT = 300.0       # from QEMU's start to the guest runner's first report
SCENARIO_TIMEOUT = 300.0   # for one scenario, from its BEGIN to its END
GUI_GAME_TIMEOUT = 900.0   # for the whole game that polyglot plays against the guest
STEP_TIMEOUT = 120.0       # for one step of polyglot's game or one monitor command

GAME = "short-castles-back-rank.txt"
GOES = 5  # moves of the board in the relayed games
# What the program says when the line to the board is lost, and when the board is back.
LOST = "was lost; waiting for it to come back"
BACK = " is back"
VANISHED = "zephrantile: /dev/ttyUSB0: cannot open: No such file or directory"
LOST_LIMIT_MS = 1000  # the program says the line is lost this soon after its device vanished
CPU_LIMIT_US = 50000  # CPU it may use in the guest's 3 s of waiting for the lost board
WAKEUPS_PER_SECOND = 2  # its threads' wake-ups while it waits: it looks once a second
QUIT_LIMIT_MS = 1000  # quit ends a program that waits for its board this soon
BACK_LIMIT_MS = 10000  # from the adapter's return to the line that says the board is back
# The board's move that answers the go which waited for it, in its notation and in UCI.
REPLUG_MOVE = ("e2-e4", "e2e4")

USB_MODULES = ["usb/common/usb-common", "usb/core/usbcore", "usb/host/uhci-hcd",
               "usb/serial/usbserial", "usb/serial/ftdi_sio"]

# The initial line of the UART (19200 7E2) that the guest runner leaves before the program runs.
UNTIDY_UART = "baudrate=19200 parity='E' data=7 stop=2"


class Failure(Exception):
    pass


def log(text):
    print(f"realdrivers: {text}", flush=True)


# --- the guest image ---------------------------------------------------------------------

def find_kernel(wanted):
    """A kernel with its modules installed (Debian's linux-image-amd64) and the USB drivers."""
    kernels = [wanted] if wanted else sorted(glob.glob("/boot/vmlinuz-*"), reverse=True)
    for kernel in kernels:
        version = os.path.basename(kernel)[len("vmlinuz-"):]
        moddir = f"/lib/modules/{version}/kernel/drivers"
        if os.access(kernel, os.R_OK) and all(glob.glob(f"{moddir}/{m}.ko*")
                                              for m in USB_MODULES):
            return kernel, moddir
    raise Failure("no readable kernel in /boot with its USB serial modules installed "
                  "(scripts/install-deps.sh linux-image-amd64; Debian's kernels are readable "
                  "by root only)")


def build_initramfs(work, build, moddir, plan):
    root = os.path.join(work, "initramfs")
    shutil.rmtree(root, ignore_errors=True)
    for sub in ("bin", "modules", "dev", "proc", "sys", "tmp"):
        os.makedirs(os.path.join(root, sub))
    busybox = shutil.which("busybox") or "/bin/busybox"
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    shutil.copy(os.path.join(build, "zephrantile"), os.path.join(root, "bin", "zephrantile"))
    shutil.copy(os.path.join(build, "guest_runner"), os.path.join(root, "bin", "guest_runner"))
    names = []
    for module in USB_MODULES:
        found = sorted(glob.glob(f"{moddir}/{module}.ko*"))[0]
        name = os.path.basename(module) + ".ko"
        with open(found, "rb") as f:
            data = f.read()
        if found.endswith(".xz"):
            data = lzma.decompress(data)
        with open(os.path.join(root, "modules", name), "wb") as f:
            f.write(data)
        names.append(name)
    with open(os.path.join(root, "plan"), "w") as f:
        f.write("\n".join(plan) + "\n")
    init = os.path.join(root, "init")
    with open(init, "w") as f:
        f.write("#!/bin/busybox sh\n"
                "/bin/busybox --install -s /bin\n"
                "mount -t proc proc /proc\n"
                "mount -t sysfs sys /sys\n"
                "mount -t devtmpfs dev /dev\n"
                f"for m in {' '.join(names)}; do insmod /modules/$m || echo \"@@FAIL boot insmod $m\"; done\n"
                "dmesg -n 1\n"
                "/bin/guest_runner /plan\n"
                "poweroff -f\n")
    os.chmod(init, 0o755)
    image = os.path.join(work, "initramfs.cpio")
    files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=files,
                       stdout=out, check=True)
    return image


# --- boards on the host ------------------------------------------------------------------

class Board(harness.Board):
    """A boardsim on a pseudo-terminal of the host (the black-box library's); its log in
    WORK/NAME.log."""

    def __init__(self, work, build, name, args):
        self.name = name
        try:
            super().__init__(work, *args, ini=False, binary=os.path.join(build, "boardsim"),
                             log_name=name + ".log")
        except harness.HarnessError as error:
            raise Failure(f"board {name} did not start: {error}") from None
        self.slave = self.slave_path

    def errors(self):
        return self.stderr_text()

    def has_received(self, text):
        return any(re.match(r"\s*\d+\.\d+ < " + re.escape(text) + r"(\\r\\n)?$", line)
                   for line in self.log_text().splitlines())

    def wait_received(self, text, timeout):
        deadline = time.monotonic() + timeout
        while not self.has_received(text):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def status(self, timeout=5.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


def slow_greeting_script(work):
    """A board that takes OPEN and then sends its identification one byte every half second,
    never ending it: the greeting is still waiting when the adapter is pulled."""
    path = os.path.join(work, "slow-greeting.script")
    with open(path, "w") as f:
        f.write("timeout 600000\nexpect ENGLISH\nexpect OPEN\n")
        for _ in range(240):
            f.write("send .\npause 500\n")
    return path


def replug_script(work):
    """A board that is greeted, sends one search report and thinks until the adapter has been
    pulled out and plugged in again; greeted again then, it makes its move, and takes the CLOSE
    of the quit."""
    def escaped(data):
        return "".join("\\s" if c == " " else "\\r" if c == "\r" else "\\n" if c == "\n"
                       else c for c in data.decode("latin-1"))
    path = os.path.join(work, "replug.script")
    with open(path, "w") as f:
        f.write("timeout 600000\n"
                "greet\n"
                f"send {escaped(harness.sendinfo(3, 25, REPLUG_MOVE[0] + ' e7-e5'))}\n"
                "note the board thinks until the adapter is back\n"
                "greet\n"
                f"sendline \\s1.\\s{REPLUG_MOVE[0]}\\s00:07\n"
                "expect CLOSE\n")
    return path


def silent_script(work):
    path = os.path.join(work, "silent.script")
    with open(path, "w") as f:
        f.write("silent\n")
    return path


# --- the virtual machine -----------------------------------------------------------------

class Monitor:
    """QEMU's human monitor on a Unix socket."""

    def __init__(self, path):
        deadline = time.monotonic() + 60
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise Failure("QEMU's monitor socket did not open")
                time.sleep(0.1)
        self.sock.settimeout(STEP_TIMEOUT)
        self._until_prompt()

    def _until_prompt(self):
        data = b""
        while not data.rstrip().endswith(b"(qemu)"):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Failure("QEMU's monitor closed")
            data += chunk
        return re.sub(rb"\x1b\[[0-9]*[A-Za-z]", b"", data).decode(errors="replace")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        # The monitor echoes the command as it redraws its input line; what else it says is a
        # complaint.
        answer = self._until_prompt()
        if re.search(r"(?i)error|not found|failed|invalid", answer):
            raise Failure(f"QEMU monitor: {text}: {answer.strip()}")


class XboardGame(threading.Thread):
    """polyglot on the host, its engine the program in the guest (through guest_engine.py),
    plays the whole game file against the board: the GUI makes the game's moves of its side
    and asks the engine for the board's. Records what went wrong in `problems`."""

    def __init__(self, work, socket_path, moves):
        super().__init__(daemon=True)
        self.work = work
        self.moves = moves
        self.problems = []
        self.reported = []
        self.expected = []
        self.said = []
        self.log_path = os.path.join(work, "polyglot.log")
        self.copy_path = os.path.join(work, "gui-line.txt")
        engine = os.path.join(work, "guest-engine")
        with open(engine, "w") as f:
            f.write(f"#!/bin/sh\nexec {sys.executable} {os.path.join(HERE, 'guest_engine.py')} "
                    f"{socket_path} {self.copy_path}\n")
        os.chmod(engine, 0o755)
        self.proc = subprocess.Popen(
            [POLYGLOT, "-noini", "-ec", engine, "-ed", work, "-log", "true", "-lf",
             self.log_path], cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(os.path.join(work, "polyglot.err"), "wb"), env=dict(os.environ, HOME=work))
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.finished = threading.Event()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode(errors="replace").rstrip("\r\n"))
        self.lines.put(None)

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def read_until(self, test, what):
        got = []
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure(f"polyglot: no {what} within {STEP_TIMEOUT:.0f} s; it said "
                              f"{got[-5:]}") from None
            if line is None:
                raise Failure(f"polyglot ended while waiting for {what}; it said {got[-5:]}")
            got.append(line)
            self.said.append(line)
            if test(line):
                return got

    def run(self):
        try:
            self.play()
        except Failure as failure:
            self.problems.append(str(failure))
        finally:
            self.finished.set()

    def play(self):
        pings = 0

        def sync():
            nonlocal pings
            pings += 1
            self.send(f"ping {pings}")
            return self.read_until(lambda line: line == f"pong {pings}", f"pong {pings}")

        self.send("xboard")
        self.send("protover 2")
        self.read_until(lambda line: "done=1" in line, "polyglot's features")
        for command in ("post", "new", "force"):
            self.send(command)
        sync()
        for ply, move in enumerate(self.moves):
            white = ply % 2 == 0
            uci = harness.uci_of(move, white)
            if white:  # the board plays White
                self.send("go")
                lines = self.read_until(lambda line: line.startswith("move ") or
                                        REFUSAL.search(line), f"the engine's move {uci}")
                self.expected.append(uci)
                if REFUSAL.search(lines[-1]):
                    raise Failure(f"polyglot refused the engine's move: {lines[-1]}")
                self.reported.append(lines[-1][len("move "):])
                if ply < len(self.moves) - 1:
                    self.send("force")
            else:
                self.send("usermove " + uci)
                refused = [line for line in sync() if REFUSAL.search(line)]
                if refused:
                    raise Failure(f"polyglot refused the GUI's move {uci}: {refused}")
        self.read_until(lambda line: line.startswith("1-0"), "the result 1-0 (White mates)")
        # The program closes the board's port at the mate and stays for another game: quit
        # ends polyglot, and the program with it.
        self.send("quit")

    def quit(self):
        try:
            self.send("quit")
            self.proc.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()

    def engine_lines(self, prefix):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return []
        found = []
        for line in text.splitlines():
            _, arrow, rest = line.partition(" Engine->Adapter: ")
            if arrow and rest.startswith(prefix):
                found.append(rest)
        return found


class Guest:
    """One boot of the virtual machine: runs the plan, serving the guest's requests."""

    def __init__(self, work, kernel, image, boards, ftdi_chardevs):
        self.work = work
        self.boards = boards
        self.monitor_path = os.path.join(work, "monitor.sock")
        self.gui_socket = os.path.join(work, "gui.sock")
        self.trace_path = os.path.join(work, "trace.log")
        self.console_path = os.path.join(work, "console.log")
        for path in (self.monitor_path, self.gui_socket, self.trace_path):
            if os.path.exists(path):
                os.unlink(path)
        args = ["qemu-system-x86_64", "-nodefaults", "-display", "none", "-machine", "pc",
                "-accel", "tcg", "-m", "512", "-no-reboot",
                "-kernel", kernel, "-initrd", image,
                "-append", "console=ttyS0 quiet loglevel=1 panic=-1",
                "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
                "-chardev", f"serial,id=uart1,path={boards['uart1'].slave}",
                "-serial", "chardev:uart1",
                "-chardev", f"serial,id=uart2,path={boards['uart2'].slave}",
                "-serial", "chardev:uart2",
                "-chardev", f"socket,id=guiline,path={self.gui_socket},server=on,wait=off",
                "-serial", "chardev:guiline",
                "-usb",
                "-monitor", f"unix:{self.monitor_path},server=on,wait=off",
                "-msg", "timestamp=on",
                "-trace", "serial_update_parameters", "-trace", "serial_write",
                "-trace", "usb_serial_set*", "-trace", "usb_serial_handle_control",
                "-D", self.trace_path]
        for chardev in ftdi_chardevs:
            args += ["-chardev", f"serial,id={chardev},path={boards[chardev].slave}"]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(work, "qemu.err"), "wb"))
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.monitor = Monitor(self.monitor_path)
        self.results = {}  # name -> {"out": [], "err": [], "facts": {}, "fails": [], ...}
        self.stray = []  # (host time, line) of the console's lines that are no reports
        self.game = None

    def _read(self):
        with open(self.console_path, "wb") as copy:
            for raw in self.proc.stdout:
                copy.write(raw)
                copy.flush()
                self.lines.put((time.time(), raw.decode(errors="replace").rstrip("\r\n")))
        self.lines.put((time.time(), None))

    def next_report(self, deadline, what):
        while True:
            if self.game is not None and self.game.problems:
                raise Failure(f"polyglot's game against the guest failed: {self.game.problems}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no {what} from the guest in time (console: {self.console_path})")
            try:
                stamp, line = self.lines.get(timeout=min(left, 1.0))
            except queue.Empty:
                continue
            if line is None:
                raise Failure(f"the guest ended while waiting for {what} "
                              f"(console: {self.console_path})")
            at = line.find("@@")
            if at >= 0:
                return stamp, line[at + 2:]
            self.stray.append((stamp, line))

    def run(self):
        current = None
        deadline, what = time.monotonic() + BOOT_TIMEOUT, "first report (boot)"
        while True:
            stamp, report = self.next_report(deadline, what)
            verb, _, rest = report.partition(" ")
            if verb == "DONE":
                break
            if verb == "BEGIN":
                current = self.results.setdefault(rest, {"out": [], "err": [], "facts": {},
                                                         "fails": [], "begin": stamp})
                deadline = time.monotonic() + SCENARIO_TIMEOUT
                what = f"end of scenario {rest} within {SCENARIO_TIMEOUT:.0f} s"
                continue
            if verb == "END":
                if current is not None:
                    current["end"] = stamp
                current = None
                deadline = time.monotonic() + SCENARIO_TIMEOUT
                what = "next scenario"
                continue
            if verb == "PLUG":
                self.monitor.command(f"device_add usb-serial,id={rest},chardev={rest}")
            elif verb == "UNPLUG":
                fields = rest.split()
                if len(fields) > 1 and fields[1] == "OPEN":
                    board = self.boards[fields[0]]
                    if not board.wait_received("OPEN", STEP_TIMEOUT) and current is not None:
                        current["fails"].append(f"the board never received OPEN; board log:\n"
                                                f"{board.log_text()}")
                if current is not None:
                    current["unplug_at"] = time.time()
                self.monitor.command(f"device_del {fields[0]}")
            elif verb == "GUI":
                self.game = XboardGame(self.work, self.gui_socket, harness.load_moves(GAME))
                self.game.start()
                deadline = time.monotonic() + GUI_GAME_TIMEOUT
                what = f"end of the game polyglot plays, within {GUI_GAME_TIMEOUT:.0f} s"
            elif current is None:
                continue
            elif verb in ("OUT", "ERR"):
                name, _, text = rest.partition(" ")
                current[verb.lower()].append(text)
            elif verb == "FACT":
                name, key, value = rest.split(" ", 2)
                current["facts"][key] = value
            elif verb == "FAIL":
                name, _, text = rest.partition(" ")
                current["fails"].append(text)
        self.proc.wait(60)

    def trace(self, begin, end):
        """Trace events logged between two host times."""
        events = []
        try:
            with open(self.trace_path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    match = re.match(r"\d+@(\d+\.\d+):(\S+) (.*)", line.strip())
                    if match and begin <= float(match.group(1)) <= end:
                        events.append((match.group(2), match.group(3)))
        except OSError:
            pass
        return events

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# --- the scenarios -----------------------------------------------------------------------
# Each: (plan line for the guest, check). A check gets the guest and the scenario's record
# and returns a list of problems (empty: passed).

def board_moves():
    return [harness.uci_of(move, True) for move in harness.load_moves(GAME)[0::2]][:GOES]


def game_moves():
    """The game's moves in UCI, comma-separated, as far as the GUI in the guest plays it: the
    GUI's position before each go holds the board's moves and the replies of the game."""
    moves = [harness.uci_of(move, ply % 2 == 0)
             for ply, move in enumerate(harness.load_moves(GAME))]
    return ",".join(moves[:2 * GOES])


def common_problems(record, board):
    problems = list(record["fails"])
    status = record["facts"].get("status")
    if status != "0":
        problems.append(f"the program's exit status was {status}, not 0")
    for line in record["err"]:
        problems.append(f"the program wrote to standard error: {line}")
    return problems


def check_game(baud, uart):
    def check(guest, name, record):
        board = guest.boards[name]
        problems = common_problems(record, board)
        out = record["out"]
        bestmoves = [line[len("bestmove "):] for line in out if line.startswith("bestmove ")]
        if not out or not out[0].startswith("info string ") or len(out[0]) <= 12:
            problems.append(f"the first line was not the board's identification: {out[:1]}")
        if bestmoves != board_moves():
            problems.append(f"bestmoves {bestmoves}, expected {board_moves()}")
        if not board.has_received("CLOSE"):
            problems.append("CLOSE never reached the board")
        if board.status() != 0:
            problems.append(f"the board ended with {board.status()}: {board.errors()}")
        events = guest.trace(record["begin"], record.get("end", time.time()))
        if uart:
            settings = [args for event, args in events if event == "serial_update_parameters"]
            wanted = f"baudrate={baud} parity='N' data=8 stop=1"
            if UNTIDY_UART not in settings:
                problems.append(f"the trace does not show the line left at {UNTIDY_UART} "
                                f"before the program: {settings}")
            elif wanted not in settings[settings.index(UNTIDY_UART):]:
                problems.append(f"the trace does not show the program setting {wanted}: "
                                f"{settings}")
            elif settings[-1] != wanted:
                problems.append(f"the line ended at {settings[-1]}, not {wanted}")
        else:
            problems += check_ftdi_trace(events, baud)
        problems += check_modem_lines(events, uart)
        return problems
    return check


def check_modem_lines(events, uart):
    """DTR on and RTS off as the program left them, also once it has closed the port: a
    port closed with HUPCL set drops DTR (and RTS) on the way out. The UART's modem control
    register (offset 4: bit 0 DTR, bit 1 RTS) or the adapter's modem-control requests
    (0x4001: high byte the lines changed, low byte their new state; bit 0 DTR, bit 1 RTS)."""
    dtr = rts = None
    changes = []
    for event, args in events:
        if uart and event == "serial_write":
            match = re.match(r"write addr 0x04 val 0x([0-9a-f]+)", args)
            if match:
                value = int(match.group(1), 16)
                dtr, rts = bool(value & 1), bool(value & 2)
                changes.append(f"MCR 0x{value:02x}")
        elif not uart and event == "usb_serial_handle_control":
            match = re.search(r"got control 0x4001, value 0x([0-9a-f]+)", args)
            if match:
                value = int(match.group(1), 16)
                mask, state = value >> 8, value & 0xFF
                if mask & 1:
                    dtr = bool(state & 1)
                if mask & 2:
                    rts = bool(state & 2)
                changes.append(f"modem control 0x{value:03x}")
    if (dtr, rts) != (True, False):
        return [f"the modem lines ended with DTR {'on' if dtr else 'off'} and RTS "
                f"{'on' if rts else 'off'}, not DTR on and RTS off: {changes}"]
    return []


def check_ftdi_trace(events, baud):
    """The adapter's requests after the untidy 19200 7E2 with flow control: the program's speed,
    8N1, and flow control off (XON/XOFF included) as the last word."""
    problems = []
    bauds = [args for event, args in events if event == "usb_serial_set_baud"]
    data = [args for event, args in events if event == "usb_serial_set_data"]
    flow = [args for event, args in events if event == "usb_serial_set_flow_control"]
    if not any(args.endswith("baud rate 19200") for args in bauds):
        problems.append(f"the trace does not show the untidy 19200 before the program: {bauds}")
    if not bauds or not bauds[-1].endswith(f"baud rate {baud}"):
        problems.append(f"the adapter's last speed was not {baud}: {bauds}")
    if not data or not data[-1].endswith("parity N, data bits 8, stop bits 1"):
        problems.append(f"the adapter's last data format was not 8N1: {data}")
    if not any(not args.endswith("flow control 0") for args in flow):
        problems.append(f"the trace does not show flow control on before the program: {flow}")
    if not flow or not flow[-1].endswith("flow control 0"):
        problems.append(f"the adapter's last flow control was not off: {flow}")
    return problems


def waiting_problems(record):
    """The program's waiting for its lost board, as the guest measured it: the lost line soon
    after the device vanished, the program still there after the 3 s of waiting, which cost
    next to no CPU and at most a couple of wake-ups a second, and quit honoured at once."""
    problems = []
    out = record["out"]
    facts = record["facts"]
    lost = [line for line in out if LOST in line]
    if len(lost) != 1 or not lost[0].startswith("info string "):
        problems.append(f"not one lost-board info string; the program wrote {out}")
    after = facts.get("lost_line_after_vanish_ms")
    if after is None or float(after) > LOST_LIMIT_MS:
        problems.append(f"the lost line came {after} ms after the device vanished (limit "
                        f"{LOST_LIMIT_MS} ms, guest clock)")
    waited = facts.get("waiting_ms")
    if waited is None:
        problems.append("the program did not stay to wait for the board")
        return problems
    cpu = int(facts.get("cpu_waiting_us", -1))
    if not 0 <= cpu <= CPU_LIMIT_US:
        problems.append(f"the program used {cpu} us of CPU in {waited} ms of waiting for the "
                        f"board (limit {CPU_LIMIT_US} us)")
    wakeups = int(facts.get("wakeups_waiting", -1))
    allowed = WAKEUPS_PER_SECOND * float(waited) / 1000 + 2
    if not 0 <= wakeups <= allowed:
        problems.append(f"the program woke {wakeups} times in {waited} ms of waiting for the "
                        f"board (limit {allowed:.0f})")
    quit_ms = facts.get("quit_ms")
    if quit_ms is None or float(quit_ms) > QUIT_LIMIT_MS:
        problems.append(f"quit took {quit_ms} ms (limit {QUIT_LIMIT_MS} ms)")
    return problems


def check_replug(guest, name, record):
    """The adapter pulled during the go and plugged in again: the program said the line was
    lost, waited, greeted the board again once it was back (its identification again), said so,
    and the board's next move answered the go; quit sent CLOSE."""
    board = guest.boards[name]
    # The first look for the vanished device says on standard error why it cannot be opened,
    # once; anything else there is a problem.
    err = record["err"]
    record = dict(record, err=[line for line in err if line != VANISHED] +
                  [VANISHED] * max(0, err.count(VANISHED) - 1))
    problems = common_problems(record, board) + waiting_problems(record)
    out = record["out"]
    identification = [line for line in out if line.startswith("info string ") and
                      LOST not in line and BACK not in line]
    lost = next((i for i, line in enumerate(out) if LOST in line), None)
    back = [i for i, line in enumerate(out) if BACK in line and line.startswith("info string ")]
    bestmoves = [line for line in out if line.startswith("bestmove")]
    if lost is None or len(back) != 1 or back[0] < lost:
        problems.append(f"no one line after the lost line that says the board is back: {out}")
    elif not any(line in identification for line in out[lost + 1:back[0] + 1]):
        problems.append(f"no identification after the board came back: {out}")
    if bestmoves != ["bestmove " + REPLUG_MOVE[1]]:
        problems.append(f"the go was answered by {bestmoves}, not the board's next move "
                        f"{REPLUG_MOVE[1]}: {out}")
    elif back and out.index(bestmoves[0]) < back[0]:
        problems.append(f"the bestmove came before the line that says the board is back: {out}")
    after = record["facts"].get("back_line_after_plug_ms")
    if after is None or float(after) > BACK_LIMIT_MS:
        problems.append(f"the board was back {after} ms after the adapter (limit "
                        f"{BACK_LIMIT_MS} ms, guest clock)")
    if board.log_text().count("< OPEN") != 2:
        problems.append(f"the board was not greeted twice: {board.log_text()}")
    if not board.wait_received("CLOSE", STEP_TIMEOUT):
        problems.append("CLOSE never reached the board after the quit")
    if "FAIL" in board.errors() or re.search(r":\d+: ", board.errors()):
        problems.append(f"the board's script failed: {board.errors()}")
    return problems


def check_pulled_in_greeting(guest, name, record):
    """The adapter pulled in the middle of the greeting at start-up: the lost line and nothing
    else on its own, the program waiting (and answering uci and isready meanwhile) until quit;
    no CLOSE reached the board."""
    board = guest.boards[name]
    problems = common_problems(record, board) + waiting_problems(record)
    out = record["out"]
    own = [line for line in out if line.startswith("info string ")]
    if [line for line in own if LOST not in line]:
        problems.append(f"info strings besides the lost line: {own}")
    if "uciok" not in out or "readyok" not in out:
        problems.append(f"uci and isready not answered while waiting: {out}")
    if board.has_received("CLOSE"):
        problems.append("CLOSE reached the board after the adapter was pulled")
    return problems


def check_gui(guest, name, record):
    board = guest.boards[name]
    problems = common_problems(record, board)
    game = guest.game
    if game is None:
        return problems + ["the guest never opened its GUI line"]
    game.finished.wait(STEP_TIMEOUT)
    problems += game.problems
    if game.reported != game.expected:
        problems.append(f"polyglot's moves {game.reported}, expected {game.expected}")
    bestmoves = game.engine_lines("bestmove")
    if bestmoves != ["bestmove " + uci for uci in game.expected]:
        problems.append(f"the engine's bestmove lines {bestmoves}")
    if not board.has_received("CLOSE"):
        problems.append("CLOSE never reached the board")
    if problems:
        problems.append(f"polyglot said: {game.said[-10:]}; the GUI line: {game.copy_path}")
    return problems


def check_console(with_ini):
    """The program started on the guest's console device (ttyS0) is refused before it opens
    it: the usual refusal first on standard output, and lines on standard error that name the
    device, the console and, without a settings file, that; the go that follows waits, looking
    for the port again, and is answered by stop with "bestmove 0000"; the console's line
    settings unchanged, and nothing of the greeting on it."""
    def check(guest, name, record):
        problems = list(record["fails"])
        facts = record["facts"]
        if facts.get("status") != "0":
            problems.append(f"the program's exit status was {facts.get('status')}, not 0")
        out = record["out"]
        if out[:1] != ["Cannot initialise comport"] or out[-1:] != ["bestmove 0000"] or \
                [line for line in out[1:-1] if not line.startswith("info string ")]:
            problems.append(f"standard output {out}")
        err = record["err"]
        if not err or [line for line in err
                       if "/dev/ttyS0: carries the system console (ttyS0)" not in line]:
            problems.append(f"standard error {err}")
        elif ("no zephrantile.ini" in err[0]) == with_ini:
            problems.append(f"the missing settings file {'named' if with_ini else 'not named'} "
                            f"on standard error: {err[0]}")
        before, after = facts.get("console_before"), facts.get("console_after")
        if not before or before != after:
            problems.append(f"the console's line settings went from {before} to {after}")
        end = record.get("end", time.time())
        written = [line for stamp, line in guest.stray if record["begin"] <= stamp <= end
                   and re.search(r"ENGLISH|OPEN|SENDINFO|CLOSE", line)]
        if written:
            problems.append(f"the greeting reached the console: {written}")
        changed = [args for event, args in guest.trace(record["begin"], end)
                   if event == "serial_update_parameters"]
        if changed:
            problems.append(f"a UART's line settings changed: {changed}")
        return problems
    return check


def check_ports(guest, name, record):
    """The listing names the emulated adapter with its product string, the command line that
    opens it and a port table line for it, and the guest's console (ttyS0) as not used, with no
    command; it opens no device."""
    problems = common_problems(record, None)
    out = record["out"]
    console = [line for line in out if line.startswith(("/dev/ttyS0 ", "/dev/ttyS0:"))]
    if len(console) != 1 or not re.fullmatch(r"/dev/ttyS0( \(.*\))?: not used, it carries the "
                                             r"system console", console[0]):
        problems.append(f"the console's line in the listing: {console}")
    adapter = [line for line in out if line.startswith("/dev/ttyUSB0 ")]
    if len(adapter) != 1:
        problems.append(f"no one line for /dev/ttyUSB0 in the listing: {out}")
    elif not re.fullmatch(r"/dev/ttyUSB0 \(.*QEMU USB SERIAL.*\): "
                          r"zephrantile /dev/ttyUSB0 or com\d+=/dev/ttyUSB0", adapter[0]):
        problems.append(f"the adapter's line lacks its product or port table line: {adapter[0]}")
    # Opening the adapter would have raised its modem lines (a modem-control request).
    events = guest.trace(record["begin"], record.get("end", time.time()))
    if any(event == "usb_serial_handle_control" and "got control 0x4001" in args
           for event, args in events):
        problems.append("the listing opened the adapter")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work")
    parser.add_argument("--kernel")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    work = os.path.abspath(options.work or os.path.join(build, "realdrivers-run"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    started = time.monotonic()

    game_file = os.path.join(SOURCE, "sim", "games", GAME)
    game = ["--game", game_file, "--side", "white", "--reports", "2"]
    # name: (board arguments, plan line, check). Each board's line is a QEMU character device
    # of the scenario's name; an FTDI adapter of that name too is plugged onto it on request.
    scenarios = {
        "uart1": (game, f"game uart1 /dev/ttyS1 1200 {GOES} {game_moves()}",
                 check_game(1200, True)),
        "uart2": (game, f"game uart2 /dev/ttyS2 9600 {GOES} {game_moves()}",
                 check_game(9600, True)),
        "ftdi": (game, f"game ftdi /dev/ttyUSB0 1200 {GOES} {game_moves()}",
                check_game(1200, False)),
        "replugged_in_go": (["--script", replug_script(work)],
                            "replug-go replugged_in_go /dev/ttyUSB0", check_replug),
        "pulled_in_greeting": (["--script", slow_greeting_script(work)],
                               "unplug-greeting pulled_in_greeting /dev/ttyUSB0",
                               check_pulled_in_greeting),
        "gui": (["--game", game_file, "--side", "white", "--reports", "1"],
                "gui gui /dev/ttyS3 /dev/ttyUSB0 9600", check_gui),
        # The emulated adapter shows itself only with something on its line: a board that
        # says nothing.
        "ports": (["--script", silent_script(work)], "run ports /dev/ttyUSB0 /ports",
                  check_ports),
        # The guest's console is its ttyS0: no board there, the program must not open it.
        "console_ini": (None, "console console_ini /dev/ttyS0", check_console(True)),
        "console_no_ini": (None, "console console_no_ini -", check_console(False)),
    }

    if not os.access(POLYGLOT, os.X_OK):
        raise Failure(f"{POLYGLOT} is missing (scripts/install-deps.sh polyglot)")
    kernel, moddir = find_kernel(options.kernel)
    log(f"kernel {kernel}")
    image = build_initramfs(work, build, moddir, [plan for _, plan, _ in scenarios.values()])
    boards = {name: Board(work, build, name, args) for name, (args, _, _) in scenarios.items()
              if args is not None}
    ftdi = [name for name in boards if not name.startswith("uart")]
    guest = None
    failed = []
    try:
        guest = Guest(work, kernel, image, boards, ftdi)
        try:
            guest.run()
        except Failure as failure:
            failed.append(("the guest", [str(failure)]))
            log(f"FAIL the guest: {failure}")
        for name, (_, _, check) in scenarios.items():
            record = guest.results.get(name)
            if record is None:
                problems = ["the scenario never ran"]
            else:
                problems = check(guest, name, record)
            if problems:
                failed.append((name, problems))
                log(f"FAIL {name}")
                for problem in problems:
                    log(f"    {problem}")
            else:
                facts = record["facts"]
                extra = ""
                if "waiting_ms" in facts:
                    extra = (f" (lost line {facts['lost_line_after_vanish_ms']} ms after the "
                             f"device vanished; {facts['waiting_ms']} ms of waiting: "
                             f"{facts['cpu_waiting_us']} us CPU, {facts['wakeups_waiting']} "
                             f"wake-ups; quit {facts.get('quit_ms')} ms)")
                log(f"ok   {name}{extra}")
    finally:
        if guest is not None:
            if guest.game is not None:
                guest.game.quit()
            guest.stop()
        for board in boards.values():
            board.stop()
    passed = len([name for name in scenarios if name not in dict(failed)])
    log(f"{passed} of {len(scenarios)} scenarios passed in "
        f"{time.monotonic() - started:.0f} s; files in {work}")
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        log(f"FAIL {failure}")
        sys.exit(1)
