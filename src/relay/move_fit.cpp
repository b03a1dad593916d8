// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/move_fit.hpp"

#include "relay/pv_notation.hpp"

namespace zeph {

namespace {

using chess::Colour;
using chess::Move;
using chess::PieceType;
using chess::Position;

// Matches capitals alone, so the file letter that opens a pawn move such as "b7-b5" is not taken
// for a bishop. Nothing means "no piece letter here", which readBoardMoveMarks treats as a pawn
// move.
std::optional<PieceType> pieceOfLetter(char letter) {
    switch (letter) {
        case 'K':
            return PieceType::king;
        case 'Q':
            return PieceType::queen;
        case 'R':
            return PieceType::rook;
        case 'B':
            return PieceType::bishop;
        case 'N':
            return PieceType::knight;
        default:
            return std::nullopt;
    }
}

// The reverse of pieceOfLetter. Pawn and none both give 0, so boardStyleName can use one test to
// leave out the letter of a pawn move and the promotion part of a move that promotes nothing.
char letterOfPiece(PieceType piece) {
    switch (piece) {
        case PieceType::king:
            return 'K';
        case PieceType::queen:
            return 'Q';
        case PieceType::rook:
            return 'R';
        case PieceType::bishop:
            return 'B';
        case PieceType::knight:
            return 'N';
        default:
            return 0;
    }
}

const char* pieceName(PieceType piece) {
    switch (piece) {
        case PieceType::pawn:
            return "pawn";
        case PieceType::knight:
            return "knight";
        case PieceType::bishop:
            return "bishop";
        case PieceType::rook:
            return "rook";
        case PieceType::queen:
            return "queen";
        case PieceType::king:
            return "king";
        case PieceType::none:
            break;
    }
    // Reached for none as well, so callers that append the name get a real string and not a null
    // pointer.
    return "piece";
}

const char* colourName(Colour colour) {
    return colour == Colour::white ? "White" : "Black";
}

// "White's pawn"
Text ownedPiece(Colour colour, PieceType piece) {
    Text text = colourName(colour);
    text += "'s ";
    text += pieceName(piece);
    return text;
}

// Takes `mark` off the end of `text`; false when it does not end so.
bool takeSuffix(std::string_view& text, std::string_view mark) {
    if (!text.ends_with(mark)) {
        return false;
    }
    text.remove_suffix(mark.size());
    return true;
}

// Takes a square off the front of `text`: "e4xd5" gives e4 and leaves "xd5". When the first two
// characters are no square, `text` stays as it was.
std::optional<chess::Square> takeSquare(std::string_view& text) {
    if (text.size() < 2) {
        return std::nullopt;
    }
    const std::optional<chess::Square> square = chess::parseSquare(text.substr(0, 2));
    if (square) {
        text.remove_prefix(2);
    }
    return square;
}

}  // namespace

// Works from the outside in: check marks come off the end first, then the en passant or promotion
// mark, then the leading piece letter. What is left must be exactly square, separator, square.
// "Rd1-d8++" loses "++" (mate and check), then "R" (rook), and "d1-d8" gives the squares.
std::optional<BoardMoveMarks> readBoardMoveMarks(std::string_view text) {
    BoardMoveMarks marks;
    // The longer mark has to be tried first: "++" also ends in "+", and taking off one sign would
    // leave the other behind the target square, so the read would fail.
    if (takeSuffix(text, "++")) {
        marks.mate = true;
        marks.check = true;
    } else if (takeSuffix(text, "+")) {
        marks.check = true;
    }
    // Castling returns before any piece or square is read, so `piece` stays none and both squares
    // stay 0. Users of the result must look at the castling flags before those fields.
    if (text == "O-O-O") {
        marks.castlesQueenSide = true;
        return marks;
    }
    if (text == "O-O") {
        marks.castlesKingSide = true;
        return marks;
    }
    if (takeSuffix(text, "/ep") || takeSuffix(text, "/EP")) {
        marks.enPassant = true;
    } else if (text.size() >= 2 && text[text.size() - 2] == '/') {
        const std::optional<PieceType> promotion = pieceOfLetter(text.back());
        // pieceOfLetter accepts "K", but no pawn becomes a king. An unknown or lower-case letter
        // refuses the whole text too, so "e7-e8/q" is not read.
        if (!promotion || *promotion == PieceType::king) {
            return std::nullopt;
        }
        marks.promotion = *promotion;
        text.remove_suffix(2);
    }
    marks.piece = PieceType::pawn;
    if (!text.empty()) {
        if (const std::optional<PieceType> piece = pieceOfLetter(text.front())) {
            marks.piece = *piece;
            text.remove_prefix(1);
        }
    }
    const std::optional<chess::Square> from = takeSquare(text);
    // The emptiness test must stand before front(), which is undefined on an empty view; a text
    // such as "e4" has nothing left at this point.
    if (!from || text.empty() || (text.front() != '-' && text.front() != 'x')) {
        return std::nullopt;
    }
    marks.capture = text.front() == 'x';
    text.remove_prefix(1);
    const std::optional<chess::Square> to = takeSquare(text);
    // Leftover characters refuse the move: "Ng1-f3?" still holds "?" after its second square.
    if (!to || !text.empty()) {
        return std::nullopt;
    }
    marks.from = *from;
    marks.to = *to;
    return marks;
}

namespace {

// Why a move of the board's notation, whose piece stands on its from-square, is not legal.
Text illegalReason(const Position& position, const BoardMoveMarks& marks, std::string_view text) {
    const Colour colour = position.sideToMove();
    // Tries the same squares with a queen: if that is legal, the missing promotion piece is the
    // only thing wrong, as with a bare "e7-e8". The next test is the reverse, dropping a promotion
    // that the move does not have.
    if (marks.promotion == PieceType::none &&
        position.isLegal(Move{marks.from, marks.to, PieceType::queen})) {
        return "the pawn reaches the last rank, but the board names no piece for it";
    }
    if (marks.promotion != PieceType::none &&
        position.isLegal(Move{marks.from, marks.to, PieceType::none})) {
        return "the board names a promotion piece, but the move promotes nothing in the GUI's "
               "game";
    }
    // Only a piece of the mover's own colour explains the refusal; an opposing piece on the target
    // could be captured, so that case goes on to the general reason.
    const chess::Piece target = position.pieceAt(marks.to);
    if (target.type != PieceType::none && target.colour == colour) {
        return chess::squareName(marks.to) + " holds " + ownedPiece(colour, target.type) +
               " in the GUI's game";
    }
    Text reason =
        Text(text) + " is not a legal move for " + colourName(colour) + " in the GUI's game";
    if (position.inCheck()) {
        reason += ", where ";
        reason += colourName(colour);
        reason += "'s king is in check";
    }
    return reason;
}

// What the marks say that the legal move `move` does not do here; empty when they agree.
Text markDisagreement(const Position& position, const BoardMoveMarks& marks, const Move& move) {
    // Compares each mark in both directions, one claimed but untrue and one true but missing, and
    // returns the first mismatch. The order of the tests therefore decides which one is reported.
    const chess::MoveFacts facts = position.describe(move);
    const Colour other = chess::opposite(position.sideToMove());
    if (marks.capture && !facts.capture) {
        return "the board captures on " + chess::squareName(move.to) + ", but " +
               chess::squareName(move.to) + " is empty in the GUI's game";
    }
    if (!marks.capture && facts.capture) {
        const chess::Piece taken = position.pieceAt(move.to);
        // After an en passant capture the taken pawn is not on the target square, so `taken` is
        // empty there and the pawn has to be named directly.
        return "in the GUI's game the move takes " +
               ownedPiece(other, facts.enPassant ? PieceType::pawn : taken.type) +
               ", but the board marks no capture";
    }
    if (marks.enPassant && !facts.enPassant) {
        return Text(
            "the board marks an en passant capture, which the move is not in the GUI's "
            "game");
    }
    if (!marks.enPassant && facts.enPassant) {
        return Text(
            "in the GUI's game the move takes en passant, but the board does not mark it "
            "so");
    }
    // Mate is compared before check because a mating move also gives check: a mate that the board
    // marks with "+" or nothing is reported as a missing "++", not as a check matter.
    if (marks.mate && !facts.givesMate) {
        return Text("the board marks mate (++), but the move does not mate in the GUI's game");
    }
    if (!marks.mate && facts.givesMate) {
        return Text("in the GUI's game the move mates, but the board does not mark mate (++)");
    }
    if (marks.check && !facts.givesCheck) {
        return Text("the board marks check (+), but the move gives no check in the GUI's game");
    }
    if (!marks.check && facts.givesCheck) {
        return Text("in the GUI's game the move gives check, but the board does not mark it (+)");
    }
    return Text();
}

}  // namespace

// Takes one of three ways: unreadable text is refused, empty or UCI text is judged by `uciMove`,
// and text with marks is first tested for legality and then for what its marks claim. Each refusal
// returns at once, so `problem` holds the first reason found.
MoveFit fitBoardMove(const Position& position, std::string_view boardText,
                     std::string_view uciMove) {
    MoveFit fit;
    const Colour colour = position.sideToMove();
    const std::optional<BoardMoveMarks> marks = readBoardMoveMarks(boardText);
    if (!marks && !boardText.empty() && !isUciMove(Text(boardText))) {
        // Something the board's notation cannot read stands in the text, noise on the line
        // perhaps ("?Bd7-d6"): its translation may be legal, but what its marks say is unknown.
        fit.problem = Text(boardText) +
                      " cannot be read as a move of the board's notation, so its marks cannot be "
                      "checked";
        return fit;
    }
    if (!marks) {
        fit.move = position.legalMoveFromUci(uciMove);
        if (!fit.move) {
            fit.problem = Text(uciMove) + " is not a legal move for " + colourName(colour) +
                          " in the GUI's game";
        }
        return fit;
    }
    Move move;
    if (marks->castlesKingSide || marks->castlesQueenSide) {
        // Files and ranks count from 0, and castling is given as the king's own move: Black's
        // "O-O-O" goes from file 4 to file 2 on rank 7, which is e8 to c8.
        const int rank = colour == Colour::white ? 0 : 7;
        move = Move{chess::makeSquare(4, rank),
                    chess::makeSquare(marks->castlesKingSide ? 6 : 2, rank), PieceType::none};
        if (!position.isLegal(move)) {
            fit.problem = Text("castling on the ") +
                          (marks->castlesKingSide ? "king's side (O-O)" : "queen's side (O-O-O)") +
                          " is not legal for " + colourName(colour) + " in the GUI's game";
            return fit;
        }
    } else {
        // The three checks on the from-square come before the legality test because they give a
        // more exact reason. They also set up illegalReason, which relies on the mover's own piece
        // of the named type standing there.
        const chess::Piece piece = position.pieceAt(marks->from);
        const Text from = chess::squareName(marks->from);
        if (piece.type == PieceType::none) {
            fit.problem = from + " is empty in the GUI's game";
            return fit;
        }
        if (piece.colour != colour) {
            fit.problem = from + " holds " + ownedPiece(piece.colour, piece.type) +
                          " in the GUI's game, not a piece of " + colourName(colour);
            return fit;
        }
        if (piece.type != marks->piece) {
            fit.problem = "the board moves a " + Text(pieceName(marks->piece)) + " from " + from +
                          ", where the GUI's game has " + ownedPiece(colour, piece.type);
            return fit;
        }
        move = Move{marks->from, marks->to, marks->promotion};
        if (!position.isLegal(move)) {
            fit.problem = illegalReason(position, *marks, boardText);
            return fit;
        }
    }
    // The move is kept even when a mark disagrees, so a caller can tell a legal move with wrong
    // marks from one that is not legal at all. fits() needs both a move and an empty problem.
    fit.move = move;
    fit.problem = markDisagreement(position, *marks, move);
    return fit;
}

// `position` must be the one before the move is played, since the capture, castling and promotion
// facts are worked out from it.
Text boardStyleName(const Position& position, const Move& move) {
    const chess::MoveFacts facts = position.describe(move);
    // Castling is settled first; otherwise the king's squares would be written out, as in
    // "Ke1-g1".
    if (facts.castlesKingSide) {
        return "O-O";
    }
    if (facts.castlesQueenSide) {
        return "O-O-O";
    }
    Text name;
    if (const char letter = letterOfPiece(facts.piece); letter != 0) {
        name += letter;
    }
    name += chess::squareName(move.from);
    name += facts.capture ? 'x' : '-';
    name += chess::squareName(move.to);
    if (facts.enPassant) {
        name += "/ep";
    }
    // The promotion letter goes last, as in "e7-e8/Q", where readBoardMoveMarks looks for it once
    // check marks are gone.
    if (const char letter = letterOfPiece(facts.promotion); letter != 0) {
        name += '/';
        name += letter;
    }
    return name;
}

}  // namespace zeph
