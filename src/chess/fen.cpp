// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing FEN. The reader takes any bytes: every fault is found before the position
// is used, and named the way a player reads a FEN (ranks by their number on the board, pieces by
// their letters).
#include <charconv>

#include "chess/position.hpp"
#include "chess/position_parts.hpp"

namespace zeph::chess {

namespace {

// The king and the pawns count among these pieces, so a ninth queen needs promoted pawns within
// the same 16. The messages in fromFen spell out 16 and 8 in words of their own and must change
// along with these values.
constexpr int kMostPiecesASide = 16;
constexpr int kMostPawnsASide = 8;

// The colour comes from ASCII order, where capitals sort before small letters. It is worked out
// before the letter is known to be a piece, which does no harm: any other byte ends in nullopt.
std::optional<Piece> pieceOfLetter(char letter) {
    const Colour colour = letter >= 'a' ? Colour::black : Colour::white;
    switch (letter) {
        case 'P':
        case 'p':
            return Piece{PieceType::pawn, colour};
        case 'N':
        case 'n':
            return Piece{PieceType::knight, colour};
        case 'B':
        case 'b':
            return Piece{PieceType::bishop, colour};
        case 'R':
        case 'r':
            return Piece{PieceType::rook, colour};
        case 'Q':
        case 'q':
            return Piece{PieceType::queen, colour};
        case 'K':
        case 'k':
            return Piece{PieceType::king, colour};
        default:
            return std::nullopt;
    }
}

char letterOf(Piece piece) {
    // Indexed by the numeric value of the piece type, so the order here has to follow the order of
    // PieceType. fen() counts empty squares itself and never asks for the letter at index 0.
    constexpr char letters[] = {'?', 'P', 'N', 'B', 'R', 'Q', 'K'};
    const char letter = letters[static_cast<int>(piece.type)];
    return piece.colour == Colour::white ? letter : static_cast<char>(letter - 'A' + 'a');
}

// Capitalised for use as a side's name; messages that need "white" or "black" inside a phrase pass
// it through toLowerAscii.
Text colourName(Colour colour) {
    return colour == Colour::white ? "White" : "Black";
}

Text ordinal(int number) {
    static const char* const names[] = {"0th", "1st", "2nd", "3rd", "4th",
                                        "5th", "6th", "7th", "8th"};
    // The table is indexed only inside 0 to 8; any other number comes back as bare digits. fromFen
    // passes 1 to 8.
    return number >= 0 && number <= 8 ? names[number] : std::to_string(number);
}

// A count in the FEN's last two fields: decimal digits only, at most a 32-bit value.
std::optional<uint32_t> readCount(std::string_view text) {
    uint32_t value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first byte that is no digit, so "12x" is caught by the end check,
    // while 4294967296 is caught as out of range. An empty text already fails with a fault, which
    // keeps text[0] from being read.
    if (fault != std::errc() || end != text.data() + text.size() || text[0] == '-' ||
        text[0] == '+') {
        return std::nullopt;
    }
    return value;
}

// One castling right: its FEN letter, its index in Position::castling_, and the squares where king
// and rook must stand for the right to be believed.
struct Castling {
    char letter;
    Colour colour;
    int right;
    Square kingHome;
    Square rookHome;
    const char* side;
};

// fen() writes the letters in the order of this table, so reordering it changes the text written.
// Files and ranks count from 0: makeSquare(4, 0) is e1 and makeSquare(7, 7) is h8.
constexpr Castling kCastlings[] = {
    {'K', Colour::white, 0, makeSquare(4, 0), makeSquare(7, 0), "king side"},
    {'Q', Colour::white, 1, makeSquare(4, 0), makeSquare(0, 0), "queen side"},
    {'k', Colour::black, 2, makeSquare(4, 7), makeSquare(7, 7), "king side"},
    {'q', Colour::black, 3, makeSquare(4, 7), makeSquare(0, 7), "queen side"},
};

}  // namespace

// Makes any bytes fit for an error message. Quotes and backslashes are escaped too, so the closing
// quote and each \x stay unambiguous. The limit counts bytes of the input, so 24 unprintable ones
// grow to 96 characters.
Text quoted(std::string_view text) {
    constexpr size_t kShown = 24;
    Text shown = "\"";
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        // Unsigned, so that a byte of 128 and up gives a digit index of 0 to 15 after the shift
        // instead of a negative one.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0x0F];
        }
    }
    if (text.size() > kShown) {
        shown += "...";
    }
    return shown + "\"";
}

// Splits at runs of spaces and tabs; other white space, such as a line break, stays part of a
// word. The words are views into `text`, so the caller must keep its bytes alive while using them.
std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
        }
        const size_t begin = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t') {
            ++at;
        }
        // Trailing blanks leave `at` equal to `begin` at the end of the text; without this test
        // they would add an empty word.
        if (at > begin) {
            fields.push_back(text.substr(begin, at - begin));
        }
    }
    return fields;
}

// Checks the fields from left to right, and the later checks rely on the earlier ones: castling
// and en passant look at the finished board, and the check test needs exactly one king a side. The
// first fault ends the reading, and the half-filled position is dropped. `error` is written only
// on failure.
std::optional<Position> Position::fromFen(std::string_view fen, std::string* error) {
    std::string ignored;
    // Gives `fail` a place to write even when the caller passed no error text.
    std::string& why = error != nullptr ? *error : ignored;
    const auto fail = [&](Text reason) -> std::optional<Position> {
        why = std::move(reason);
        return std::nullopt;
    };

    const std::vector<std::string_view> fields = splitWords(fen);
    if (fields.empty()) {
        return fail("the FEN is empty");
    }
    // The halfmove clock and the move number may be left out; the position then keeps the values
    // it was constructed with.
    if (fields.size() < 4) {
        // Appended piece by piece: GCC 12 at -O3 for armhf takes a text added to a temporary
        // for an overlapping copy and warns.
        Text reason = "the FEN has ";
        reason += std::to_string(fields.size());
        reason += fields.size() == 1 ? " field" : " fields";
        reason +=
            "; it needs at least 4: the pieces, the side to move, castling and the en "
            "passant square";
        return fail(std::move(reason));
    }
    if (fields.size() > 6) {
        return fail("the FEN has " + std::to_string(fields.size()) + " fields; it has at most 6");
    }

    Position position;
    // The placement: ranks 8 down to 1, separated by "/".
    const std::string_view placement = fields[0];
    std::vector<std::string_view> ranks;
    size_t begin = 0;
    // Runs one step past the last character so that the end closes the last rank as a slash would.
    // Seven slashes thus give eight ranks, and a doubled slash gives an empty rank, which fails
    // later for covering fewer than 8 squares.
    for (size_t at = 0; at <= placement.size(); ++at) {
        if (at == placement.size() || placement[at] == '/') {
            ranks.push_back(placement.substr(begin, at - begin));
            begin = at + 1;
        }
    }
    if (ranks.size() != 8) {
        return fail("the FEN's piece placement has " + std::to_string(ranks.size()) +
                    (ranks.size() == 1 ? " rank" : " ranks") + ", not 8 separated by /");
    }
    int pieces[2] = {0, 0};
    int pawns[2] = {0, 0};
    int kings[2] = {0, 0};
    for (int index = 0; index < 8; ++index) {
        const int rank = 7 - index;
        const Text where =
            "the FEN's " + ordinal(rank + 1) + " rank (" + quoted(ranks[index]) + ")";
        int file = 0;
        for (const char letter : ranks[index]) {
            if (letter >= '1' && letter <= '8') {
                file += letter - '0';
                // Leaves the loop with `file` above 8, which the check after it reports. In "p8"
                // the pawn makes 1 and the digit makes 9. Digits side by side are accepted, so
                // "44" is an empty rank.
                if (file > 8) {
                    break;
                }
                continue;
            }
            const std::optional<Piece> piece = pieceOfLetter(letter);
            if (!piece) {
                return fail(where + " holds " + quoted(std::string_view(&letter, 1)) +
                            ", which is neither a piece letter (KQRBNP, kqrbnp) nor a count of "
                            "empty squares (1 to 8)");
            }
            // Must come before makeSquare and the write to the board: a ninth piece has no square
            // on this rank. Raising `file` to 9 makes the check below report too many squares.
            if (file >= 8) {
                ++file;
                break;
            }
            const Square square = makeSquare(file, rank);
            const int side = colourIndex(piece->colour);
            position.board_[square] = *piece;
            ++pieces[side];
            if (piece->type == PieceType::pawn) {
                if (rank == 0 || rank == 7) {
                    return fail("the FEN has a pawn on " + squareName(square) +
                                ": pawns never stand on the first or the last rank");
                }
                ++pawns[side];
            } else if (piece->type == PieceType::king) {
                ++kings[side];
                // With several kings the last one read wins here, but the count below then rejects
                // the FEN, so kings_ is never used in that state.
                position.kings_[side] = square;
            }
            ++file;
        }
        if (file != 8) {
            return fail(where + (file < 8 ? " covers fewer than 8 squares"
                                          : " covers more than 8 squares"));
        }
    }
    for (const Colour colour : {Colour::white, Colour::black}) {
        const int side = colourIndex(colour);
        const Text name = colourName(colour);
        // Exactly one king a side is what makes both entries of kings_ valid for the check test at
        // the end.
        if (kings[side] != 1) {
            return fail(kings[side] == 0 ? "the FEN has no " + toLowerAscii(name) + " king"
                                         : "the FEN has " + std::to_string(kings[side]) + " " +
                                               toLowerAscii(name) + " kings");
        }
        if (pieces[side] > kMostPiecesASide) {
            return fail("the FEN gives " + name + " " + std::to_string(pieces[side]) +
                        " pieces; a side has at most 16");
        }
        if (pawns[side] > kMostPawnsASide) {
            return fail("the FEN gives " + name + " " + std::to_string(pawns[side]) +
                        " pawns; a side has at most 8");
        }
    }

    if (fields[1] == "w") {
        position.sideToMove_ = Colour::white;
    } else if (fields[1] == "b") {
        position.sideToMove_ = Colour::black;
    } else {
        return fail("the FEN's side to move is " + quoted(fields[1]) + ", not w or b");
    }

    if (fields[2] != "-") {
        // The letters may come in any order, so "qK" is read like "Kq". A "-" is accepted only as
        // the whole field; in "K-" it counts as a wrong letter.
        for (const char letter : fields[2]) {
            const Castling* castling = nullptr;
            for (const Castling& candidate : kCastlings) {
                if (candidate.letter == letter) {
                    castling = &candidate;
                }
            }
            if (castling == nullptr) {
                return fail("the FEN's castling field " + quoted(fields[2]) +
                            " holds a letter other than K, Q, k and q");
            }
            if (position.castling_[castling->right]) {
                return fail("the FEN's castling field " + quoted(fields[2]) + " names " +
                            quoted(std::string_view(&castling->letter, 1)) + " twice");
            }
            const Text name = colourName(castling->colour);
            const Piece king{PieceType::king, castling->colour};
            const Piece rook{PieceType::rook, castling->colour};
            // A right is kept only with king and rook at home: "K" needs a white king on e1 and a
            // white rook on h1.
            if (!(position.board_[castling->kingHome] == king)) {
                return fail("the FEN lets " + name + " castle " + castling->side + ", but the " +
                            toLowerAscii(name) + " king is not on " +
                            squareName(castling->kingHome));
            }
            if (!(position.board_[castling->rookHome] == rook)) {
                return fail("the FEN lets " + name + " castle " + castling->side + ", but no " +
                            toLowerAscii(name) + " rook stands on " +
                            squareName(castling->rookHome));
            }
            position.castling_[castling->right] = true;
        }
    }

    if (fields[3] != "-") {
        const std::optional<Square> square = parseSquare(fields[3]);
        if (!square) {
            return fail("the FEN's en passant field " + quoted(fields[3]) +
                        " is neither a square nor -");
        }
        // The square a double step passed over: behind a pawn of the side that just moved, with
        // the square it came from and the square itself empty.
        const Colour mover = opposite(position.sideToMove_);
        // Ranks count from 0. After e2-e4 Black is to move and the mover is White: the square
        // passed is e3 (rank 2), the pawn landed on e4 (rank 3) and started from e2 (rank 1). For
        // Black's e7-e5 the ranks are 5, 4 and 6.
        const int passedRank = mover == Colour::white ? 2 : 5;
        const int forward = mover == Colour::white ? 1 : -1;
        const Text reason = "the FEN's en passant square " + squareName(*square) +
                            " does not fit: no " + toLowerAscii(colourName(mover)) +
                            " pawn can just have passed it";
        if (rankOf(*square) != passedRank) {
            return fail(reason);
        }
        const Square landed = makeSquare(fileOf(*square), passedRank + forward);
        const Square started = makeSquare(fileOf(*square), passedRank - forward);
        if (!(position.board_[landed] == Piece{PieceType::pawn, mover}) ||
            position.board_[*square].type != PieceType::none ||
            position.board_[started].type != PieceType::none) {
            return fail(reason);
        }
        position.enPassant_ = *square;
    }

    if (fields.size() >= 5) {
        const std::optional<uint32_t> clock = readCount(fields[4]);
        if (!clock) {
            return fail("the FEN's halfmove clock " + quoted(fields[4]) + " is not a number");
        }
        // No limit beyond 32 bits is set here, so a clock far past any drawing rule is still read.
        position.halfmoveClock_ = *clock;
    }
    if (fields.size() >= 6) {
        const std::optional<uint32_t> number = readCount(fields[5]);
        if (!number) {
            return fail("the FEN's move number " + quoted(fields[5]) + " is not a number");
        }
        // Some programs write 0 for the first move; it is the same move as 1.
        position.fullmoveNumber_ = *number == 0 ? 1 : *number;
    }

    const Colour waiting = opposite(position.sideToMove_);
    // Were this king attacked, the side to move could take it, so the last move would have been
    // illegal. The side to move may itself be in check.
    if (position.attacked(position.kings_[colourIndex(waiting)], position.sideToMove_)) {
        return fail("in the FEN the side not to move, " + colourName(waiting) + ", is in check");
    }
    // The en passant square counts only where the capture is legal, so that the same position
    // reached by moves and by a FEN written without it compare equal.
    if (position.enPassant_ && !position.enPassantCaptureIsLegal()) {
        // The field is dropped without an error, so a FEN naming e3 when no black pawn can take
        // there is read, and fen() writes "-" for it.
        position.enPassant_.reset();
    }
    return position;
}

// Writes all six fields even when the position was read from four. The text can differ from the
// one read: castling letters get the table's order, an en passant square that did not count
// becomes "-", and move number 0 becomes 1.
Text Position::fen() const {
    Text text;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const Piece piece = board_[makeSquare(file, rank)];
            if (piece.type == PieceType::none) {
                ++empty;
                continue;
            }
            // A run of empty squares is written when a piece ends it, or after the last file. A
            // lone white king on the e-file gives "4K3": 4 before the king, 3 at the end. A run
            // never exceeds 8, so one digit is enough.
            if (empty > 0) {
                text += static_cast<char>('0' + empty);
                empty = 0;
            }
            text += letterOf(piece);
        }
        if (empty > 0) {
            text += static_cast<char>('0' + empty);
        }
        if (rank > 0) {
            text += '/';
        }
    }
    text += sideToMove_ == Colour::white ? " w " : " b ";
    Text castling;
    for (const Castling& entry : kCastlings) {
        if (castling_[entry.right]) {
            castling += entry.letter;
        }
    }
    text += castling.empty() ? "-" : castling;
    text += ' ';
    text += enPassant_ ? squareName(*enPassant_) : "-";
    text += ' ' + std::to_string(halfmoveClock_) + ' ' + std::to_string(fullmoveNumber_);
    return text;
}

}  // namespace zeph::chess
