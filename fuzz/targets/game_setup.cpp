// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI's "position" command from arbitrary bytes, through readGameSetup, and the same bytes as
// a FEN through Position::fromFen.
//
// Whatever is read must hang together: a game whose command was read whole has a start and a
// current position; the moves read are legal one after the other from the start and lead to the
// current position; every position read writes a FEN that reads back as the same position; and
// the current position's moves, status and move facts agree with each other.

#include "check.hpp"
#include "chess/position.hpp"
#include "targets.hpp"

namespace zeph::fuzz {

namespace {

using chess::Move;
using chess::Position;

void checkFenRoundTrip(const Position& position, Checker& check, const char* what) {
    std::string why;
    const std::optional<Position> again = Position::fromFen(position.fen(), &why);
    if (!check.expect(again.has_value(), what)) {
        check.addContext(position.fen() + ": " + why);
        return;
    }
    check.expect(again->samePosition(position), what);
    check.expectEqual(again->fen(), position.fen(), what);
}

void checkPositionAgrees(const Position& position, Checker& check) {
    const std::vector<Move> moves = position.legalMoves();
    check.expect(position.isCheckmate() == (position.inCheck() && moves.empty()), "checkmate");
    check.expect(position.isStalemate() == (!position.inCheck() && moves.empty()), "stalemate");
    for (const Move& move : moves) {
        const std::optional<Move> read = position.legalMoveFromUci(chess::toUci(move));
        if (!check.expect(read.has_value() && *read == move, "a legal move read from its UCI")) {
            check.addContext(position.fen() + " " + chess::toUci(move));
            return;
        }
        const chess::MoveFacts facts = position.describe(move);
        check.expect(!facts.givesMate || facts.givesCheck, "a mate that gives no check");
        check.expect(facts.piece == position.pieceAt(move.from).type, "the piece that moves");
        Position after = position;
        after.play(move);
        check.expect(after.inCheck() == facts.givesCheck, "check as described");
        check.expect(after.sideToMove() != position.sideToMove(), "the side to move changes");
    }
}

void checkGameSetup(const Text& bytes, Checker& check) {
    const chess::GameSetup setup = chess::readGameSetup(bytes);
    if (setup.problem.empty()) {
        check.expect(setup.start.has_value() && setup.current.has_value(),
                     "a command read whole without a position");
    }
    check.expect(setup.start.has_value() == setup.current.has_value(),
                 "a start without a current position, or the reverse");
    if (!setup.start) {
        check.expect(setup.moves.empty(), "moves without a start");
        check.expect(!setup.problem.empty(), "no start and no problem");
        return;
    }
    checkFenRoundTrip(*setup.start, check, "the start's FEN");
    Position replayed = *setup.start;
    for (const Move& move : setup.moves) {
        if (!check.expect(replayed.isLegal(move), "a move read that is not legal")) {
            return;
        }
        replayed.play(move);
    }
    check.expect(replayed.samePosition(*setup.current), "the moves do not lead to the position");
    check.expectEqual(replayed.fen(), setup.current->fen(), "the current position's FEN");
    checkFenRoundTrip(*setup.current, check, "the current position's FEN");
    checkPositionAgrees(*setup.current, check);
}

void checkFen(const Text& bytes, Checker& check) {
    std::string why;
    const std::optional<Position> position = Position::fromFen(bytes, &why);
    check.expect(position.has_value() == why.empty(), "a FEN refused without a reason");
    if (position) {
        checkFenRoundTrip(*position, check, "the FEN written back");
        checkPositionAgrees(*position, check);
    }
}

}  // namespace

Verdict gameSetup(const uint8_t* data, size_t size) {
    const Text bytes = bytesOf(data, size);
    Checker check;
    checkGameSetup(bytes, check);
    checkFen(bytes, check);
    return check.verdict();
}

}  // namespace zeph::fuzz
