// SPDX-License-Identifier: GPL-3.0-or-later
// The guest's half of the real-driver tests: runs inside the virtual machine, plays the GUI on
// the program's standard input and output, and measures in the guest's own clock what must be
// timed there (how soon the program says that its device has vanished, and the CPU time and
// wake-ups it costs to wait for it to come back).
//
// It reads a plan, one scenario per line, and reports on the console (the guest's ttyS0, which
// the host driver reads) in lines beginning with "@@":
//   @@BEGIN name            a scenario starts
//   @@PLUG name             asks the host to plug a USB serial adapter onto the scenario's
//                           board line (again, after an UNPLUG: the same adapter)
//   @@UNPLUG name [OPEN]    asks the host to pull it (after the board has seen OPEN)
//   @@GUI name              the GUI channel is open: the host may start its GUI
//   @@OUT name text         one line the program wrote on standard output
//   @@ERR name text         one line the program wrote on standard error
//   @@FACT name key value   a measured value
//   @@FAIL name text        the scenario could not be run as planned
//   @@END name              the scenario is over
// Bytes outside printable ASCII are written as \xHH.
//
// Plan lines (fields separated by blanks); a DEVICE under /dev/ttyUSB is an adapter that the
// host plugs in for the scenario and pulls out after it:
//   game NAME DEVICE BAUD GOES MOVES   (MOVES: the game's UCI moves, comma-separated)
//   replug-go NAME DEVICE      (the adapter pulled during a go, then plugged in again)
//   unplug-greeting NAME DEVICE
//   gui NAME GUI-DEVICE DEVICE BAUD
//   run NAME DEVICE ARG...     (the program with these arguments, no input)
//   console NAME DEVICE|-      (the program, its COM1 mapped to DEVICE, or with no settings
//                               file at all for "-"; the line settings of the guest's console
//                               before and after it are reported as facts)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const kProgram = "/bin/zephrantile";
constexpr int kDeviceWaitMs = 60000;   // for a plugged adapter to appear or vanish
constexpr int kStepMs = 60000;         // for any one answer of the program
constexpr int kGuiGameMs = 600000;     // for a whole game driven from the host
constexpr int kEndAfterLossMs = 5000;  // how long a program that should end is given
constexpr int kQuietMs = 300;          // between a scenario's BEGIN and its first action
constexpr int kWaitingMs = 3000;       // of waiting for a lost board, measured
// What the program says when the line to the board is lost, and when the board is back.
const char* const kLostFragment = "was lost; waiting for it to come back";
const char* const kBackFragment = " is back";

std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void report(const std::string& what) {
    const std::string line = "@@" + what + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool waitForPath(const std::string& path, bool present, int timeoutMs) {
    const auto start = Clock::now();
    while (exists(path) != present) {
        if (msSince(start) > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// Leaves the device at a line the program must change: 19200 baud, 7 data bits, even parity,
// two stop bits, hardware and XON/XOFF flow control, and the modem lines dropped on close.
void untidy(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        t.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS | CLOCAL | HUPCL;
        t.c_iflag |= IXON | IXOFF;
        cfsetispeed(&t, B19200);
        cfsetospeed(&t, B19200);
        (void)::tcsetattr(fd, TCSANOW, &t);
    }
    ::close(fd);
}

// CPU time the process has used so far, in microseconds (its scheduler run time).
long long cpuMicros(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    if (in >> ns) {
        return ns / 1000;
    }
    return -1;
}

long long rusageMicros(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

// The program, its standard input and output on pipes (or on one terminal), its standard
// error on a pipe, running in a directory whose settings map COM1 to the device (no settings
// file when the device is empty).
class Program {
  public:
    Program(const std::string& name, const std::string& device, std::vector<std::string> args,
            int terminal = -1)
        : name_(name) {
        const std::string dir = "/tmp/" + name;
        ::mkdir(dir.c_str(), 0755);
        if (!device.empty()) {
            std::ofstream(dir + "/zephrantile.ini") << "com1=" << device << "\n";
        }
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        int err[2];
        if (terminal < 0 && (::pipe(in) != 0 || ::pipe(out) != 0)) {
            return;
        }
        if (::pipe(err) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            (void)!::chdir(dir.c_str());
            ::dup2(terminal >= 0 ? terminal : in[0], STDIN_FILENO);
            ::dup2(terminal >= 0 ? terminal : out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            for (int fd = 3; fd < 64; ++fd) {
                ::close(fd);
            }
            std::vector<char*> argv{const_cast<char*>(kProgram)};
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(kProgram, argv.data());
            _exit(127);
        }
        if (terminal < 0) {
            ::close(in[0]);
            ::close(out[1]);
            toProgram_ = in[1];
            fromProgram_ = out[0];
        }
        ::close(err[1]);
        errors_ = err[0];
        started_ = Clock::now();
    }

    ~Program() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            waitEnd(kEndAfterLossMs);
        }
        for (int fd : {toProgram_, fromProgram_, errors_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void send(const std::string& text) {
        if (toProgram_ >= 0) {
            (void)!::write(toProgram_, text.data(), text.size());
        }
    }

    // The next line of standard output, reported as it comes; false on time-out or end.
    bool line(std::string* out, int timeoutMs = kStepMs) {
        const auto start = Clock::now();
        for (;;) {
            const size_t lf = pending_.find('\n');
            if (lf != std::string::npos) {
                *out = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                if (!out->empty() && out->back() == '\r') {
                    out->pop_back();
                }
                report("OUT " + name_ + " " + escaped(*out));
                return true;
            }
            const int left = timeoutMs - static_cast<int>(msSince(start));
            if (left <= 0 || fromProgram_ < 0) {
                return false;
            }
            pollfd p{fromProgram_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(fromProgram_, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            pending_.append(buffer, static_cast<size_t>(got));
        }
    }

    // Reads standard output until a line holds `fragment`.
    bool untilContaining(const std::string& fragment, int timeoutMs = kStepMs) {
        std::string text;
        const auto start = Clock::now();
        while (line(&text, timeoutMs - static_cast<int>(msSince(start)))) {
            if (text.find(fragment) != std::string::npos) {
                return true;
            }
        }
        report("FAIL " + name_ + " no line with '" + fragment + "' within " +
               std::to_string(timeoutMs) + " ms");
        return false;
    }

    // Reads standard output until a line begins with `prefix`.
    bool until(const std::string& prefix, int timeoutMs = kStepMs) {
        std::string text;
        const auto start = Clock::now();
        while (line(&text, timeoutMs - static_cast<int>(msSince(start)))) {
            if (text.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        report("FAIL " + name_ + " no line beginning '" + prefix + "' within " +
               std::to_string(timeoutMs) + " ms");
        return false;
    }

    // Non-blocking: true once the program has ended (its status and CPU time are then kept).
    bool poll() {
        if (ended_) {
            return true;
        }
        int status = 0;
        rusage usage{};
        const pid_t got = ::wait4(pid_, &status, WNOHANG, &usage);
        if (got != pid_) {
            return false;
        }
        ended_ = true;
        endedAt_ = Clock::now();
        status_ = status;
        cpuMicros_ = rusageMicros(usage);
        return true;
    }

    bool waitEnd(int timeoutMs) {
        const auto start = Clock::now();
        while (!poll()) {
            if (msSince(start) > timeoutMs) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }

    // Ends the scenario's record of the program: the rest of its output, its status.
    void finish(int timeoutMs) {
        if (!waitEnd(timeoutMs)) {
            report("FAIL " + name_ + " the program did not end within " +
                   std::to_string(timeoutMs) + " ms; killed");
            ::kill(pid_, SIGKILL);
            waitEnd(kEndAfterLossMs);
        }
        std::string text;
        while (line(&text, 200)) {
        }
        if (!pending_.empty()) {
            report("OUT " + name_ + " " + escaped(pending_) + " (no line end)");
        }
        std::string errors;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(errors_, buffer, sizeof buffer)) > 0) {
            errors.append(buffer, static_cast<size_t>(got));
        }
        std::istringstream lines(errors);
        while (std::getline(lines, text)) {
            report("ERR " + name_ + " " + escaped(text));
        }
        if (WIFEXITED(status_)) {
            fact("status", std::to_string(WEXITSTATUS(status_)));
        } else {
            fact("status", "signal-" + std::to_string(WTERMSIG(status_)));
        }
        fact("cpu_total_us", std::to_string(cpuMicros_));
    }

    void fact(const std::string& key, const std::string& value) {
        report("FACT " + name_ + " " + key + " " + value);
    }

    Clock::time_point endedAt() const { return endedAt_; }
    long long cpuAtEnd() const { return cpuMicros_; }
    Clock::time_point startedAt() const { return started_; }

  private:
    std::string name_;
    pid_t pid_ = -1;
    int toProgram_ = -1;
    int fromProgram_ = -1;
    int errors_ = -1;
    std::string pending_;
    bool ended_ = false;
    int status_ = 0;
    long long cpuMicros_ = -1;
    Clock::time_point started_;
    Clock::time_point endedAt_;
};

bool isAdapter(const std::string& device) {
    return device.rfind("/dev/ttyUSB", 0) == 0;
}

// Has the scenario's adapter plugged in, when its device is one; true when the device is there.
bool plug(const std::string& name, const std::string& device) {
    if (!isAdapter(device)) {
        return true;
    }
    report("PLUG " + name);
    if (!waitForPath(device, true, kDeviceWaitMs)) {
        report("FAIL " + name + " " + device + " did not appear within " +
               std::to_string(kDeviceWaitMs) + " ms of plugging the adapter in");
        return false;
    }
    return true;
}

void unplugAfter(const std::string& name, const std::string& device) {
    if (!isAdapter(device)) {
        return;
    }
    // The adapter driver's last requests of the close reach the device after the program has
    // gone; the host judges the modem lines by them.
    std::this_thread::sleep_for(milliseconds(kQuietMs));
    report("UNPLUG " + name);
    if (!waitForPath(device, false, kDeviceWaitMs)) {
        report("FAIL " + name + " " + device + " still there " + std::to_string(kDeviceWaitMs) +
               " ms after pulling the adapter out");
    }
}

// uci and isready answered: the program has greeted the board and reads commands.
bool handshake(Program& program) {
    program.send("uci\n");
    if (!program.until("uciok")) {
        return false;
    }
    program.send("isready\n");
    return program.until("readyok");
}

// The GUI's position before the board's move `go` (counted from 0) of a game in which the board
// plays White: the start position and the game's first 2 * go moves.
std::string positionBefore(const std::vector<std::string>& moves, int go) {
    std::string line = "position startpos";
    for (size_t ply = 0; ply < moves.size() && ply < static_cast<size_t>(2 * go); ++ply) {
        line += ply == 0 ? " moves " : " ";
        line += moves[ply];
    }
    return line;
}

void game(const std::string& name, const std::string& device, const std::string& baud, int goes,
          const std::vector<std::string>& moves) {
    if (!plug(name, device)) {
        return;
    }
    untidy(device);
    {
        Program program(name, device, {"COM1:", baud});
        if (handshake(program)) {
            for (int go = 0; go < goes; ++go) {
                program.send(positionBefore(moves, go) + "\ngo wtime 300000 btime 300000\n");
                if (!program.until("bestmove")) {
                    break;
                }
            }
            program.send("quit\n");
        }
        program.finish(kStepMs);
    }
    unplugAfter(name, device);
}

// How often the program's threads have been switched to so far (voluntary and forced context
// switches of every thread): each wake-up of the program counts at least once.
long long wakeUps(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return -1;
    }
    long long total = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    ::closedir(dir);
    return total;
}

std::string formatMs(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// Pulls the adapter while the program waits on the board, and follows the program in the
// guest's clock from the moment the device has gone: the line that says the connection was
// lost (how soon after the node vanished: the driver hangs the terminal up before it removes
// the node, so the line may come first), then kWaitingMs of waiting for the board to come back,
// in which the program must stay, and what that costs it (CPU time and wake-ups). False when
// the program did not get that far.
bool pullAndWait(Program& program, const std::string& name, const std::string& device,
                 bool afterOpen) {
    if (program.poll()) {
        report("FAIL " + name + " the program had ended before the adapter was pulled");
        return false;
    }
    report("UNPLUG " + name + (afterOpen ? " OPEN" : ""));
    const auto asked = Clock::now();
    if (!waitForPath(device, false, kDeviceWaitMs)) {
        report("FAIL " + name + " " + device + " did not vanish after the adapter was pulled out");
        return false;
    }
    const auto goneAt = Clock::now();
    if (!program.untilContaining(kLostFragment, kStepMs)) {
        return false;
    }
    program.fact("lost_line_after_vanish_ms", formatMs(msSince(goneAt)));
    program.fact("lost_line_after_request_ms", formatMs(msSince(asked)));
    const long long cpuFrom = cpuMicros(program.pid());
    const long long wakesFrom = wakeUps(program.pid());
    const auto waitFrom = Clock::now();
    std::this_thread::sleep_for(milliseconds(kWaitingMs));
    if (program.poll()) {
        report("FAIL " + name + " the program ended while it should wait for the board");
        return false;
    }
    program.fact("waiting_ms", formatMs(msSince(waitFrom)));
    program.fact("cpu_waiting_us", std::to_string(cpuMicros(program.pid()) - cpuFrom));
    program.fact("wakeups_waiting", std::to_string(wakeUps(program.pid()) - wakesFrom));
    return true;
}

// Ends the program with quit and times how soon it has gone.
void quitAndTime(Program& program) {
    const auto asked = Clock::now();
    program.send("quit\n");
    if (program.waitEnd(kEndAfterLossMs)) {
        program.fact(
            "quit_ms",
            formatMs(std::chrono::duration<double, std::milli>(program.endedAt() - asked).count()));
    }
}

// The adapter pulled while the board thinks, and plugged in again (the same adapter on the same
// line): the program waits for it, finds the device again, greets the board again, and the
// board's next move answers the go that waited.
void replugInGo(const std::string& name, const std::string& device) {
    if (!plug(name, device)) {
        return;
    }
    Program program(name, device, {"COM1:", "1200"});
    if (handshake(program)) {
        program.send("position startpos\ngo\n");
        // The board's search report relayed: the program is in the go, the board thinking.
        if (program.until("info depth") && pullAndWait(program, name, device, false) &&
            plug(name, device)) {
            const auto back = Clock::now();
            if (program.untilContaining(kBackFragment, kStepMs)) {
                program.fact("back_line_after_plug_ms", formatMs(msSince(back)));
                program.until("bestmove");
            }
        }
        quitAndTime(program);
    }
    program.finish(kStepMs);
    unplugAfter(name, device);
}

// The adapter pulled in the middle of the greeting at start-up: the program waits for the board
// and answers the GUI meanwhile; quit ends it.
void unplugInGreeting(const std::string& name, const std::string& device) {
    if (!plug(name, device)) {
        return;
    }
    untidy(device);
    Program program(name, device, {"COM1:", "1200"});
    // The host pulls the adapter once the board has seen OPEN; the board dribbles its
    // identification meanwhile, so the greeting is still waiting for its end.
    if (pullAndWait(program, name, device, true) && handshake(program)) {
        quitAndTime(program);
    }
    program.finish(kEndAfterLossMs);
}

void gui(const std::string& name, const std::string& terminal, const std::string& device,
         const std::string& baud) {
    if (!plug(name, device)) {
        return;
    }
    const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        report("FAIL " + name + " cannot open " + terminal + ": " + std::strerror(errno));
        return;
    }
    termios t{};
    ::tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIOFLUSH);
    report("GUI " + name);
    // The host's GUI says "hello" when it is connected; the program starts after that, so that
    // nothing it writes is lost on a line nobody listens to yet.
    std::string hello;
    const auto start = Clock::now();
    while (hello.find('\n') == std::string::npos && msSince(start) < kStepMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char c;
            if (::read(fd, &c, 1) == 1) {
                hello += c;
            }
        }
    }
    if (hello.find("hello") == std::string::npos) {
        report("FAIL " + name + " the host's GUI did not say hello on " + terminal);
        ::close(fd);
        return;
    }
    {
        Program program(name, device, {"COM1:", baud}, fd);
        program.finish(kGuiGameMs);
    }
    ::close(fd);
    unplugAfter(name, device);
}

void run(const std::string& name, const std::string& device, const std::vector<std::string>& args) {
    if (!plug(name, device)) {
        return;
    }
    {
        Program program(name, device, args);
        program.finish(kStepMs);
    }
    unplugAfter(name, device);
}

// The console's line settings, read on this process's standard output, which is the console:
// nothing is opened.
std::string consoleSettings() {
    termios t{};
    if (::tcgetattr(STDOUT_FILENO, &t) != 0) {
        return std::string("unreadable:") + std::strerror(errno);
    }
    char text[96];
    std::snprintf(text, sizeof text, "speed=%lu/%lu,c=%lx,i=%lx,o=%lx,l=%lx",
                  static_cast<unsigned long>(cfgetispeed(&t)),
                  static_cast<unsigned long>(cfgetospeed(&t)),
                  static_cast<unsigned long>(t.c_cflag), static_cast<unsigned long>(t.c_iflag),
                  static_cast<unsigned long>(t.c_oflag), static_cast<unsigned long>(t.c_lflag));
    return text;
}

// The program started on the console's own device, with its settings file or without one. It
// refuses the device and stays for the GUI; a go then waits for a port it may open, looking for
// one every second, and must leave the console alone all the while; stop answers the go, quit
// ends the program.
void console(const std::string& name, const std::string& device) {
    const std::string before = consoleSettings();
    {
        Program program(name, device == "-" ? "" : device, {});
        std::string first;
        if (program.line(&first)) {
            program.send("go\n");
            std::this_thread::sleep_for(milliseconds(kWaitingMs));
            program.send("stop\n");
            program.until("bestmove");
        }
        program.send("quit\n");
        program.finish(kStepMs);
    }
    report("FACT " + name + " console_before " + before);
    report("FACT " + name + " console_after " + consoleSettings());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: guest_runner PLAN\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::ifstream plan(argv[1]);
    std::string entry;
    while (std::getline(plan, entry)) {
        std::istringstream fields(entry);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) {
            f.push_back(field);
        }
        if (f.size() < 2 || f[0][0] == '#') {
            continue;
        }
        const std::string& kind = f[0];
        const std::string& name = f[1];
        report("BEGIN " + name);
        // The host stamps each scenario's trace window by when it reads BEGIN and END; a
        // quiet moment here keeps the scenario's first line settings inside its own window.
        std::this_thread::sleep_for(milliseconds(kQuietMs));
        if (kind == "game" && f.size() == 6) {
            std::vector<std::string> moves;
            std::string move;
            for (const char c : f[5] + ",") {
                if (c != ',') {
                    move += c;
                } else if (!move.empty()) {
                    moves.push_back(move);
                    move.clear();
                }
            }
            game(name, f[2], f[3], std::stoi(f[4]), moves);
        } else if (kind == "replug-go" && f.size() == 3) {
            replugInGo(name, f[2]);
        } else if (kind == "unplug-greeting" && f.size() == 3) {
            unplugInGreeting(name, f[2]);
        } else if (kind == "gui" && f.size() == 5) {
            gui(name, f[2], f[3], f[4]);
        } else if (kind == "console" && f.size() == 3) {
            console(name, f[2]);
        } else if (kind == "run" && f.size() >= 3) {
            run(name, f[2], std::vector<std::string>(f.begin() + 3, f.end()));
        } else {
            report("FAIL " + name + " plan line not understood: " + escaped(entry));
        }
        report("END " + name);
    }
    report("DONE");
    return 0;
}
