// SPDX-License-Identifier: GPL-3.0-or-later
// boardsim: a simulated chess board on a pseudo-terminal, for trying and testing the adapter
// without hardware. The adapter opens the pty's slave as its serial port; boardsim plays the
// board on the master side, either a whole game (game mode) or a fixed script (script mode).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/board_dialogue.hpp"
#include "board_greeting.hpp"
#include "byte_escapes.hpp"
#include "game_mode.hpp"
#include "game_record.hpp"
#include "pty_line.hpp"
#include "script_mode.hpp"
#include "sim_log.hpp"

namespace {

using namespace boardsim;

// Turns the command line into one run of the simulated board and the outcome into an exit status.
// parseOptions fills an Options; run then loads the game or script, opens the log and the pty
// line, publishes the slave's path and hands over to runGame or runScript. The input file is
// checked before the pty is opened, so a bad one ends the program with no ini file or link
// written. Helpers return false and put the reason into a string, which their caller prints to
// standard error.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kDefaultTimeoutMs = 10000;

// One string, joined from adjacent literals. The defaults and ranges in it are plain text, not
// taken from the code, so a changed limit in parseOptions or a changed kDefaultTimeoutMs has to be
// changed here too.
const char kUsage[] =
    "Usage: boardsim --game FILE [--side white|black] [--think MS] [--reports N]\n"
    "                [--form alternate|ready|shape] [--games N] [COMMON...]\n"
    "       boardsim --script FILE [--timeout MS] [COMMON...]\n"
    "COMMON: [--id TEXT] [--ini DIR] [--link PATH] [--log FILE] [--watch-stdin]\n"
    "\n"
    "A simulated chess board on a pseudo-terminal. The first line on standard output names\n"
    "the slave side, which the adapter opens as its serial port:\n"
    "    boardsim: board on /dev/pts/N\n"
    "\n"
    "Game mode plays one side of a game file (one move per line in the board's notation,\n"
    "e.g. e2-e4, Ng1-f3, Nb1xc3, e5xd6/ep, e7-e8/Q+, O-O-O, Rd1-d8++; '#' comments; an\n"
    "optional last line 1-0, 0-1 or 1/2-1/2). Every move is checked before the game starts.\n"
    "  --side S     the board's side (default white)\n"
    "  --think MS   thinking time per move, counted from the start of the \"go\" (default 0)\n"
    "  --reports N  search reports (\"Sendinfo\" lines) per move, 0 to 9 (default 3)\n"
    "  --form F     move report form: \"Ready\" line + move line, the move line alone, or\n"
    "               alternating between them (default alternate)\n"
    "  --games N    play the game N times (1 to 1000, default 1): after each CLOSE but the\n"
    "               last, the board keeps its line and waits for the adapter to open it\n"
    "               again and greet it\n"

    "The board ends with status 0 when the last game's CLOSE comes, 1 when the line closes\n"
    "without it.\n"
    "\n"
    "Script mode runs a script, one step per line ('#' lines are comments; BYTES and TEXT\n"
    "take the escapes \\r \\n \\t \\s (space) \\0 \\E (ETB) \\\\ \\xHH):\n"
    "  greet [TEXT]       expect ENGLISH and OPEN, reply TEXT + ETB (default: --id),\n"
    "                     expect SENDINFO ON, reply OK + ETB\n"
    "  expect TEXT        the next line from the adapter is TEXT + CR LF\n"
    "  expect-eof         the adapter closes the line, sending nothing more\n"
    "  send BYTES         send the bytes\n"
    "  sendline [TEXT]    send TEXT + CR LF\n"
    "  flood COUNT BYTES  send BYTES COUNT times\n"
    "  pause MS           wait, receiving meanwhile\n"
    "  wait-drain         wait until the adapter has read everything sent\n"
    "  wait-file PATH     wait until PATH exists\n"
    "  timeout MS         time limit of the waits that follow\n"
    "  note TEXT          write TEXT into the log\n"
    "  silent             answer nothing until the adapter closes the line\n"
    "  hangup             hang the line up like an unplugged USB cable (needs root)\n"
    "  close              close the line (unread bytes are lost)\n"
    "A failed step ends the board with \"FILE:LINE: reason\" and status 1. After the last\n"
    "step the board stays silent until the line closes, then ends with status 0.\n"
    "  --timeout MS time limit of expect and the other waits (default 10000)\n"
    "\n"
    "Common options:\n"
    "  --id TEXT     identification sent in reply to OPEN (escapes allowed; ETB is added)\n"
    "  --ini DIR     write DIR/zephrantile.ini with com1=<slave>\n"
    "  --link PATH   make PATH a symbolic link to the slave (removed at the end)\n"
    "  --log FILE    the log of the dialogue goes to FILE instead of standard output\n"
    "  --watch-stdin end (status 1) when standard input ends: give it a pipe from the driver\n"
    "\n"
    "Exit status: 0 done, 1 the run failed, 2 bad command line or bad game/script file.\n";

// After a successful parse without help, exactly one of gamePath and scriptPath is filled, and run
// picks the mode by gamePath alone. The game part matters in script mode too, because its
// openReply is passed to runScript.
struct Options {
    std::string gamePath;
    std::string scriptPath;
    GameOptions game;
    int timeoutMs = kDefaultTimeoutMs;
    std::string iniDir;
    std::string linkPath;
    std::string logPath;
    bool watchStdin = false;
    bool help = false;
};

// Takes plain digits only, so a sign, a blank or a unit such as "5ms" fails. Both limits are
// inclusive, and `value` is left alone on failure, which keeps the default in place.
bool parseNumber(const std::string& text, long lowest, long highest, int* value) {
    // Nine digits make at most 999999999, which fits a 32-bit int, so neither strtol nor the cast
    // below can overflow. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long number = std::strtol(text.c_str(), nullptr, 10);
    if (number < lowest || number > highest) {
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

// Works from left to right and stops at the first error. An option given twice keeps its last
// value.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    // Set before the loop so that --id can replace it.
    options->game.openReply = defaultOpenReply();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // Returns before the check for a game or script, so --help works alone. A faulty option
        // further left is still reported first.
        if (name == "--help" || name == "-h") {
            options->help = true;
            return true;
        }
        if (name == "--watch-stdin") {
            options->watchStdin = true;
            continue;
        }
        // Each name here also needs a branch in the chain below; without one, the option and its
        // value would be accepted and dropped without a word.
        static const std::vector<std::string> kValued = {
            "--game",    "--script", "--side", "--think", "--reports", "--form",
            "--timeout", "--id",     "--ini",  "--link",  "--log",     "--games"};
        // Looked up before the value is asked for, so a mistyped last option is called unknown
        // instead of incomplete.
        if (std::find(kValued.begin(), kValued.end(), name) == kValued.end()) {
            *error = "unknown option " + name;
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = name + " needs a value";
            return false;
        }
        // Steps over the value so that the loop does not read it as an option. The value is taken
        // whatever it looks like: "--log --watch-stdin" logs to a file named "--watch-stdin".
        const std::string& value = args[++i];
        if (name == "--game") {
            options->gamePath = value;
        } else if (name == "--script") {
            options->scriptPath = value;
        } else if (name == "--side") {
            if (value != "white" && value != "black") {
                *error = "--side is white or black";
                return false;
            }
            options->game.boardIsWhite = value == "white";
        } else if (name == "--think") {
            if (!parseNumber(value, 0, 3600000, &options->game.thinkMs)) {
                *error = "--think needs milliseconds (0 to 3600000)";
                return false;
            }
        } else if (name == "--reports") {
            if (!parseNumber(value, 0, 9, &options->game.reportsPerMove)) {
                *error = "--reports needs a number from 0 to 9";
                return false;
            }
        } else if (name == "--form") {
            if (value == "alternate") {
                options->game.form = ReportForm::alternate;
            } else if (value == "ready") {
                options->game.form = ReportForm::ready;
            } else if (value == "shape") {
                options->game.form = ReportForm::shape;
            } else {
                *error = "--form is alternate, ready or shape";
                return false;
            }
        } else if (name == "--games") {
            if (!parseNumber(value, 1, 1000, &options->game.games)) {
                *error = "--games needs a number from 1 to 1000";
                return false;
            }
        } else if (name == "--timeout") {
            if (!parseNumber(value, 1, 3600000, &options->timeoutMs)) {
                *error = "--timeout needs milliseconds (1 to 3600000)";
                return false;
            }
        } else if (name == "--id") {
            std::string bytes;
            if (!unescapeBytes(value, &bytes, error)) {
                *error = "--id: " + *error;
                return false;
            }
            // ETB is added after the escapes are resolved, so the user's text does not have to
            // contain it.
            options->game.openReply = bytes + zeph::dialogue::ETB;
        } else if (name == "--ini") {
            options->iniDir = value;
        } else if (name == "--link") {
            options->linkPath = value;
        } else if (name == "--log") {
            options->logPath = value;
        }
    }
    // The two are equal when both are empty or both are given, and either case is an error. An
    // empty path counts as not given.
    if (options->gamePath.empty() == options->scriptPath.empty()) {
        *error = "give either --game FILE or --script FILE";
        return false;
    }
    return true;
}

// The directory must already exist, since ofstream creates only the file. An earlier
// zephrantile.ini there is overwritten, with whatever settings it held.
bool writeIni(const std::string& dir, const std::string& slavePath, std::string* error) {
    const std::string path = dir + "/zephrantile.ini";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "com1=" << slavePath << "\r\n";
    // Closing flushes the buffer, so a write that fails only then, on a full disk for instance,
    // still shows in the test below.
    file.close();
    if (!file) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// Replaces an old symbolic link but refuses to touch anything else at that path, be it a file or a
// directory.
bool makeLink(const std::string& linkPath, const std::string& slavePath, std::string* error) {
    struct stat info {};
    // lstat looks at the link itself. A link left over from an earlier run may point to a pty that
    // is gone; stat would report it as missing, and symlink would then fail because the name is
    // taken.
    if (::lstat(linkPath.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            *error = linkPath + " exists and is not a symbolic link; not replaced";
            return false;
        }
        ::unlink(linkPath.c_str());
    }
    if (::symlink(slavePath.c_str(), linkPath.c_str()) != 0) {
        *error = "cannot link " + linkPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The order of the steps matters: the input is checked first, the log exists before the line that
// writes to it, and the slave's path is known only once the line is open.
int run(const Options& options) {
    std::string error;
    GameRecord game;
    Script script;
    // Both loaders are negated, so the condition is true on failure. Only the chosen one runs; the
    // other record stays empty.
    if (!options.gamePath.empty() ? !loadGameFile(options.gamePath, &game, &error)
                                  : !loadScriptFile(options.scriptPath, &script, &error)) {
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return kExitUsage;
    }
    SimLog log;
    if (!options.logPath.empty() && !log.openFile(options.logPath, &error)) {
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        // A log file that cannot be opened counts as a bad command line (2), while failures from
        // the pty onwards give 1.
        return kExitUsage;
    }
    std::unique_ptr<PtyLine> line = PtyLine::open(log, &error);
    if (!line) {
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return kExitFailed;
    }
    if (options.watchStdin) {
        line->watchStandardInput();
    }
    if (!options.iniDir.empty() && !writeIni(options.iniDir, line->slavePath(), &error)) {
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return kExitFailed;
    }
    if (!options.linkPath.empty() && !makeLink(options.linkPath, line->slavePath(), &error)) {
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return kExitFailed;
    }
    // Printed after the ini file and the link are in place, so a driver that waits for this line
    // finds both ready.
    std::printf("boardsim: board on %s\n", line->slavePath().c_str());
    // Standard output is usually fully buffered when it is a pipe; without the flush the driver
    // could wait for the name while the board waits for the adapter.
    std::fflush(stdout);
    log.note("board on " + line->slavePath());

    const int status = !options.gamePath.empty() ? runGame(*line, log, game, options.game, &error)
                                                 : runScript(*line, log, script, options.timeoutMs,
                                                             options.game.openReply, &error);
    // `error` is reported only for a nonzero status, so a mode that fails has to fill it.
    if (status != 0) {
        log.note("error: " + error);
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
    }
    // Reached after a failed run as well as a good one, so the link does not outlast the pty it
    // names.
    if (!options.linkPath.empty()) {
        ::unlink(options.linkPath.c_str());
    }
    return status;
}

}  // namespace

// Skips argv[0] and keeps the outcomes apart: a bad command line goes to standard error with
// status 2, requested help to standard output with 0.
int main(int argc, char** argv) {
    // A driver that stops reading our standard output must not kill the board.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    std::string error;
    if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "boardsim: %s (see --help)\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return run(options);
}
