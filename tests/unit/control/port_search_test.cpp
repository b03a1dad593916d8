// SPDX-License-Identifier: GPL-3.0-or-later
// Port "auto": which ports are tried, in which order, and the search over scripted devices:
// silent, babbling, half a greeting, gone, held, and boards.
#include "control/port_search.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <map>
#include <memory>
#include <vector>

#include "board/board_dialogue.hpp"
#include "fakes.hpp"

namespace zeph {
namespace {

using test::RecordingConsole;
using test::ScriptedBoard;
using test::ScriptedListener;

TEST(AsksForPortSearch, AutoInAnyCaseAndNothingElse) {
    for (const char* name : {"auto", "AUTO", "Auto", "aUtO"}) {
        EXPECT_TRUE(asksForPortSearch(name)) << name;
    }
    for (const char* name : {"", "auto:", "COM1:", "/dev/auto", " auto", "autom"}) {
        EXPECT_FALSE(asksForPortSearch(name)) << name;
    }
}

SerialDevice device(const Text& name, const Text& stableName, bool systemConsole = false) {
    SerialDevice serial;
    serial.device = name;
    serial.stableName = stableName;
    serial.systemConsole = systemConsole;
    return serial;
}

TEST(PortSearchCandidates, PortTableElseTheListingNeverConsoleOrNetwork) {
    const std::vector<SerialDevice> listing = {
        device("/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-if00-port0"),
        device("/dev/ttyACM0", ""),
        device("/dev/ttyS0", "/dev/ttyS0", true),
        device("/dev/ttyS1", "/dev/ttyS1"),
    };
    struct Case {
        const char* what;
        PortTable table;
        std::vector<SerialDevice> devices;
        std::vector<Text> candidates;
    };
    const std::vector<Case> cases = {
        {"the table by port number, the listing not looked at",
         {{12, "/dev/pts/7"}, {2, "/dev/pts/5"}, {3, "/dev/pts/6"}},
         listing,
         {"/dev/pts/5", "/dev/pts/6", "/dev/pts/7"}},
        {"the table's network addresses, empty entries and repeats left out",
         {{1, "socket://127.0.0.1:3000"},
          {2, ""},
          {3, "/dev/pts/5"},
          {4, "RFC2217://board:2000"},
          {5, "/dev/pts/5"}},
         listing,
         {"/dev/pts/5"}},
        {"a table of network addresses alone leaves nothing to try",
         {{1, "socket://127.0.0.1:3000"}},
         listing,
         {}},
        {"no table: the listing's order (USB adapters first), stable names, no console",
         {},
         listing,
         {"/dev/serial/by-id/usb-FTDI-if00-port0", "/dev/ttyACM0", "/dev/ttyS1"}},
        {"no table and no serial port", {}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(portSearchCandidates(c.table, c.devices), c.candidates) << c.what;
    }
}

// How a scripted device behaves when greeted.
enum class Device {
    held,          // its open fails
    silent,        // sends nothing
    babbling,      // sends bytes but never ends a reply
    halfGreeting,  // answers OPEN with something ended by ETB, then stays silent
    gone,          // its line goes away at the first read
    board,         // greets as a board does
};

// Opens scripted devices by name, each a fresh ScriptedBoard; records what was opened,
// addressed and closed.
class ScriptedMachine final : public PortSearchHost {
  public:
    explicit ScriptedMachine(std::map<Text, Device> devices) : devices_(std::move(devices)) {}

    std::unique_ptr<BoardSession> openCandidate(const Text& name, Text& error) override {
        opened.push_back(name);
        const Device kind = devices_.at(name);
        if (kind == Device::held) {
            error = name + ": held by another program";
            return nullptr;
        }
        boards[name] = std::make_unique<ScriptedBoard>();
        ScriptedBoard& board = *boards[name];
        if (onOpen) {
            onOpen(board);
        }
        board.silent = kind != Device::gone;
        board.onWrite = [kind, name](const Text& line, ScriptedBoard& self) {
            if (kind == Device::babbling) {
                self.push(Text(500, 'x'));
            } else if (line == dialogue::kOpen && kind == Device::board) {
                self.push("Board on " + name + "\r\n" + Text(1, dialogue::ETB));
            } else if (line == dialogue::kOpen && kind == Device::halfGreeting) {
                self.push(Text("garbage") + dialogue::ETB);
            } else if (line == dialogue::kSendInfoOn && kind == Device::board) {
                self.push(Text(">") + dialogue::ETB);
            }
        };
        auto session = std::make_unique<Session>(*this, name, board);
        last_ = session.get();
        return session;
    }

    void addressed(BoardSession& session) override {
        EXPECT_EQ(&session, last_);
        addressedOn.push_back(last_->name);
    }

    // When set, called with every board made, before its greeting.
    std::function<void(ScriptedBoard&)> onOpen;
    std::vector<Text> opened;
    std::vector<Text> addressedOn;
    std::vector<Text> closed;
    std::map<Text, std::unique_ptr<ScriptedBoard>> boards;

  private:
    struct Session final : public BoardSession {
        Session(ScriptedMachine& owner, Text deviceName, ScriptedBoard& line)
            : machine(owner), name(std::move(deviceName)), board(line) {}
        BoardLink& link() override { return board; }
        void close() override { machine.closed.push_back(name); }
        ScriptedMachine& machine;
        Text name;
        ScriptedBoard& board;
    };

    std::map<Text, Device> devices_;
    Session* last_ = nullptr;
};

void noPause(int32_t) {}

const PortSearchTimes kQuick{kBoardAnswerTimeoutMs, kGreetingDeadlineMs, noPause};

TEST(SearchForBoard, PassesOverEveryDeviceThatIsNoBoardAndTakesTheFirstBoard) {
    ScriptedMachine machine({{"/dev/held", Device::held},
                             {"/dev/silent", Device::silent},
                             {"/dev/babbling", Device::babbling},
                             {"/dev/half", Device::halfGreeting},
                             {"/dev/gone", Device::gone},
                             {"/dev/board", Device::board},
                             {"/dev/second", Device::board}});
    const std::vector<Text> candidates = {"/dev/held", "/dev/silent", "/dev/babbling", "/dev/half",
                                          "/dev/gone", "/dev/board",  "/dev/second"};
    RecordingConsole console;
    SessionOpening opening = searchForBoard(candidates, machine, console, nullptr, "1200", kQuick);

    EXPECT_EQ(opening.start, SessionStart::greeted);
    ASSERT_NE(opening.session, nullptr);
    EXPECT_EQ(&opening.session->link(), machine.boards.at("/dev/board").get());
    // Only the board's identification reaches the GUI, naming the port; not the half greeting's.
    EXPECT_EQ(console.lines(),
              std::vector<Text>{"info string Board on /dev/board (found on /dev/board)"});
    // In order, up to the first board and no further; every device passed over is closed
    // again, and only the board is addressed (its close sends CLOSE).
    EXPECT_EQ(machine.opened, std::vector<Text>(candidates.begin(), candidates.end() - 1));
    EXPECT_EQ(machine.closed,
              (std::vector<Text>{"/dev/silent", "/dev/babbling", "/dev/half", "/dev/gone"}));
    EXPECT_EQ(machine.addressedOn, std::vector<Text>{"/dev/board"});
    // The babble was read, up to the greeting's end, and taken for no answer.
    EXPECT_EQ(machine.boards.at("/dev/babbling")->unread(), "");
    // Each device that was opened got the whole greeting's start.
    for (const char* name : {"/dev/silent", "/dev/babbling", "/dev/board"}) {
        const std::vector<Text>& written = machine.boards.at(name)->written;
        ASSERT_GE(written.size(), 2u) << name;
        EXPECT_EQ(written[0], dialogue::kEnglish) << name;
        EXPECT_EQ(written[1], dialogue::kOpen) << name;
    }
}

TEST(SearchForBoard, NoneAnsweringListsWhatWasTriedAndLeavesAQuietSession) {
    ScriptedMachine machine({{"/dev/held", Device::held},
                             {"/dev/silent", Device::silent},
                             {"/dev/half", Device::halfGreeting},
                             {"/dev/gone", Device::gone}});
    RecordingConsole console;
    SessionOpening opening = searchForBoard({"/dev/held", "/dev/silent", "/dev/half", "/dev/gone"},
                                            machine, console, nullptr, "9600", kQuick);
    EXPECT_EQ(opening.start, SessionStart::noAnswer);
    EXPECT_EQ(opening.noAnswerLine,
              "info string No board answered at 9600 baud on the ports tried: /dev/held (cannot "
              "be opened: /dev/held: held by another program), /dev/silent (no answer), "
              "/dev/half (no answer), /dev/gone (the line was lost); check that it is switched "
              "on, connected, and set to 9600 baud");
    EXPECT_EQ(console.output, "");
    EXPECT_EQ(machine.closed, (std::vector<Text>{"/dev/silent", "/dev/half", "/dev/gone"}));
    EXPECT_TRUE(machine.addressedOn.empty());
    // The session stands for a board that stays silent: its line neither sends nor goes away.
    ASSERT_NE(opening.session, nullptr);
    BoardLink& link = opening.session->link();
    EXPECT_FALSE(link.waitForInput(0));
    EXPECT_EQ(link.readByte(), "");
    EXPECT_FALSE(link.isLost());
    opening.session->close();
}

TEST(SearchForBoard, NothingToTry) {
    ScriptedMachine machine({});
    RecordingConsole console;
    const SessionOpening opening = searchForBoard({}, machine, console, nullptr, "1200", kQuick);
    EXPECT_EQ(opening.start, SessionStart::noAnswer);
    EXPECT_EQ(opening.noAnswerLine,
              "info string Found no serial port to look for the board on; connect the board, or "
              "give its port instead of auto");
    EXPECT_NE(opening.session, nullptr);
}

// The GUI's quit while the first device is greeted ends the search on that device.
class EndingListener final : public WaitListener {
  public:
    explicit EndingListener(WakeHandle handle) : handles_{handle} {}
    const WakeHandles& wakeHandles() override { return handles_; }
    Answer woken() override {
        ++wakes;
        return Answer::end;
    }
    int wakes = 0;

  private:
    WakeHandles handles_;
};

TEST(SearchForBoard, AGreetingTheListenerEndsEndsTheSearchOnThatDevice) {
    constexpr WakeHandle kGui = 77;
    struct Case {
        const char* what;
        Device first;
        // Whether the GUI's line is there, given what the device was sent so far.
        bool (*guiReady)(const std::vector<Text>& written);
        std::vector<Text> console;
    };
    const std::vector<Case> cases = {
        {"a silent device, before anything came",
         Device::silent,
         [](const std::vector<Text>&) { return true; },
         {}},
        // The identification came: it is written, naming the port, as a board's always is.
        {"a board, after its identification",
         Device::board,
         [](const std::vector<Text>& written) { return written.size() >= 3; },
         {"info string Board on /dev/first (found on /dev/first)"}},
    };
    for (const Case& c : cases) {
        ScriptedMachine machine({{"/dev/first", c.first}, {"/dev/board", Device::board}});
        machine.onOpen = [&c](ScriptedBoard& board) {
            board.wakeReady = [&c, &board](const WakeHandles& wake) {
                return wake == WakeHandles{kGui} && c.guiReady(board.written);
            };
        };
        EndingListener listener(kGui);
        RecordingConsole console;
        const SessionOpening opening = searchForBoard({"/dev/first", "/dev/board"}, machine,
                                                      console, &listener, "1200", kQuick);
        EXPECT_EQ(opening.start, SessionStart::interrupted) << c.what;
        ASSERT_NE(opening.session, nullptr) << c.what;
        EXPECT_EQ(&opening.session->link(), machine.boards.at("/dev/first").get()) << c.what;
        EXPECT_EQ(listener.wakes, 1) << c.what;
        EXPECT_EQ(machine.opened, std::vector<Text>{"/dev/first"}) << c.what;
        // The board has been addressed: its close sends CLOSE, as after any cut greeting.
        EXPECT_EQ(machine.addressedOn, std::vector<Text>{"/dev/first"}) << c.what;
        EXPECT_TRUE(machine.closed.empty()) << c.what;
        EXPECT_EQ(console.lines(), c.console) << c.what;
    }
}

TEST(SearchForBoard, AWaitOnTheQuietSessionHearsTheListener) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ScriptedMachine machine({});
    RecordingConsole console;
    SessionOpening opening = searchForBoard({}, machine, console, nullptr, "1200", kQuick);
    EndingListener listener(ends[0]);
    // Nothing ready: the wait runs out.
    EXPECT_EQ(waitListening(opening.session->link(), 20, &listener), WakeWait::timedOut);
    EXPECT_EQ(listener.wakes, 0);
    // The GUI writes: the listener is asked and ends the wait.
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    WaitListener::Answer answer = WaitListener::Answer::goOn;
    EXPECT_EQ(waitListening(opening.session->link(), 5000, &listener, &answer), WakeWait::other);
    EXPECT_EQ(answer, WaitListener::Answer::end);
    EXPECT_EQ(listener.wakes, 1);
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace zeph
