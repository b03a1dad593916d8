// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/pv_notation.hpp"

#include "relay/move_notation.hpp"
#include "relay/report_reader.hpp"

namespace zeph {

namespace {

// Rewrites a variation as UCI moves, one space-separated token at a time. Each token has its
// capture mark replaced, is translated for the colour of its ply, and is then tested before it is
// kept. Without a position that test covers only the form of the move and the colours simply
// alternate. With a position, each move must be legal after the ones before it. A separate check
// reads just the first token to tell whose move it is. Nothing is kept between calls.
bool isFile(char c) {
    return c >= 'a' && c <= 'h';
}

bool isRank(char c) {
    return c >= '1' && c <= '8';
}

bool isPromotionLetter(char c) {
    return c == 'q' || c == 'r' || c == 'b' || c == 'n';
}

}  // namespace

SideToMove otherSide(SideToMove side) {
    switch (side) {
        case SideToMove::white:
            return SideToMove::black;
        case SideToMove::black:
            return SideToMove::white;
        case SideToMove::unknown:
            break;
    }
    return SideToMove::unknown;
}

bool isUciMove(const Text& text) {
    if (text.size() != 4 && text.size() != 5) {
        return false;
    }
    // The length test above guards these indexes: the fifth character is read only when there is
    // one.
    return isFile(text[0]) && isRank(text[1]) && isFile(text[2]) && isRank(text[3]) &&
           (text.size() == 4 || isPromotionLetter(text[4]));
}

Text translatePv(const Text& pvText, SideToMove firstSide) {
    Text result;
    SideToMove side = firstSide;
    size_t begin = 0;
    while (begin < pvText.size()) {
        const size_t space = pvText.find(' ', begin);
        const size_t end = space == Text::npos ? pvText.size() : space;
        const Text token = pvText.substr(begin, end - begin);
        // After the last token this lands one past the size, which ends the loop.
        begin = end + 1;
        if (token.empty()) {
            continue;  // more than one space between two tokens
        }
        const UciMove move =
            translateBoardMove(applyCaptureMark(token), side == SideToMove::black ? 1 : 0);
        // An unknown side was translated as white, so castling squares would be a guess; other
        // moves do not have that problem.
        if (!isUciMove(move.move) || (move.castling && side == SideToMove::unknown)) {
            break;
        }
        if (!result.empty()) {
            result += ' ';
        }
        result += move.move;
        side = otherSide(side);
    }
    return result;
}

std::optional<chess::Colour> variationSide(const Text& pvText, const chess::Position& position) {
    const size_t begin = pvText.find_first_not_of(' ');
    if (begin == Text::npos) {
        return std::nullopt;
    }
    // With no further space the length is larger than what remains, and substr stops at the end of
    // the text.
    const Text token = pvText.substr(begin, pvText.find(' ', begin) - begin);
    const chess::Colour toMove = position.sideToMove();
    const UciMove move =
        translateBoardMove(applyCaptureMark(token), toMove == chess::Colour::black ? 1 : 0);
    if (position.legalMoveFromUci(move.move)) {
        return toMove;
    }
    // Castling names no square of its own; any other move names its square of departure first.
    if (token.empty() || token[0] == 'O' || token[0] == '0' || move.move.size() < 4) {
        return std::nullopt;
    }
    const std::optional<chess::Square> from = chess::parseSquare(move.move.substr(0, 2));
    if (!from) {
        return std::nullopt;
    }
    const chess::Piece piece = position.pieceAt(*from);
    // A piece of the side to move whose move is illegal says nothing about the other side.
    if (piece.type == chess::PieceType::none || piece.colour == toMove) {
        return std::nullopt;
    }
    return piece.colour;
}

LegalPv translatePvFrom(const Text& pvText, const chess::Position& position) {
    LegalPv result;
    chess::Position now = position;
    size_t plies = 0;
    bool toTheEnd = true;
    size_t begin = 0;
    while (begin < pvText.size()) {
        const size_t space = pvText.find(' ', begin);
        const size_t end = space == Text::npos ? pvText.size() : space;
        const Text token = pvText.substr(begin, end - begin);
        begin = end + 1;
        if (token.empty()) {
            continue;  // more than one space between two tokens
        }
        const UciMove move = translateBoardMove(applyCaptureMark(token),
                                                now.sideToMove() == chess::Colour::black ? 1 : 0);
        const std::optional<chess::Move> legal = now.legalMoveFromUci(move.move);
        if (!legal) {
            // The legal moves so far are kept, but no mate is claimed, even if the last of them
            // mates.
            toTheEnd = false;
            break;
        }
        if (!result.moves.empty()) {
            result.moves += ' ';
        }
        result.moves += chess::toUci(*legal);
        now.play(*legal);
        ++plies;
    }
    // Without the ply count, an empty variation from a mated position would give a mate in 0.
    if (toTheEnd && plies > 0 && now.isCheckmate()) {
        // An odd number of plies ends with a move of the side to move: it mates.
        const int moves = static_cast<int>((plies + 1) / 2);
        // Three plies give (3 + 1) / 2 = 2; two plies give 1 by integer division, written as -1.
        result.mateIn = plies % 2 == 1 ? moves : -moves;
    }
    return result;
}

}  // namespace zeph
