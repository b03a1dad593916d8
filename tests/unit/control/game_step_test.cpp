// SPDX-License-Identifier: GPL-3.0-or-later
// The board's moves kept in step with the GUI's game: which "go" a board move answers, the kept
// move, and the messages when the GUI's game and the board's part ways, through the command
// loop with a scripted console and a scripted board.
#include "control/game_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <string>
#include <vector>

#include "chess/position.hpp"
#include "control/command_loop.hpp"
#include "fakes.hpp"
#include "relay/move_notation.hpp"

namespace zeph {

namespace {

using test::RecordingConsole;
using test::ScriptedBoard;
using test::ScriptedSessions;
using test::WatchedConsoleInput;

// White's move line carries the move number and a "."; Black's carries none. Both end in the
// board's clock.
Text white(int number, const Text& move) {
    // Each line ends in CRLF, and runGame looks for the '\n' to tell where one board move stops.
    // white(2, "Ng1-f3") gives "2. Ng1-f3 00:01\r\n". The number is passed in by the case, not
    // counted, so a case can give the board a number that disagrees with the GUI's game.
    return std::to_string(number) + ". " + move + " 00:01\r\n";
}
Text black(const Text& move) {
    // Without a number on the line, a Black move can't be checked against the GUI's move number.
    // The cases about numbers therefore use White's moves, and those with the board playing Black
    // rest on colour and legality.
    return move + " 00:01\r\n";
}

// Black is to move at fullmove 2, so after d7d5 White's next move is number 3. White's king pawn
// already stands on e5 and e2 is empty, which makes a board move e2-e4 illegal here while d2-d4 is
// legal. The cases about moves hidden in a FEN need all of these facts, so a different FEN would
// change their expected messages.
const Text kPychessFen = "rnbqkb1r/pppppppp/5n2/4P3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2";

// "position fen ..." for the position after `moves` from the start, as GUIs that send a FEN of
// its own for every position write it.
Text fenAfter(const std::string& moves) {
    // An empty `moves` leaves "startpos moves " with nothing after it, which the cases use for the
    // initial position itself.
    const chess::GameSetup game = chess::readGameSetup("startpos moves " + moves);
    EXPECT_EQ(game.problem, "") << moves;
    // EXPECT_EQ above lets the function go on after a failure, so a missing position has to be
    // caught here before it is dereferenced. The command is then "position fen " with nothing
    // behind it, and the case that used it fails with the move list already named.
    return "position fen " + (game.current ? game.current->fen() : Text());
}

// The results are held by value because the sessions and the console they come from are locals of
// runGame and end with it.
struct LoopResult {
    LoopEnd end;
    std::vector<Text> lines;
    Text unread;
};

// One board session, greeted without an identification line, whose board sends `board`, a line
// at a time: each line only once the one before has been read, as a board sends its moves.
LoopResult runGame(const std::vector<Text>& gui, const Text& board) {
    // The third field is the identification text. With it empty no "info string Board" line is
    // written, so the expected output of a case starts with the first answer or message.
    ScriptedSessions sessions({{SessionStart::greeted, board, ""}});
    // A pause is set just past every '\n'. For white(1, "e2-e4") + white(2, "Ng1-f3") the lines
    // are 16 and 17 characters long, so the pauses are at 16 and 33. Without them the whole game
    // would be available from the start, and a "go" could meet later moves that a real player has
    // not made yet.
    for (size_t end = board.find('\n'); end != Text::npos; end = board.find('\n', end + 1)) {
        sessions.board(0).pauseAt(end + 1);
    }
    // The commands carry no "quit", so the loop runs until the scripted input is used up.
    WatchedConsoleInput input(gui);
    RecordingConsole console;
    const LoopEnd end = runCommandLoop(StartupSettings(), sessions, input, console);
    // "CLOSE" belongs to the end of the session. Nothing else may be written, so no position, "go"
    // or advice meant for the GUI may leak to the board, and this is checked for each case of
    // every table that goes through here.
    EXPECT_EQ(sessions.board(0).written, std::vector<Text>{"CLOSE"})
        << "the board hears nothing of the GUI";
    // The unread rest is handed back so that the caller can tell a move that was held, and
    // therefore read, from one that was never reached.
    return {end, console.lines(), sessions.board(0).unread()};
}

// An expected line ending in "..." matches every line that starts with the text before it.
bool lineMatches(const Text& expected, const Text& line) {
    // The dots are taken as a mark in the expected text only, so a message that really ended in
    // "..." could not be asked for exactly. The short form suits cases whose point is which
    // message comes, while the full wording is pinned in other cases.
    if (expected.ends_with("...")) {
        // The three dots are cut off before comparing: "bestmove e2..." would accept any line
        // starting with "bestmove e2". An expected "..." alone would accept every line.
        return line.starts_with(expected.substr(0, expected.size() - 3));
    }
    return line == expected;
}

// The cases fill the members in this order by position: the GUI's commands, the board's bytes,
// then the lines the GUI must get. The output is one flat list, so it doesn't show which "go" a
// line belongs to; count the "bestmove" lines to find that, since each "go" ends with one.
struct StepCase {
    const char* name;
    std::vector<Text> gui;
    Text board;
    std::vector<Text> output;
};

// The checks in here don't stop at a failure, so one run reports every case that differs, each
// under its name.
void expectSteps(const std::vector<StepCase>& cases) {
    for (const StepCase& c : cases) {
        const LoopResult run = runGame(c.gui, c.board);
        // The sizes are compared first because the loop indexes both lists with the same i. With
        // `same` false from the start the loop body is not entered, and a missing or extra line
        // fails the case without reading past the end of the shorter list.
        bool same = run.lines.size() == c.output.size();
        for (size_t i = 0; same && i < run.lines.size(); ++i) {
            same = lineMatches(c.output[i], run.lines[i]);
        }
        // The whole output goes into the failure text, since one unexpected line shifts all those
        // after it and a single differing line would say little.
        Text got;
        for (const Text& line : run.lines) {
            got += "  " + line + "\n";
        }
        EXPECT_TRUE(same) << c.name << ": the output was\n" << got;
        // A held move and a kept move both count as read. When adding a case, give it enough "go"
        // commands to use up all the board's lines: a "go" stops reading at the move that answers
        // it or is kept, and a line left over fails here even if the output is right.
        EXPECT_EQ(run.unread, "") << c.name << ": every board move is read";
    }
}

// Take the case of a take-back in the GUI only. The third "go" repeats the position of the second,
// so the GUI has gone back before g1f3 and the first message comes before any board move. The
// board's 3. Bf1-c4 is legal there, but its number is ahead of the GUI's move 2, so it is held and
// named. The same "go" reads on, and 2. Bf1-c4 fits in both respects and becomes its "bestmove".
// Three requests thus use up four board moves.
TEST(GameStep, MovesAnswerTheirOwnColourAndOutOfStepGamesAreNamed) {
    // The board's number is weighed differently by direction. Ahead of the GUI's, as move 3 at the
    // GUI's move 2, it marks a move of the board's own game and the move is held. Behind it, as
    // move 1 at the GUI's move 3, the move still passes if it is legal, with a message at most,
    // because a board set up from a position may count from 1. A move of the wrong colour is
    // neither held nor passed: the "go" ends with "bestmove 0000" and the move is kept.
    expectSteps({
        {"normal play, board White",
         {"position startpos", "go", "position startpos moves e2e4 e7e5", "go",
          "position startpos moves e2e4 e7e5 g1f3 b8c6", "go"},
         white(1, "e2-e4") + white(2, "Ng1-f3") + white(3, "Bf1-b5"),
         {"bestmove e2e4", "bestmove g1f3", "bestmove f1b5"}},
        {"normal play, board Black",
         {"position startpos moves e2e4", "go", "position startpos moves e2e4 e7e5 g1f3", "go"},
         black("e7-e5") + black("Nb8-c6"),
         {"bestmove e7e5", "bestmove b8c6"}},
        {"normal play from a FEN with move numbers, board Black",
         {"position fen " + kPychessFen, "go", "position fen " + kPychessFen + " moves d7d5 d2d4",
          "go"},
         black("d7-d5") + black("e7-e6"),
         {"bestmove d7d5", "bestmove e7e6"}},
        {"a FEN for every position, its fullmove field the board's number",
         {"position fen 8/8/8/8/8/8/8/K6k w - - 0 7", "go",
          "position fen 8/8/8/8/8/8/1K6/6k1 w - - 3 8", "go"},
         white(7, "Ka1-b2") + white(8, "Kb2-c3"),
         {"bestmove a1b2", "bestmove b2c3"}},
        {"take-back in the GUI only: the board's next move, a move of its own game, is held",
         {"position startpos", "go", "position startpos moves e2e4 e7e5", "go",
          "position startpos moves e2e4 e7e5", "go"},
         white(1, "e2-e4") + white(2, "Ng1-f3") + white(3, "Bf1-c4") + white(2, "Bf1-c4"),
         {"bestmove e2e4", "bestmove g1f3",
          "info string The GUI's game went back before g1f3 (White's move 2) but the board's "
          "did not: a take-back or a new game in the GUI only. Take the same moves back on the "
          "board, or start a new game there too",
          "info string The board played its move 3 (f1c4), a move of its own game, which did not "
          "go back with the GUI's (at move 2): no move yet. Take the same moves back on the "
          "board, or start a new game there too; the GUI gets the board's next move that fits",
          "bestmove f1c4"}},
        {"take-back of several moves, another move played",
         {"position startpos moves e2e4", "go", "position startpos moves e2e4 e7e5 g1f3", "go",
          "position startpos moves e2e4 e7e5 d2d4", "go"},
         black("e7-e5") + black("Nb8-c6") + black("e5xd4"),
         {"bestmove e7e5", "bestmove b8c6",
          "info string The GUI's game went back before g1f3 (White's move 2)...", "bestmove e5d4"}},
        {"new game in the GUI only: the old game's move is held, the new game's passes",
         {"position startpos", "go", "position startpos moves e2e4 e7e5", "go", "ucinewgame",
          "position startpos", "go"},
         white(1, "e2-e4") + white(2, "Ng1-f3") + white(3, "Bf1-c4") + white(1, "d2-d4"),
         {"bestmove e2e4", "bestmove g1f3",
          "info string The GUI's game went back before e2e4 (White's move 1)...",
          "info string The board's move Bf1-c4 does not fit the GUI's game: Bf1-c4 is not a "
          "legal move for White in the GUI's game. Make the board's game the GUI's: take back "
          "the board's move and the moves that differ, and make the GUI's moves there; the GUI "
          "gets the board's next move that fits",
          "bestmove d2d4"}},
        {"new game in the GUI only: a late move that is legal but numbered for the old game",
         {"position startpos", "go", "position startpos moves e2e4 e7e5", "go", "ucinewgame",
          "position startpos", "go"},
         white(1, "e2-e4") + white(2, "Ng1-f3") + white(3, "d2-d4") + white(1, "c2-c4"),
         {"bestmove e2e4", "bestmove g1f3",
          "info string The GUI's game went back before e2e4 (White's move 1)...",
          "info string The board played its move 3 (d2d4), a move of its own game...",
          "bestmove c2c4"}},
        {"the GUI changed the board's move",
         {"position startpos", "go", "position startpos moves d2d4 e7e5", "go"},
         white(1, "e2-e4") + white(2, "Ng1-f3"),
         {"bestmove e2e4",
          "info string The GUI has d2d4 as White's move 1, where the board played e2e4. Take "
          "e2e4 back on the board and make d2d4 there, or play e2e4 in the GUI",
          "bestmove g1f3"}},
        {"book moves in the middle of a startpos game: the board's move no longer fits",
         {"position startpos moves e2e4", "go", "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5",
          "go"},
         black("e7-e5") + black("Nb8-c6") + black("a7-a6"),
         {"bestmove e7e5",
          "info string The GUI made 3 moves in a row without asking the board (g1f3 b8c6 "
          "f1b5): its opening book, or a move entered for the board. The board has not played "
          "b8c6; switch the GUI's book off, and make the same moves on the board",
          "info string The board's move Nb8-c6 does not fit the GUI's game: b8 is empty in the "
          "GUI's game...",
          "bestmove a7a6"}},
        {"book moves before the first go",
         {"position startpos moves e2e4 e7e5 g1f3 b8c6", "go",
          "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6", "go"},
         white(1, "e2-e4") + white(1, "Bf1-b5") + white(2, "Bb5-a4"),
         {"info string The GUI's game already has White's moves e2e4 g1f3, which the board has "
          "not played since the program connected to it: most likely the GUI's opening book "
          "played them. Switch the book off and start the game again on both",
          "info string The board's move e2-e4 does not fit the GUI's game: e2 is empty in the "
          "GUI's game...",
          "bestmove f1b5", "bestmove b5a4"}},
        {"book moves hidden in a FEN, as pychess sends them: once",
         {"position fen " + kPychessFen + " moves d7d5", "go",
          "position fen " + kPychessFen + " moves d7d5 d2d4 c7c5", "go"},
         white(1, "d2-d4") + white(2, "c2-c3"),
         {"info string The board played its move 1 (d2d4), but the GUI's game is at move 3: "
          "the GUI played moves for the board (its opening book: switch it off), or the game "
          "was set up from a position on both, where the board may count from 1 (then ignore "
          "this)",
          "bestmove d2d4", "bestmove c2c3"}},
        {"book moves hidden in a FEN, the board's move 1 no longer legal: held, numbers named",
         {"position fen " + kPychessFen + " moves d7d5", "go"},
         white(1, "e2-e4") + white(3, "d2-d4"),
         {"info string The board's move e2-e4 does not fit the GUI's game: e2 is empty in the "
          "GUI's game. It is the board's move 1, where the GUI's game is at move 3: the GUI "
          "played moves for the board (its opening book: switch it off), or the games parted "
          "earlier. Make the board's game the GUI's: take back the board's move and the moves "
          "that differ, and make the GUI's moves there; the GUI gets the board's next move that "
          "fits",
          "bestmove d2d4"}},
        {"a take-back in a FEN game names the move's number from the FEN",
         {"position fen " + kPychessFen, "go", "position fen " + kPychessFen + " moves d7d5 d2d4",
          "go", "position fen " + kPychessFen, "go"},
         black("d7-d5") + black("e7-e6") + black("c7-c5"),
         {"bestmove d7d5", "bestmove e7e6",
          "info string The GUI's game went back before d7d5 (Black's move 2)...", "bestmove c7c5"}},
        {"a set-up position the board counts from 1",
         {"position fen 8/8/8/8/8/8/8/K6k w - - 0 40", "go",
          "position fen 8/8/8/8/8/8/1K6/6k1 w - - 0 41", "go"},
         white(1, "Ka1-b2") + white(2, "Kb2-c3"),
         {"info string The board played its move 1 (a1b2), but the GUI's game is at move 40...",
          "bestmove a1b2", "bestmove b2c3"}},
        {"a move of the other colour is kept for the next go of its colour",
         {"position startpos", "go", "position startpos moves e2e4", "go",
          "position startpos moves e2e4 e7e5 g1f3", "go"},
         black("e7-e5") + black("Nb8-c6"),
         {"info string The board played e7e5, a move for Black, but the GUI asked for White's "
          "move: no move now; e7e5 is kept for the GUI's next request for Black's move",
          "bestmove 0000", "bestmove e7e5", "bestmove b8c6"}},
        {"a further move of the kept colour replaces the kept one",
         {"position startpos", "go", "position startpos", "go", "position startpos moves e2e4",
          "go"},
         black("e7-e5") + black("d7-d5"),
         {"info string The board played e7e5, a move for Black...", "bestmove 0000",
          "info string The board played d7d5 for Black in place of the kept e7e5, but the GUI "
          "asked for White's move: no move now; d7d5 is kept for the GUI's next request for "
          "Black's move",
          "bestmove 0000", "bestmove d7d5"}},
        {"a go of the other colour while a move is kept takes the board's move",
         {"position startpos", "go", "position startpos", "go", "position startpos moves e2e4",
          "go"},
         black("e7-e5") + white(1, "e2-e4"),
         {"info string The board played e7e5, a move for Black...", "bestmove 0000",
          "bestmove e2e4", "bestmove e7e5"}},
        {"a move of the other colour that ends the game is not kept",
         {"position fen " + Text("8/8/8/8/8/8/8/K6k") + " w - - 0 3", "go"},
         black("Qd8-h4++"),
         {"info string The board played d8h4, a move for Black, and the game has ended on the "
          "board, but the GUI asked for White's move: no move; make d8h4 in the GUI yourself",
          "bestmove 0000"}},
        {"the side to move unknown: every move answers; a position that cannot be read is named",
         {"go", "position fen 8/8/8/8/8/8/8/K6k", "go", "position kiwipete moves e2e4", "go"},
         white(30, "e2-e4") + black("e7-e5") + white(1, "d2-d4"),
         {"bestmove e2e4", "info string The GUI's position cannot be followed: ...",
          "bestmove e7e5", "info string The GUI's position cannot be followed: ...",
          "bestmove d2d4"}},
        {"one message per go: the first go's, not the move number's as well",
         {"position startpos moves e2e4 e7e5 g1f3 b8c6", "go"},
         white(1, "e2-e4") + white(1, "Bf1-c4"),
         {"info string The GUI's game already has White's moves e2e4 g1f3...",
          "info string The board's move e2-e4 does not fit the GUI's game...", "bestmove f1c4"}},
        {"a kept move's number is checked when it is given",
         {"position fen " + kPychessFen, "go", "position fen " + kPychessFen + " moves d7d5", "go"},
         white(1, "d2-d4"),
         {"info string The board played d2d4, a move for White...", "bestmove 0000",
          "info string The board played its move 1 (d2d4), but the GUI's game is at move 3...",
          "bestmove d2d4"}},
        {"a move entered differently on the board: held, the parting named, the next passed",
         {"position startpos moves e2e4", "go", "position startpos moves e2e4 d7d5 e4e5", "go"},
         black("d7-d5") + black("Qd8xd5") + black("Bc8-f5"),
         {"bestmove d7d5",
          "info string The board's move Qd8xd5 does not fit the GUI's game: d5 holds Black's "
          "pawn in the GUI's game. The games most likely parted at White's move 2: the GUI has "
          "e4e5, on the board it was most likely e4xd5. Take back Qd8xd5 and e4xd5 on the board "
          "and make e4e5 there; the GUI gets the board's next move that fits",
          "bestmove c8f5"}},
        {"the same mis-entry in FENs: the GUI's move between the two found by the position",
         {fenAfter("e2e4"), "go", fenAfter("e2e4 d7d5 e4e5"), "go"},
         black("d7-d5") + black("Qd8xd5") + black("Bc8-f5"),
         {"bestmove d7d5",
          "info string The board's move Qd8xd5 does not fit the GUI's game: d5 holds Black's "
          "pawn in the GUI's game. The games most likely parted at White's move 2: the GUI has "
          "e4e5, on the board it was most likely e4xd5...",
          "bestmove c8f5"}},
        {"a capture mark of White's that does not fit",
         {"position startpos", "go", "position startpos moves e2e4 e7e5", "go"},
         white(1, "e2-e4") + white(2, "Bf1xc4") + white(2, "Bf1-c4"),
         {"bestmove e2e4",
          "info string The board's move Bf1xc4 does not fit the GUI's game: the board captures "
          "on c4, but c4 is empty in the GUI's game...",
          "bestmove f1c4"}},
        {"past a held move the board's number tells a move that fits but comes too late",
         {"position startpos", "go", "position startpos moves e2e4 d7d5", "go"},
         white(1, "e2-e4") + white(2, "e4-d5") + white(3, "Nb1-c3") + white(2, "Nb1-c3"),
         {"bestmove e2e4",
          "info string The board's move e4-d5 does not fit the GUI's game: in the GUI's game "
          "the move takes Black's pawn, but the board marks no capture...",
          "info string The board played its move 3 (b1c3), a move of its own game, which went on "
          "past the move held before (the GUI's game is at move 2): no move yet. Take its moves "
          "back to the GUI's position on the board, and make the GUI's moves there; the GUI gets "
          "the board's next move that fits",
          "bestmove b1c3"}},
        {"a FEN per move: a take-back in the GUI only is seen from the positions",
         {fenAfter(""), "go", fenAfter("e2e4 e7e5"), "go", fenAfter("e2e4 e7e5"), "go"},
         white(1, "e2-e4") + white(2, "Ng1-f3") + white(3, "Bf1-c4") + white(2, "Bf1-c4"),
         {"bestmove e2e4", "bestmove g1f3",
          "info string The GUI's game went back before g1f3 (White's move 2) but the board's "
          "did not: a take-back or a new game in the GUI only. Take the same moves back on the "
          "board, or start a new game there too",
          "info string The board played its move 3 (f1c4), a move of its own game...",
          "bestmove f1c4"}},
        {"a FEN per move: a new game in the GUI only",
         {fenAfter("e2e4 e7e5"), "go", fenAfter("e2e4 e7e5 g1f3 b8c6"), "go", "ucinewgame",
          fenAfter(""), "go"},
         white(2, "Ng1-f3") + white(3, "Bf1-b5") + white(1, "e2-e4"),
         {"bestmove g1f3", "bestmove f1b5",
          "info string The GUI's position does not follow the board's last move (f1b5): a "
          "take-back, a new game or a changed move in the GUI only. Take the same moves back on "
          "the board, or start a new game there too",
          "bestmove e2e4"}},
        {"a FEN per move: moves the GUI made without asking the board",
         {fenAfter(""), "go", fenAfter("e2e4 e7e5 g1f3 b8c6"), "go"},
         white(1, "e2-e4") + white(2, "Ng1-f3") + white(3, "Bf1-b5"),
         {"bestmove e2e4",
          "info string The GUI made 3 moves in a row without asking the board: its opening "
          "book, or a move entered for the board. Switch the GUI's book off, and make the same "
          "moves on the board",
          "info string The board's move Ng1-f3 does not fit the GUI's game: g1 is empty in the "
          "GUI's game...",
          "bestmove f1b5"}},
        {"a position that cannot be read: said once, the board's moves relayed unchecked",
         {"position startpos", "go", "position startpos moves e2e4 e2e5", "go",
          "position startpos moves e2e4 e2e5 d1h5 g8f6", "go",
          "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1", "go"},
         white(1, "e2-e4") + white(2, "Qd1-h5") + white(3, "Qh5xf7") + white(1, "e2-e4"),
         {"bestmove e2e4",
          "info string The GUI's position cannot be followed: Black's move 1, e2e5, is not "
          "legal in the GUI's position (e2 is empty). The board's moves go to the GUI unchecked "
          "in this game",
          "bestmove d1h5", "bestmove h5f7",
          "info string The GUI's position cannot be followed: the FEN's piece placement has 7 "
          "ranks, not 8 separated by /. The board's moves go to the GUI unchecked in this game",
          "bestmove e2e4"}},
        {"a kept move that no longer fits is held, and the board's next move answers",
         {"position startpos", "go", "position startpos moves e2e4", "go"},
         black("Qd8-h4") + black("e7-e5"),
         {"info string The board played d8h4, a move for Black...", "bestmove 0000",
          "info string The board's move Qd8-h4 does not fit the GUI's game: Qd8-h4 is not a "
          "legal move for Black in the GUI's game...",
          "bestmove e7e5"}},
    });
}

// A kept move answers at once: nothing is read from the board for that "go", nor written to it.
// Where the move numbers, the generic advice and the take-back messages come from: a FEN with
// Black to move at move 10, a board move that several partings of the games would explain, and
// a GUI that sends only FENs.
TEST(GameStep, MoveNumbersAdviceAndTakeBacksInTheHarderCases) {
    // Black's e7e5 is move 10 here, so White's next move is 11 and the one after it 12. Counting
    // full moves from the number of plies alone would be off by one, since the first ply after
    // this FEN belongs to Black.
    const Text blackAtTen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 10";
    // This is the same position as "startpos" but written as a FEN, so going back to it has to be
    // recognised from the position and not from the word.
    const Text start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    // In the case with generic advice, e4-e5 is blocked by Black's pawn on e5. It would have been
    // legal after 1...e6, 1...d6 or many other replies, so no single move can be named as the one
    // where the games parted, and the advice stays general.
    expectSteps({
        {"after a FEN with Black to move, White's moves are numbered from the FEN's",
         {"position fen " + blackAtTen + " moves e7e5", "go",
          "position fen " + blackAtTen + " moves e7e5 b1c3 b8c6", "go"},
         white(11, "Ng1-f3") + white(12, "Ng1-f3"),
         {"bestmove g1f3",
          "info string The GUI has b1c3 as White's move 11, where the board played g1f3. Take "
          "g1f3 back on the board and make b1c3 there, or play g1f3 in the GUI",
          "bestmove g1f3"}},
        {"a take-back after a FEN with Black to move names White's move by the FEN's number",
         {"position fen " + blackAtTen + " moves e7e5", "go",
          "position fen " + blackAtTen + " moves e7e5", "go"},
         white(11, "Ng1-f3") + white(11, "Nb1-c3"),
         {"bestmove g1f3",
          "info string The GUI's game went back before g1f3 (White's move 11) but the board's did "
          "not: a take-back or a new game in the GUI only. Take the same moves back on the board, "
          "or start a new game there too",
          "bestmove b1c3"}},
        {"several partings explain the board's move: the generic advice",
         {"position startpos", "go", "position startpos moves e2e4 e7e5", "go"},
         white(1, "e2-e4") + white(2, "e4-e5") + white(2, "Ng1-f3"),
         {"bestmove e2e4",
          "info string The board's move e4-e5 does not fit the GUI's game: e4-e5 is not a legal "
          "move for White in the GUI's game. Make the board's game the GUI's: take back the "
          "board's move and the moves that differ, and make the GUI's moves there; the GUI gets "
          "the board's next move that fits",
          "bestmove g1f3"}},
        {"a GUI of FENs only goes back to the start",
         {"position fen " + start, "go", fenAfter("e2e4 e7e5"), "go", "position fen " + start,
          "go"},
         white(1, "e2-e4") + white(2, "Ng1-f3") + white(1, "d2-d4"),
         {"bestmove e2e4", "bestmove g1f3",
          "info string The GUI's game went back before e2e4 (White's move 1) but the board's did "
          "not: a take-back or a new game in the GUI only. Take the same moves back on the board, "
          "or start a new game there too",
          "bestmove d2d4"}},
    });
}

// A held move (the board's capture on an empty square), then a new game on the board without a
// move: the same go gets a new board session, whose move answers it; no null move.
TEST(GameStep, ANewGameReportAfterAHeldMoveOpensANewSessionForTheSameGo) {
    // After e2e4 the square d5 is empty, so the capture mark in d7xd5 can't fit and the move is
    // held. The "New game" line then ends the first session while the "go" still has no answer,
    // and the second session supplies e7-e5 for it.
    ScriptedSessions sessions(
        {{SessionStart::greeted, black("d7xd5") + "New game\r\n", "Board", true},
         {SessionStart::greeted, black("e7-e5"), "Board"}});
    // There is one "go" for two sessions, so any "bestmove" written when the first session ends
    // would show up as a fifth line below.
    WatchedConsoleInput input({"position startpos moves e2e4", "go", "quit"});
    RecordingConsole console;
    EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console), LoopEnd::quit);
    const std::vector<Text> lines = console.lines();
    // An ASSERT is needed because the lines are indexed next. A shorter output would otherwise be
    // read past its end.
    ASSERT_EQ(lines.size(), 4u) << console.output;
    EXPECT_EQ(lines[0], "info string Board");
    EXPECT_TRUE(lines[1].starts_with("info string The board's move d7xd5 does not fit"))
        << lines[1];
    // The identification appears again because it belongs to the session and not to the program's
    // run. Its place between the held move's message and the answer shows that the new session was
    // opened in the middle of the "go".
    EXPECT_EQ(lines[2], "info string Board");
    EXPECT_EQ(lines[3], "bestmove e7e5");
    // The first session must be closed before the second is opened, so there are never two
    // sessions on the board at once.
    EXPECT_EQ(sessions.events, (std::vector<Text>{"open", "close", "open", "close"}));
}

// A kept move answers the next "go" of its colour without waiting for the board, once what
// the board has sent since has been read: a newer move of that colour answers in its place, and
// a new game on the board drops it (a new session answers).
TEST(GameStep, AKeptMoveAnswersOnceTheBoardHasBeenRead) {
    // In each case the board first plays e7e5 while the GUI asks for White's move, so the first
    // "go" ends in "bestmove 0000" and the move is kept. The cases differ in what the board sends
    // behind it and whether that has arrived by the next "go". `bestmove` is the last line of the
    // output, which is the answer to the second or, where there is one, the third "go".
    struct Case {
        const char* name;
        std::vector<ScriptedSessions::Game> games;
        size_t pause;  // where the first board pauses after the kept move (0: never)
        std::vector<Text> gui;
        Text bestmove;
        int opens;
    };
    // Its length is also the pause offset in one case: "e7-e5 00:01\r\n" has 13 characters, so the
    // board stops directly behind the kept move.
    const Text kept = black("e7-e5");
    // White is to move at the first "go" and Black at the second, so e7e5 has the wrong colour
    // first and the right one afterwards. One "go" produces the kept move and the next one uses
    // it.
    const std::vector<Text> gui = {"position startpos", "go", "position startpos moves e2e4", "go",
                                   "quit"};
    // A new game and a game's end behind the kept move have different results. After "New Game"
    // the kept move belongs to a game that is gone, so the second session answers the second "go"
    // with d7d5. After "Game over 1-0" e7e5 was still a move of that game and answers the second
    // "go"; only the third is answered by the second session with d7d5.
    const std::vector<Case> cases = {
        {"nothing newer: the kept move",
         {{SessionStart::greeted, kept, "", true}},
         0,
         gui,
         "bestmove e7e5",
         1},
        // The board's search for its next move, in a position the GUI has not reached.
        {"a search report after it: not relayed",
         {{SessionStart::greeted, kept + "Sendinfo 00:00:01 5     12  d7-d6\r\n", "", true}},
         0,
         gui,
         "bestmove e7e5",
         1},
        {"a newer move of the kept colour",
         {{SessionStart::greeted, kept + black("c7-c5"), "", true}},
         0,
         gui,
         "bestmove c7c5",
         1},
        {"the newer move still on its way: the kept move",
         {{SessionStart::greeted, kept + black("c7-c5"), "", true}},
         kept.size(),
         {"position startpos", "go", "position startpos moves e2e4", "go",
          "position startpos moves e2e4 e7e5 g1f3", "go", "quit"},
         "bestmove c7c5",
         1},
        {"a new game on the board",
         {{SessionStart::greeted, kept + "New Game\r\n", "", true},
          {SessionStart::greeted, black("d7-d5"), "Board", true}},
         0,
         gui,
         "bestmove d7d5",
         2},
        // The kept move was the game's last: it answers, and the game is over on the board.
        {"the game's end on the board",
         {{SessionStart::greeted, kept + "Game over 1-0\r\n", "", true},
          {SessionStart::greeted, black("d7-d5"), "Board", true}},
         0,
         {"position startpos", "go", "position startpos moves e2e4", "go",
          "position startpos moves e2e4 e7e5 d2d4", "go", "quit"},
         "bestmove d7d5",
         2},
    };
    for (const Case& c : cases) {
        ScriptedSessions sessions(c.games);
        // With the pause at 13, c7-c5 has not arrived at the second "go", which must then give
        // e7e5 at once instead of waiting. The third "go" gets c7c5. Without a pause the same two
        // lines give c7c5 at the second "go", since the newer move has been read by then.
        if (c.pause != 0) {
            sessions.board(0).pauseAt(c.pause);
        }
        WatchedConsoleInput input(c.gui);
        RecordingConsole console;
        EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console), LoopEnd::quit);
        const std::vector<Text> lines = console.lines();
        // The shortest right output has three lines: the message about the kept move, the null
        // move and the final answer. The checks below index the first two and take the last.
        ASSERT_GE(lines.size(), 3u) << c.name << ": " << console.output;
        EXPECT_TRUE(lines[0].starts_with("info string The board played e7e5, a move for Black"))
            << c.name;
        EXPECT_EQ(lines[1], "bestmove 0000") << c.name;
        EXPECT_EQ(lines.back(), c.bestmove) << c.name << ": " << console.output;
        // Five commands make two requests and seven make three. In the longer cases the last line
        // is the third answer, so the kept move has to be looked for further up.
        if (c.gui.size() > 5) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), "bestmove e7e5"), lines.end())
                << c.name << ": " << console.output;
        }
        // Two sessions are expected only where the board reported a new game or the game's end. A
        // count of 2 elsewhere would mean that answering from the kept move had ended a live
        // session.
        EXPECT_EQ(sessions.opens, c.opens) << c.name;
        // What the board sent behind the kept move must have been read as well, including the
        // search report and the report that ends a game.
        EXPECT_EQ(sessions.board(0).unread(), "") << c.name;
        // The search report would come out as an "info depth" line if it were relayed. It concerns
        // the position after the kept move, which the GUI has not reached, so its depth and line
        // would be shown for the wrong position.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const Text& line) { return line.starts_with("info depth"); }),
                  0)
            << c.name << ": " << console.output;
    }
}

// The board's game ends while a move is kept: the next "go" opens a new board session, and the
// kept move, a move of the old game, is gone with the old session.
TEST(GameStep, AGameEndOnTheBoardDropsTheKeptMove) {
    // The result arrives while the GUI again asks for White's move, so e7e5 can't answer that "go"
    // before its session ends. That is the difference from the "Game over" case above, where the
    // next "go" is for Black and the kept move still answers it.
    ScriptedSessions sessions({{SessionStart::greeted, black("e7-e5") + "0-1\r\n", "", true},
                               {SessionStart::greeted, black("d7-d5"), "Board"}});
    // The second "go" has the same position as the first and gets a null move. The third asks for
    // Black's move: a kept move that had outlived its session would answer it with e7e5, where
    // d7d5 is expected.
    WatchedConsoleInput input({"position startpos", "go", "position startpos", "go",
                               "position startpos moves e2e4", "go", "quit"});
    RecordingConsole console;
    EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console), LoopEnd::quit);
    const std::vector<Text> lines = console.lines();
    ASSERT_EQ(lines.size(), 5u) << console.output;
    EXPECT_TRUE(lines[0].starts_with("info string The board played e7e5, a move for Black"));
    EXPECT_EQ(lines[1], "bestmove 0000");
    EXPECT_EQ(lines[2], "bestmove 0000");
    // The identification line comes after the second null move, so the new session shows itself
    // only with the third "go".
    EXPECT_EQ(lines[3], "info string Board");
    EXPECT_EQ(lines[4], "bestmove d7d5");
    EXPECT_EQ(sessions.opens, 2);
}

// A new board session drops the kept move and may say the once-per-session messages again.
TEST(GameStep, ANewBoardSessionStartsAfresh) {
    // This test drives GameStep directly, without the loop, a console or a board, so a new session
    // can be started at a chosen point and the message of each call looked at by itself.
    const std::optional<GuiPosition> start = readGuiPosition("position startpos");
    const std::optional<GuiPosition> afterE4 = readGuiPosition("position startpos moves e2e4");
    const std::optional<GuiPosition> pychess =
        readGuiPosition("position fen " + kPychessFen + " moves d7d5");
    // The positions are dereferenced below, so a command that can't be read has to stop the test
    // here.
    ASSERT_TRUE(start && afterE4 && pychess);
    // A board move is built by hand as the loop would hand it over. `number` is left alone for
    // e7e5, as Black's move lines carry none, and is set for White's moves below.
    BoardMove e5;
    e5.outcome = MoveWaitOutcome::moved;
    e5.hasMove = true;
    e5.uci.move = "e7e5";
    e5.colour = SideToMove::black;
    // Legal in both positions it answers: after 1.e4 and in the FEN pychess sends.
    BoardMove d4 = e5;
    d4.uci.move = "d2d4";
    d4.colour = SideToMove::white;
    d4.number = 1;

    // The calls have an order: startBoardSession, then for each request setPosition, beginGo and,
    // if beginGo gave no move, boardMoved with what the board played. The answer to a request
    // comes from one of the last two calls.
    GameStep step;
    step.startBoardSession();
    step.setPosition(*start);
    // No `bestmove` from beginGo means that the board has to be asked. A kept move of the right
    // colour would be returned here instead.
    EXPECT_FALSE(step.beginGo().bestmove);
    // White is to move and e7e5 is Black's, so the answer is the null move and e7e5 is kept. That
    // sets up the state which the new session below has to clear.
    EXPECT_EQ(step.boardMoved(e5).bestmove, kNullMove);
    step.startBoardSession();
    // Black is now to move, the very request that e7e5 would have answered. Without this change of
    // position the check would pass even if the kept move had survived.
    step.setPosition(*afterE4);
    const GoAnswer afterNewSession = step.beginGo();
    EXPECT_FALSE(afterNewSession.bestmove) << "the kept move went with the old session";
    EXPECT_EQ(afterNewSession.message, "");

    // The GUI's game after the board's d2d4 and Black's answer: it follows the board's game, so
    // the only message that could be due for the board's next move is the move number's.
    const std::optional<GuiPosition> followed =
        readGuiPosition("position fen " + kPychessFen + " moves d7d5 d2d4 e7e6");
    ASSERT_TRUE(followed);
    // Copying d4 keeps the colour and the outcome, so only the move and its number differ. Number
    // 2 is again two behind the GUI's move 4, as 1 was behind 3.
    BoardMove nf3 = d4;
    nf3.uci.move = "g1f3";
    nf3.number = 2;
    // The second round repeats the first with the same GameStep. Its first message can only come
    // if startBoardSession has cleared the note that it was already said.
    for (int session = 0; session < 2; ++session) {
        step.startBoardSession();
        step.setPosition(*pychess);
        step.beginGo();
        EXPECT_TRUE(
            step.boardMoved(d4).message.starts_with("info string The board played its "
                                                    "move 1 (d2d4)"))
            << "session " << session;
        // The board's move 2 where the GUI is at move 4: the same story, not told again.
        step.setPosition(*followed);
        // The GUI's game contains d2d4, the move the board gave, followed by one reply, so there
        // is nothing to say when the request starts.
        EXPECT_EQ(step.beginGo().message, "") << "session " << session;
        const GoAnswer secondMove = step.boardMoved(nf3);
        EXPECT_EQ(secondMove.bestmove, Text("g1f3")) << "session " << session;
        EXPECT_EQ(secondMove.message, "") << "once per session, not at every go";
        // Going back to the first position repeats the exact situation that brought the message at
        // the start of the round. Same position, same move and same number, but now no message, so
        // what silences it is the session's memory and not a difference in the game.
        step.setPosition(*pychess);
        step.beginGo();
        EXPECT_EQ(step.boardMoved(d4).message, "") << "once per session";
    }
}

// A "go" in a position without a legal move is answered at once with the move clients take as
// none; the board is neither read nor asked, and after the board's game has ended no session is
// opened for it.
TEST(GameStep, AGoInAFinishedGameNeedsNoBoard) {
    // Each case pairs a finished position with the full text the GUI gets. Mate names the side
    // that lost, while stalemate names the side to move.
    struct Case {
        Text position;
        Text message;
    };
    // The first position is reached through moves and the other two come as bare FENs, so the end
    // of the game has to be found from the position itself and not from the board's last move or
    // its mate mark.
    const std::vector<Case> cases = {
        {"position startpos moves f2f3 e7e5 g2g4 d8h4",
         "info string The GUI's game is over: White is checkmated. No move, and the board is "
         "not asked"},
        {"position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
         "info string The GUI's game is over: stalemate, Black to move has no legal move. No "
         "move, and the board is not asked"},
        {"position fen 3k4/3Q4/3K4/8/8/8/8/8 b - - 0 1",
         "info string The GUI's game is over: Black is checkmated. No move, and the board is not "
         "asked"},
    };
    for (const Case& c : cases) {
        // The board mates in its game; its session ends with that move.
        ScriptedSessions sessions({{SessionStart::greeted, black("Qd8-h4++"), ""},
                                   {SessionStart::greeted, white(1, "e2-e4"), ""}});
        // The first request is one move before mate, and the board's Qd8-h4++ answers it and ends
        // the session. The finished position is then asked twice, because the message is not a
        // once-per-session one: each "go" has to get both the message and "bestmove (none)".
        WatchedConsoleInput input(
            {fenAfter("f2f3 e7e5 g2g4"), "go", c.position, "go", c.position, "go", "quit"});
        RecordingConsole console;
        EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console), LoopEnd::quit);
        EXPECT_EQ(console.lines(), (std::vector<Text>{"bestmove d8h4", c.message, "bestmove (none)",
                                                      c.message, "bestmove (none)"}))
            << c.position;
        // The first session is over when the finished positions arrive, so an ordinary "go" would
        // have to open the second. The count of 1 and the untouched second board show that the
        // check for a finished game comes before any opening.
        EXPECT_EQ(sessions.opens, 1) << c.position;
        EXPECT_EQ(sessions.board(1).byteReads, 0);
    }
    // With the board's session still open, the board is not read either.
    ScriptedSessions sessions({{SessionStart::greeted, white(1, "e2-e4"), ""}});
    WatchedConsoleInput input({"position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go", "quit"});
    RecordingConsole console;
    EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console), LoopEnd::quit);
    EXPECT_EQ(console.lines().back(), "bestmove (none)");
    EXPECT_EQ(sessions.board(0).byteReads, 0);
}

// After a new game in the GUI only, the player starts a new game on the board too: its "new
// game" report ends that board session, and a new one, greeted at once, answers the same "go".
TEST(GameStep, ANewGameOnTheBoardAnswersTheGoThatWaitsForIt) {
    // The third move, Bf1-c4, is sent after the GUI has gone back to the start. There the pawn on
    // e2 blocks the bishop, so the move is held and the "go" goes on reading until it meets "New
    // game".
    ScriptedSessions sessions(
        {{SessionStart::greeted,
          white(1, "e2-e4") + white(2, "Ng1-f3") + white(3, "Bf1-c4") + "New game\r\n", "Board",
          true},
         {SessionStart::greeted, white(1, "d2-d4"), "Board"}});
    // Three requests are made and three "bestmove" lines come out, though the board sends four
    // moves over two sessions. The held bishop move accounts for the difference.
    WatchedConsoleInput input({"position startpos", "go", "position startpos moves e2e4 e7e5", "go",
                               "ucinewgame", "position startpos", "go", "quit"});
    RecordingConsole console;
    EXPECT_EQ(runCommandLoop(StartupSettings(), sessions, input, console), LoopEnd::quit);
    const std::vector<Text> lines = console.lines();
    // The seven lines are two identification lines, three answers and two messages. The exact
    // count also rules out a null move at the change of sessions.
    ASSERT_EQ(lines.size(), 7u) << console.output;
    EXPECT_EQ(lines[0], "info string Board");
    EXPECT_EQ(lines[1], "bestmove e2e4");
    EXPECT_EQ(lines[2], "bestmove g1f3");
    EXPECT_TRUE(lines[3].starts_with("info string The GUI's game went back before e2e4"));
    EXPECT_TRUE(lines[4].starts_with("info string The board's move Bf1-c4 does not fit"));
    EXPECT_EQ(lines[5], "info string Board");
    EXPECT_EQ(lines[6], "bestmove d2d4");
    EXPECT_EQ(sessions.events, (std::vector<Text>{"open", "close", "open", "close"}));
    // The end of a session brought about by the board's own report still closes it with a single
    // "CLOSE", and the held move causes nothing to be written to the board.
    EXPECT_EQ(sessions.board(0).written, std::vector<Text>{"CLOSE"});
}

// The colour of the board's moves in a session: none before its first move, then that of its
// moves (a kept move's too), and none again in a new session.
TEST(GameStep, TheBoardsColourInASession) {
    const std::optional<GuiPosition> start = readGuiPosition("position startpos");
    ASSERT_TRUE(start);
    // The move is Black's while the start position has White to move, so it will be kept and not
    // given. The colour is thus learnt from a move that the GUI has not received.
    BoardMove e5;
    e5.outcome = MoveWaitOutcome::moved;
    e5.hasMove = true;
    e5.uci.move = "e7e5";
    e5.boardText = "e7-e5";
    e5.colour = SideToMove::black;
    GameStep step;
    step.startBoardSession();
    step.setPosition(*start);
    // A position alone doesn't set the colour. The GUI asking for White's move doesn't prove that
    // the board plays White, as the following steps show.
    EXPECT_FALSE(step.boardColour());
    step.beginGo();
    // Until the board has moved there is no colour to compare with the side to move, so its search
    // is taken to be about the GUI's position.
    EXPECT_FALSE(step.pvView(PvNotation::uci).otherSidesSearch);
    step.boardMoved(e5);
    // The optional is tested before it is dereferenced in the next check.
    ASSERT_TRUE(step.boardColour());
    EXPECT_EQ(*step.boardColour(), SideToMove::black);
    // White to move, the board plays Black: its search is about Black's next move.
    step.beginGo();
    // The GUI's position is unchanged since the check before the move. Only the colour learnt from
    // e7e5 turns the answer round.
    EXPECT_TRUE(step.pvView(PvNotation::uci).otherSidesSearch);
    step.startBoardSession();
    // The next game on the board may be played with the other colour, so the old one must not
    // carry over into the new session.
    EXPECT_FALSE(step.boardColour());
}

// The reader splits the command without judging the chess in it. `side` follows from the start and
// the number of moves: startpos with three moves leaves Black to move, and the Black-to-move FEN
// with one move leaves White.
TEST(ReadGuiPosition, StartMovesAndNumbers) {
    struct Case {
        Text command;
        Text start;
        // Zero stands for a number that isn't known, as with a fullmove field of "x" or a FEN that
        // stops after the side to move. Real numbering starts at 1, as startpos shows.
        uint32_t startNumber;
        size_t moves;
        SideToMove side;
    };
    // The FEN with doubled spaces must come out with single ones, so the same position compares
    // equal however the GUI spaces its command. An unknown start word gives an empty `start` and
    // an unknown side, but its moves are still counted: "kiwipete moves e2e4" has one.
    const std::vector<Case> cases = {
        {"position startpos", "startpos", 1, 0, SideToMove::white},
        {"position startpos moves e2e4 e7e5 g1f3", "startpos", 1, 3, SideToMove::black},
        {"position  fen " + kPychessFen + "  moves d7d5", "fen " + kPychessFen, 2, 1,
         SideToMove::white},
        {"position fen 8/8/8/8/8/8/8/K6k w - - 0 x moves a1a2", "fen 8/8/8/8/8/8/8/K6k w - - 0 x",
         0, 1, SideToMove::black},
        {"position fen 8/8/8/8/8/8/8/K6k b", "fen 8/8/8/8/8/8/8/K6k b", 0, 0, SideToMove::black},
        {"position moves e2e4", "", 0, 0, SideToMove::unknown},
        {"position kiwipete moves e2e4", "", 0, 1, SideToMove::unknown},
    };
    for (const Case& c : cases) {
        // A position that can't be followed is still a position command and gives a value. An
        // empty optional is left for lines that are another command altogether, as the two checks
        // at the end show.
        const std::optional<GuiPosition> position = readGuiPosition(c.command);
        ASSERT_TRUE(position) << c.command;
        EXPECT_EQ(position->start, c.start) << c.command;
        EXPECT_EQ(position->startNumber, c.startNumber) << c.command;
        EXPECT_EQ(position->moves.size(), c.moves) << c.command;
        EXPECT_EQ(static_cast<int>(position->side), static_cast<int>(c.side)) << c.command;
    }
    // The first word has to match as a whole. "positions" starts with the right letters but is a
    // different word.
    EXPECT_FALSE(readGuiPosition("positions startpos"));
    EXPECT_FALSE(readGuiPosition("go"));
}

// ---------------------------------------------------------------------------------------------
// Whole games in normal play write no new line: only "bestmove" lines, each the board's move.

std::vector<Text> gameMoves(const char* name) {
    // The path is built from the source directory set by the build, so the test doesn't depend on
    // where it is run. A file that can't be opened gives no moves, and the caller's check on their
    // number then stops the test.
    std::ifstream file(std::string(ZEPH_SOURCE_DIR) + "/sim/games/" + name);
    EXPECT_TRUE(file) << name;
    std::vector<Text> moves;
    std::string line;
    while (std::getline(file, line)) {
        // Everything from '#' on is a comment. Without a '#' find gives npos, and substr then
        // takes the whole line, so plain lines need no case of their own.
        Text entry = trimSpaces(line.substr(0, line.find('#')));
        // Blank lines, pure comment lines and the game's result are no moves. Letting one through
        // would shift every later ply to the other colour.
        if (!entry.empty() && entry != "1-0" && entry != "0-1" && entry != "1/2-1/2") {
            moves.push_back(entry);
        }
    }
    return moves;
}

// The four styles lead to the same positions, so for a given side the board's answers must not
// depend on how the GUI writes them. A failure prints the style as a number, counted from 0 in
// this order.
enum class Style {
    startpos,      // position startpos moves ...
    fenFromStart,  // the initial position as a FEN, then the moves
    fenAfterTwo,   // a FEN after two plies (fullmove 2), then the moves after it
    fenEveryMove,  // a FEN of its own for every position, no moves
};

TEST(GameStep, WholeGamesInNormalPlayWriteNothingNew) {
    for (const char* name :
         {"opera-1858.txt", "long-castles-underpromotion.txt", "short-castles-back-rank.txt"}) {
        // The length check keeps the test from passing on an empty list, where no command would be
        // sent and the empty output would match.
        const std::vector<Text> moves = gameMoves(name);
        ASSERT_GT(moves.size(), 10u) << name;
        std::vector<Text> uci;
        // The FEN of the position before each ply, as GUIs that send FENs write it.
        std::vector<Text> fens;
        chess::Position walk = chess::Position::initial();
        for (size_t i = 0; i < moves.size(); ++i) {
            // Even indices are White's plies and odd ones Black's, so i % 2 tells the translation
            // whose move it is, which coordinates alone may leave open.
            uci.push_back(translateBoardMove(applyCaptureMark(moves[i]), i % 2).move);
            // The FEN has to be taken before the move is played, because fens[ply] is the position
            // in which the GUI asks for that ply.
            fens.push_back(walk.fen());
            // Checking each move against the position catches a faulty game file or translation
            // here, with the move named, and not later as an odd message from the loop.
            const std::optional<chess::Move> move = walk.legalMoveFromUci(uci.back());
            ASSERT_TRUE(move) << name << ": " << moves[i];
            walk.play(*move);
        }
        // Each game is run twice, with the board as White and as Black, and the other side's moves
        // then appear only in the GUI's positions.
        for (const size_t boardSide : {0u, 1u}) {
            for (const Style style :
                 {Style::startpos, Style::fenFromStart, Style::fenAfterTwo, Style::fenEveryMove}) {
                // Starting after two plies keeps White to move, so boardSide means the same in
                // every style. The FEN there has fullmove 2, and the board's first White line also
                // carries 2, so the numbers agree.
                const size_t first = style == Style::fenAfterTwo ? 2 : 0;
                std::vector<Text> gui;
                Text board;
                Text expected;
                // The loop visits just the board's own plies. With fenAfterTwo and the board as
                // Black it starts at ply 3: the GUI sends the FEN of ply 2 and the one move made
                // since, then asks.
                for (size_t ply = first + boardSide; ply < moves.size(); ply += 2) {
                    Text position;
                    if (style == Style::startpos) {
                        position = "position startpos";
                    } else if (style == Style::fenEveryMove) {
                        position = "position fen " + fens[ply];
                    } else {
                        position = "position fen " + fens[first];
                    }
                    // When the request is for the first ply of the game sent, no moves have been
                    // made since its start, and the word "moves" is left out.
                    if (style != Style::fenEveryMove && ply > first) {
                        position += " moves";
                        for (size_t i = first; i < ply; ++i) {
                            position += " " + uci[i];
                        }
                    }
                    gui.push_back(position);
                    gui.push_back("go wtime 60000 btime 60000");
                    // A White ply p is full move 1 + p / 2, so plies 0, 2 and 4 are moves 1, 2 and
                    // 3. The count runs from the start of the game even where the GUI's FEN starts
                    // later.
                    board += ply % 2 ? black(moves[ply])
                                     : white(static_cast<int>(1 + ply / 2), moves[ply]);
                    expected += "bestmove " + uci[ply] + "\n";
                }
                // Unlike in runGame no pauses are set, so the board's whole game lies ready from
                // the first request. Each "go" must still take one move and leave the next for its
                // own turn.
                ScriptedSessions sessions({{SessionStart::greeted, board, ""}});
                WatchedConsoleInput input(gui);
                RecordingConsole console;
                runCommandLoop(StartupSettings(), sessions, input, console);
                // The raw output is compared as a whole. Any message or null move, even beside the
                // right answers, makes it differ.
                EXPECT_EQ(console.output, expected)
                    << name << ", board " << (boardSide ? "Black" : "White") << ", style "
                    << static_cast<int>(style);
            }
        }
    }
}

}  // namespace
}  // namespace zeph
