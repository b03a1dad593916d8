// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/report_reader.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "board/board_dialogue.hpp"
#include "relay/search_info.hpp"

namespace zeph {

namespace {

// A move text needs at least this many characters ("O-O" is the shortest).
constexpr size_t kShortestMove = 3;

// The move line ends in five characters that are not part of the move (the board's clock).
constexpr size_t kMoveLineTail = 5;

bool isLineEnd(char byte) {
    return byte == dialogue::kLineFeed || byte == dialogue::ETB;
}

// White's move number: the text before the "." when it is one to nine digits; else 0.
uint32_t moveNumberOf(const Text& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != Text::npos) {
        return 0;
    }
    return static_cast<uint32_t>(std::stoul(text));
}

}  // namespace

namespace {

// One byte from the board; none when the read yielded nothing (the line lost, or no byte yet).
std::optional<char> readOneByte(BoardLink& port) {
    const Text byte = port.readByte();
    if (byte.empty()) {
        return std::nullopt;
    }
    return byte[0];
}

// How one read of a report line ended.
enum class LineEnd {
    line,         // a whole line (or what came before the line was lost)
    silent,       // nothing came for the silence limit
    interrupted,  // the listener ended the wait
};

// Reads one report line. With a silence limit (>= 0), a board that sends nothing for that long
// ends the read, with the text read so far. While it waits, `listener` hears of the GUI's input;
// an end it asks for at a line's start (`mayEndHere`: the caller is between two reports, and no
// byte of this line has been read yet) ends the read at once, otherwise at the next line's start,
// which `endPending` carries there. With `unfinished` given, such an end comes at once wherever
// the line stands, and the bytes of the line begun are left there, as they came; the read takes
// the bytes it holds before the board's, and leaves there those it did not need.
LineEnd readLineWithin(BoardLink& port, int32_t silenceMs, Text& text, WaitListener* listener,
                       bool mayEndHere, bool& endPending, Text* unfinished = nullptr) {
    Text line;
    Text carried;
    size_t carriedRead = 0;
    if (unfinished != nullptr) {
        carried.swap(*unfinished);
    }
    std::optional<char> terminator;
    LineEnd end = LineEnd::line;
    for (;;) {
        if (endPending && unfinished != nullptr) {
            *unfinished = line + carried.substr(carriedRead);
            text.clear();
            return LineEnd::interrupted;
        }
        if (endPending && mayEndHere && line.empty()) {
            end = LineEnd::interrupted;
            break;
        }
        std::optional<char> byte;
        if (carriedRead < carried.size()) {
            byte = carried[carriedRead++];
        } else {
            // Without a limit and without a listener the read itself waits; bytes already in
            // the process are read on without a wait, which would return at once anyway.
            if (silenceMs >= 0 || (listener != nullptr && !port.hasBufferedInput())) {
                WaitListener::Answer answer = WaitListener::Answer::goOn;
                const WakeWait ready = waitListening(port, silenceMs, listener, &answer);
                if (ready == WakeWait::timedOut) {
                    end = LineEnd::silent;
                    break;
                }
                if (ready == WakeWait::other) {
                    endPending = true;
                    if (answer == WaitListener::Answer::end && unfinished == nullptr) {
                        end = LineEnd::interrupted;
                        break;
                    }
                    continue;
                }
            }
            byte = readOneByte(port);
            if (!byte) {
                if (port.isLost()) {
                    break;
                }
                continue;
            }
        }
        if (isLineEnd(*byte)) {
            terminator = byte;
            break;
        }
        // Bytes past the bound are dropped up to the terminator.
        if (line.size() < kMaxReportLineBytes) {
            line += *byte;
        }
    }
    if (unfinished != nullptr) {
        *unfinished = carried.substr(carriedRead);
    }
    // A line ending in LF is taken to end in CR LF: the byte before the LF goes too, whatever it
    // was. An ETB goes alone.
    if (terminator == dialogue::kLineFeed && !line.empty()) {
        line.pop_back();
    }
    text = trimSpaces(line);
    return end;
}

}  // namespace

Text readBoardLine(BoardLink& port) {
    Text text;
    bool endPending = false;
    readLineWithin(port, -1, text, nullptr, false, endPending);
    return text;
}

Text applyCaptureMark(Text text) {
    if (const size_t x = text.find('x'); x != Text::npos) {
        text[x] = '-';
    }
    return trimSpaces(text);
}

bool isGameEndReport(std::string_view lineText) {
    for (const std::string_view mark :
         {dialogue::kWhiteWins, dialogue::kBlackWins, dialogue::kDraw, dialogue::kNewGame}) {
        if (lineText.find(mark) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

MoveLine extractMoveText(std::string_view lineText) {
    const Text shortened = trimSpaces(Text(lineText.size() > kMoveLineTail
                                               ? lineText.substr(0, lineText.size() - kMoveLineTail)
                                               : std::string_view()));
    // A move number with "." marks White's move; Black's move line carries none, or a number
    // with three dots ("12... e7-e5", "12. ... e7-e5").
    if (const size_t dot = shortened.find('.'); dot != Text::npos) {
        const Text number = trimSpaces(shortened.substr(0, dot));
        const Text rest = trimSpaces(shortened.substr(dot + 1));
        if (!number.empty() && number.find_first_not_of("0123456789") == Text::npos &&
            rest.starts_with("..")) {
            const size_t text = std::min(rest.find_first_not_of('.'), rest.size());
            return MoveLine{trimSpaces(rest.substr(text)), 1, 0};
        }
        return MoveLine{rest, 0, moveNumberOf(number)};
    }
    return MoveLine{shortened, 1, 0};
}

BoardMove readBoardMove(BoardLink& port, ConsoleOutput& console, int32_t gameEndSilenceMs,
                        const PvView& pvView, const SearchClock& searchClock,
                        WaitListener* listener, Text* unfinished) {
    SearchInfoRelay relay(pvView, searchClock);
    bool stopRequested = false;
    bool endPending = false;
    BoardMove answer;
    // Once the game is over the board may still send its last move; if it falls silent it has
    // none to send, and the GUI must not wait forever. After each read the wait ends when the
    // line is lost, as a game over when the board has fallen silent, or when the listener ended
    // it.
    // The line as the board sent it, trimmed; the capture mark is applied by the caller.
    auto readLine = [&](Text& rawLine, bool mayEndHere) {
        const LineEnd end = readLineWithin(port, stopRequested ? gameEndSilenceMs : -1, rawLine,
                                           listener, mayEndHere, endPending, unfinished);
        if (end == LineEnd::interrupted) {
            answer.outcome = MoveWaitOutcome::interrupted;
            return true;
        }
        if (port.isLost()) {
            answer.outcome = MoveWaitOutcome::boardLost;
            return true;
        }
        if (end == LineEnd::silent) {
            answer.outcome = MoveWaitOutcome::gameOver;
            return true;
        }
        return false;
    };
    for (;;) {
        Text rawLine;
        if (readLine(rawLine, true)) {
            return answer;
        }
        const Text lineText = applyCaptureMark(rawLine);
        // Any line can end the game, a search report included.
        if (isGameEndReport(lineText)) {
            stopRequested = true;
            answer.gameEnded = true;
            if (lineText.find(dialogue::kNewGame) != Text::npos) {
                answer.newGame = true;
            }
        }
        if (lineText.starts_with(dialogue::kSearchReportMark)) {
            relay.relaySearchInfo(lineText, console);
            continue;
        }
        MoveLine move;
        Text asWritten = rawLine;
        if (lineText.find(dialogue::kMoveAnnounced) != Text::npos) {
            // The next line is the move line, whatever it holds.
            if (readLine(asWritten, false)) {
                if (answer.outcome == MoveWaitOutcome::interrupted && unfinished != nullptr) {
                    // The announcement goes back with the move line begun, so that the next
                    // read finds the two together.
                    unfinished->insert(0, rawLine + dialogue::kLineEnd);
                }
                return answer;
            }
            move = extractMoveText(applyCaptureMark(asWritten));
        } else if (lineText.find('-') != Text::npos && lineText.find(':') != Text::npos) {
            move = extractMoveText(lineText);
        }
        if (move.moveText.size() >= kShortestMove) {
            // The capture mark changes no length: the move text cut from the line as written is
            // the same move with its "x".
            answer.boardText = extractMoveText(asWritten).moveText;
            answer.hasMove = true;
            answer.uci = translateBoardMove(move.moveText, move.blackToMove);
            answer.colour = move.blackToMove != 0 ? SideToMove::black : SideToMove::white;
            answer.number = move.moveNumber;
            answer.outcome = stopRequested || answer.uci.mate ? MoveWaitOutcome::gameOver
                                                              : MoveWaitOutcome::moved;
            return answer;
        }
    }
}

MoveWaitOutcome awaitBoardMove(BoardLink& port, ConsoleOutput& console, int32_t gameEndSilenceMs,
                               const PvView& pvView, const SearchClock& searchClock) {
    const BoardMove answer = readBoardMove(port, console, gameEndSilenceMs, pvView, searchClock);
    if (answer.outcome != MoveWaitOutcome::boardLost &&
        answer.outcome != MoveWaitOutcome::interrupted) {
        console.writeConsoleLine(Text("bestmove ") +
                                 (answer.hasMove ? answer.uci.move : kNullMove));
    }
    return answer.outcome;
}

}  // namespace zeph
