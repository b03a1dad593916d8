// SPDX-License-Identifier: GPL-3.0-or-later
// The board's principal variation in the notation the GUI is to see.
//
// The board writes its variations as it writes its moves ("e2-e4 Ng1xf3 O-O"). Most GUIs accept
// only UCI coordinate moves after "pv" and drop the variation, or the whole "info" line, when a
// token is not one. So by default each token goes through the same rules as the board's move,
// with the colour of its ply, and the variation is cut before the first token that does not come
// out as a UCI move. The board's own text stays available for GUIs that show it raw.
#pragma once

#include <optional>

#include "chess/position.hpp"
#include "host/text.hpp"

namespace zeph {

// Who is to move in the GUI's position. Unknown until the GUI has sent a "position" command (or
// when that command did not say it).
enum class SideToMove { unknown, white, black };

// The side that moves after `side`; unknown stays unknown.
SideToMove otherSide(SideToMove side);

// How the variation of a search report reaches the GUI.
enum class PvNotation {
    uci,    // translated into UCI moves, cut before the first token that is not one
    board,  // the board's own text, byte for byte
};

// What the search relay needs to know to write a variation.
struct PvView {
    PvNotation notation = PvNotation::uci;
    SideToMove firstSide = SideToMove::unknown;  // the side of the variation's first ply
    // The GUI's position the variation starts from, when it is known: then the variation is
    // written only as far as its moves are legal there, and one that mates gets a mate score.
    const chess::Position* position = nullptr;
    // The board's search belongs to the other side's move (the GUI asked on the turn of the
    // side the board does not play): its variation and score are not the side to move's.
    bool otherSidesSearch = false;
    // When the board's colour is not known yet (before its first move of a session), the relay
    // judges whose move the search is from its first variation with `position`, and, once it
    // finds that the search is the other side's, sets `otherSidesSearch` for its own lines and
    // this flag for its owner.
    bool* otherSideFound = nullptr;
};

// True for a UCI move: from-square, to-square and an optional promotion letter q, r, b or n
// ("e2e4", "e7e8q").
bool isUciMove(const Text& text);

// The variation `pvText` (the board's tokens, separated by spaces) as UCI moves separated by
// single spaces. Each token has its first "x" turned into "-" and is then translated as a move of
// its ply's colour, the colours alternating from `firstSide`. The result ends before the first
// token that does not translate into a UCI move, and, when the side is unknown, before the first
// castling token (its squares depend on the colour). Empty when no token is left.
Text translatePv(const Text& pvText, SideToMove firstSide);

// A variation read against the position it starts from.
struct LegalPv {
    Text moves;  // UCI moves separated by single spaces, as far as they are legal
    // Moves to mate for the side to move (negative: the side to move is mated) when every token
    // was a legal move and the last one mates; none otherwise.
    std::optional<int> mateIn;
};

// Whose move the first token of the variation `pvText` is, seen from `position`: the side to
// move's when it is a legal move there; the other side's when its square of departure holds a
// piece of the side not to move (the board thinks about its reply to a move the GUI does not
// have yet); none when the token does not tell (no token, castling, an empty square).
std::optional<chess::Colour> variationSide(const Text& pvText, const chess::Position& position);

// The variation `pvText` played out from `position`: each token has its first "x" turned into
// "-" and is translated with the colour of the side to move at its ply (castling onto that
// side's squares); the result ends before the first token that is not a legal move there.
LegalPv translatePvFrom(const Text& pvText, const chess::Position& position);

}  // namespace zeph
