// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI's "position" command read into a game: its start, then its moves one by one, each
// checked in the position it is played in. Reading stops at the first fault, which is named by
// the move's number and colour as a score sheet would.
#include "chess/position.hpp"
#include "chess/position_parts.hpp"

namespace zeph::chess {

namespace {

Text moveName(const Position& position) {
    return Text(position.sideToMove() == Colour::white ? "White's" : "Black's") + " move " +
           std::to_string(position.fullmoveNumber());
}

// Why a move of the right shape is not legal, where that is plain from the square it leaves.
Text whyNotLegal(const Position& position, std::string_view uci) {
    const std::optional<Square> from = parseSquare(uci.substr(0, 2));
    if (!from) {
        return Text();
    }
    const Piece piece = position.pieceAt(*from);
    if (piece.type == PieceType::none) {
        return " (" + squareName(*from) + " is empty)";
    }
    if (piece.colour != position.sideToMove()) {
        return " (the piece on " + squareName(*from) + " is " +
               (piece.colour == Colour::white ? "White's" : "Black's") + ")";
    }
    return Text();
}

bool looksLikeUci(std::string_view word) {
    if (word.size() != 4 && word.size() != 5) {
        return false;
    }
    if (!parseSquare(word.substr(0, 2)) || !parseSquare(word.substr(2, 2))) {
        return false;
    }
    return word.size() == 4 || Text("qrbnQRBN").find(word[4]) != Text::npos;
}

}  // namespace

GameSetup readGameSetup(std::string_view arguments) {
    GameSetup setup;
    const std::vector<std::string_view> words = splitWords(arguments);
    size_t next = 0;
    if (words.empty()) {
        setup.problem = "the position command names no start: neither startpos nor fen follows it";
        return setup;
    }
    if (words[0] == "startpos") {
        setup.start = Position::initial();
        next = 1;
    } else if (words[0] == "fen") {
        next = 1;
        Text fen;
        while (next < words.size() && words[next] != "moves") {
            // Appended piece by piece: GCC 12 at -O3 takes a text added to a temporary for an
            // overlapping copy and warns.
            if (!fen.empty()) {
                fen += ' ';
            }
            fen += words[next];
            ++next;
        }
        if (fen.empty()) {
            setup.problem = "the position command has fen but no FEN after it";
            return setup;
        }
        std::string why;
        setup.start = Position::fromFen(fen, &why);
        if (!setup.start) {
            setup.problem = why;
            return setup;
        }
    } else {
        setup.problem = "the position command starts with " + quoted(words[0]) +
                        " where startpos or fen should stand";
        return setup;
    }
    setup.current = setup.start;
    if (next == words.size()) {
        return setup;
    }
    if (words[next] != "moves") {
        setup.problem = "the position command has " + quoted(words[next]) +
                        " after its start, where moves or nothing should follow";
        return setup;
    }
    Position& position = *setup.current;
    for (++next; next < words.size(); ++next) {
        const std::string_view word = words[next];
        const std::optional<Move> move = position.legalMoveFromUci(word);
        if (move) {
            setup.moves.push_back(*move);
            position.play(*move);
            continue;
        }
        if (word == "0000") {
            setup.problem = moveName(position) +
                            " is a null move (0000), which no position "
                            "follows from";
        } else if (!looksLikeUci(word)) {
            setup.problem = moveName(position) + ", " + quoted(word) +
                            ", is not a move in UCI notation (such as e2e4 or e7e8q)";
        } else if (position.isCheckmate() || position.isStalemate()) {
            setup.problem = moveName(position) + ", " + Text(word) + ", comes after the game " +
                            "has ended in " + (position.isCheckmate() ? "checkmate" : "stalemate");
        } else {
            setup.problem = moveName(position) + ", " + Text(word) +
                            ", is not legal in the GUI's position" + whyNotLegal(position, word);
        }
        return setup;
    }
    return setup;
}

}  // namespace zeph::chess
