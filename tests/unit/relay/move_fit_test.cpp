// SPDX-License-Identifier: GPL-3.0-or-later
// The board's move and its marks judged against the GUI's position: legal or not, and every
// mark (piece letter, capture, en passant, promotion, check, mate) compared with what the move
// does there, for both colours, from the initial position and from FENs.
#include "relay/move_fit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chess/position.hpp"

namespace zeph {

namespace {

// The GUI's position from the words of a "position" command after "position".
chess::Position positionOf(const std::string& setup) {
    // The setup text takes the forms of the UCI "position" command, "startpos" or "fen ...",
    // either with "moves ..." after it, so a row can reach its position by play, as in "startpos
    // moves e2e4 d7d5".
    const chess::GameSetup game = chess::readGameSetup(setup);
    // These checks do not stop the test: gtest's ASSERT macros return without a value, so they
    // cannot be used in a function that returns a position.
    EXPECT_EQ(game.problem, "") << setup;
    EXPECT_TRUE(game.current) << setup;
    // Falling back to the initial position keeps a bad setup from dereferencing an empty optional.
    // The test has already been marked failed by then, so results for that row after this point
    // mean little.
    return game.current ? *game.current : chess::Position::initial();
}

// White's pawn on e5 stands beside Black's on d5, and the FEN names d6 as the en passant square.
// That field alone makes e5xd6 legal: the table of disagreeing marks repeats this placement with
// "-" in its place and expects the move to be refused.
const std::string kEnPassantWhite =
    "fen rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3";
// The mirrored case for Black: the pawn on e4 may take the one on d4 by moving to d3, the square
// behind it.
const std::string kEnPassantBlack =
    "fen rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 2";
// Kings and rooks stand on their home squares with nothing between them and all four rights set,
// so both sides can castle either way. No castling here gives check, so the expected texts carry
// no "+".
const std::string kCastling = "fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
const std::string kCastlingBlack = "fen r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1";

// One row of the two tables for fitBoardMove. A row's setup must describe a valid game, since
// positionOf reports a failure otherwise; the board text and the translation may be wrong on
// purpose.
struct FitCase {
    std::string setup;   // after "position"
    std::string board;   // the board's move text
    // Castling is given as the king's own move, so "O-O" pairs with e1g1 for White and e8g8 for
    // Black. A promotion adds a small letter, as in e7e8q for "e7-e8/Q".
    std::string uci;     // its translation, as the report reader gives it
    // Empty in the table of fitting moves, whose loop does not compare it.
    std::string expect;  // the problem named
};

// Guards against marks being refused when they are right. Check has to be worked out from the
// position after the move: with Black's king on f8, "O-O+" is correct because castling brings the
// rook to f1, on the king's open file.
TEST(FitBoardMove, LegalMovesWhoseMarksAgreeFit) {
    const std::vector<FitCase> cases = {
        {"startpos", "e2-e4", "e2e4", ""},
        {"startpos", "Ng1-f3", "g1f3", ""},
        {"startpos moves e2e4", "e7-e5", "e7e5", ""},
        {"startpos moves e2e4", "Nb8-c6", "b8c6", ""},
        {"startpos moves e2e4 d7d5", "e4xd5", "e4d5", ""},
        {"startpos moves e2e4 d7d5 e4d5", "Qd8xd5", "d8d5", ""},
        {"startpos moves e2e4 d7d5", "Bf1-b5+", "f1b5", ""},
        {kEnPassantWhite, "e5xd6/ep", "e5d6", ""},
        {kEnPassantWhite, "e5xd6/EP", "e5d6", ""},
        {kEnPassantBlack, "e4xd3/ep", "e4d3", ""},
        {kCastling, "O-O", "e1g1", ""},
        {kCastling, "O-O-O", "e1c1", ""},
        {kCastlingBlack, "O-O", "e8g8", ""},
        {kCastlingBlack, "O-O-O", "e8c8", ""},
        {"fen 5k2/8/8/8/8/8/8/4K2R w K - 0 1", "O-O+", "e1g1", ""},
        {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "e7-e8/Q", "e7e8q", ""},
        {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "e7-e8/N", "e7e8n", ""},
        {"fen 8/8/8/8/8/8/3p4/K6k b - - 0 1", "d2-d1/N", "d2d1n", ""},
        {"fen 8/8/8/8/8/8/3p4/K6k b - - 0 1", "d2-d1/Q+", "d2d1q", ""},
        {"fen 8/8/8/8/8/8/3p4/K6k b - - 0 1", "d2-d1/R+", "d2d1r", ""},
        {"fen 1r5k/P7/8/8/8/8/8/K7 w - - 0 1", "a7xb8/Q+", "a7b8q", ""},
        {"startpos moves f2f3 e7e5 g2g4", "Qd8-h4++", "d8h4", ""},
        {"fen 6k1/5ppp/8/8/8/8/8/3R2K1 w - - 0 1", "Rd1-d8++", "d1d8", ""},
        // A stalemating move is written without a mark: it neither checks nor mates.
        {"fen k7/8/1K6/8/8/8/8/2Q5 w - - 0 1", "Qc1-c7", "c1c7", ""},
        // No marks at all: the UCI translation alone is judged.
        {"startpos", "e2e4", "e2e4", ""},
        {"startpos", "", "e2e4", ""},
    };
    for (const FitCase& c : cases) {
        const MoveFit fit = fitBoardMove(positionOf(c.setup), c.board, c.uci);
        EXPECT_TRUE(fit.fits()) << c.setup << " / " << c.board << ": " << fit.problem;
        // Stops the test before an empty move is dereferenced on the next line; rows after a
        // failing one are then not run.
        ASSERT_TRUE(fit.move) << c.board;
        // Turning the move back into UCI text shows that the move found is the one asked for,
        // including its promotion letter: e7e8n must not come back as a queen.
        EXPECT_EQ(chess::toUci(*fit.move), c.uci) << c.board;
    }
}

// Most rows spoil one thing in an otherwise sound move, so the message shows which comparison
// caught it. Where several could apply, the row also fixes which is named: "Qd8-h4" in a mating
// position lacks both check and mate, and the mate is reported.
TEST(FitBoardMove, EachMarkThatDisagreesIsNamed) {
    // The most telling reason is expected over the general one. After e2e4 d7d5 e4e5 Black's queen
    // cannot take on d5, and the message names Black's own pawn there instead of just calling the
    // move illegal. Similarly, "Qd8-h4++" after e2e4 e7e5 f2f4 is a real check, but White can
    // block on g3, so the mate mark is refused.
    const std::vector<FitCase> cases = {
        // Where the piece stands.
        {"startpos", "e3-e4", "e3e4", "e3 is empty in the GUI's game"},
        {"startpos", "e7-e5", "e7e5",
         "e7 holds Black's pawn in the GUI's game, not a piece of White"},
        {"startpos moves e2e4", "Ng1-f3", "g1f3",
         "g1 holds White's knight in the GUI's game, not a piece of Black"},
        // The piece letter.
        {"startpos", "g1-f3", "g1f3",
         "the board moves a pawn from g1, where the GUI's game has White's knight"},
        {"startpos", "Bg1-f3", "g1f3",
         "the board moves a bishop from g1, where the GUI's game has White's knight"},
        {"startpos moves e2e4", "Qe7-e5", "e7e5",
         "the board moves a queen from e7, where the GUI's game has Black's pawn"},
        // Legality.
        {"startpos moves e2e4 d7d5 e4e5", "Qd8xd5", "d8d5",
         "d5 holds Black's pawn in the GUI's game"},
        {"startpos", "e2-e5", "e2e5", "e2-e5 is not a legal move for White in the GUI's game"},
        {"fen rnbqk1nr/pppp1ppp/8/4p3/1b1P4/8/PPP1PPPP/RNBQKBNR w KQkq - 1 3", "Ng1-f3", "g1f3",
         "Ng1-f3 is not a legal move for White in the GUI's game, where White's king is in "
         "check"},
        {"fen rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3", "e5xd6/ep", "e5d6",
         "e5xd6/ep is not a legal move for White in the GUI's game"},
        {"fen r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "O-O", "e1g1",
         "castling on the king's side (O-O) is not legal for White in the GUI's game"},
        {"fen r3k2r/8/8/8/8/8/8/R3K2R b KQk - 0 1", "O-O-O", "e8c8",
         "castling on the queen's side (O-O-O) is not legal for Black in the GUI's game"},
        // The capture mark.
        {"startpos moves e2e4 d7d5", "e4-d5", "e4d5",
         "in the GUI's game the move takes Black's pawn, but the board marks no capture"},
        {"startpos moves e2e4 d7d5", "Nb1xc3", "b1c3",
         "the board captures on c3, but c3 is empty in the GUI's game"},
        {kEnPassantWhite, "e5-d6/ep", "e5d6",
         "in the GUI's game the move takes Black's pawn, but the board marks no capture"},
        // En passant.
        {kEnPassantWhite, "e5xd6", "e5d6",
         "in the GUI's game the move takes en passant, but the board does not mark it so"},
        {"startpos moves e2e4 d7d5", "e4xd5/ep", "e4d5",
         "the board marks an en passant capture, which the move is not in the GUI's game"},
        // The promotion piece.
        {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "e7-e8", "e7e8",
         "the pawn reaches the last rank, but the board names no piece for it"},
        {"startpos", "e2-e4/Q", "e2e4q",
         "the board names a promotion piece, but the move promotes nothing in the GUI's game"},
        {"fen 8/8/8/8/8/8/3p4/K6k b - - 0 1", "d2-d1/Q", "d2d1q",
         "in the GUI's game the move gives check, but the board does not mark it (+)"},
        {"fen 8/8/8/8/8/8/3p4/K6k b - - 0 1", "d2-d1/N+", "d2d1n",
         "the board marks check (+), but the move gives no check in the GUI's game"},
        // Check and mate.
        {"startpos moves e2e4 d7d5", "Bf1-b5", "f1b5",
         "in the GUI's game the move gives check, but the board does not mark it (+)"},
        {"startpos", "Ng1-f3+", "g1f3",
         "the board marks check (+), but the move gives no check in the GUI's game"},
        {"startpos moves f2f3 e7e5 g2g4", "Qd8-h4+", "d8h4",
         "in the GUI's game the move mates, but the board does not mark mate (++)"},
        {"startpos moves f2f3 e7e5 g2g4", "Qd8-h4", "d8h4",
         "in the GUI's game the move mates, but the board does not mark mate (++)"},
        {"startpos moves e2e4 e7e5 f2f4", "Qd8-h4++", "d8h4",
         "the board marks mate (++), but the move does not mate in the GUI's game"},
        {"fen 5k2/8/8/8/8/8/8/4K2R w K - 0 1", "O-O", "e1g1",
         "in the GUI's game the move gives check, but the board does not mark it (+)"},
        {"fen 6k1/5ppp/8/8/8/8/8/3R2K1 w - - 0 1", "Rd1-d8+", "d1d8",
         "in the GUI's game the move mates, but the board does not mark mate (++)"},
        {"fen k7/8/1K6/8/8/8/8/2Q5 w - - 0 1", "Qc1-c7++", "c1c7",
         "the board marks mate (++), but the move does not mate in the GUI's game"},
        // Not in the board's notation, and not legal either.
        {"startpos", "e2e5", "e2e5", "e2e5 is not a legal move for White in the GUI's game"},
        // Bytes the notation cannot read: the marks cannot be checked, however legal the
        // translation. In the GUI's game d7 holds a pawn: "Bd7-d6" is held for its letter, and
        // so is the same text behind noise, which the translation alone would let through.
        {"startpos", "zz", "zz",
         "zz cannot be read as a move of the board's notation, so its marks cannot be checked"},
        {"startpos moves e2e4", "?Bd7-d6", "d7d6",
         "?Bd7-d6 cannot be read as a move of the board's notation, so its marks cannot be "
         "checked"},
        {"startpos moves e2e4", "BoBd7-d6", "d7d6",
         "BoBd7-d6 cannot be read as a move of the board's notation, so its marks cannot be "
         "checked"},
        {"startpos moves e2e4", "Bd7-d6", "d7d6",
         "the board moves a bishop from d7, where the GUI's game has Black's pawn"},
        {"startpos", "e2-e4 x", "e2e4 x",
         "e2-e4 x cannot be read as a move of the board's notation, so its marks cannot be "
         "checked"},
    };
    for (const FitCase& c : cases) {
        const MoveFit fit = fitBoardMove(positionOf(c.setup), c.board, c.uci);
        EXPECT_FALSE(fit.fits()) << c.setup << " / " << c.board;
        // The whole text is compared, so rewording a message in fitBoardMove means changing its
        // rows here too. The check does not stop the loop, so one run shows all rows that differ.
        EXPECT_EQ(fit.problem, c.expect) << c.setup << " / " << c.board;
    }
}

// Here the text is read without a position, so the marks are what the board claims, not what is
// true on it. Plain "e2e4" counts as unreadable here, although fitBoardMove accepts it by judging
// the translation alone.
TEST(ReadBoardMoveMarks, TheBoardsNotation) {
    struct Case {
        std::string text;
        // When false, the remaining fields are placeholders and are not compared.
        bool readable;
        // A move without a letter is a pawn's, as in "e2-e4"; castling names no piece and gives
        // none.
        chess::PieceType piece;
        // Mate implies check: "++" sets both flags, while a single "+" sets check alone.
        bool capture, enPassant, check, mate;
        // The piece after the slash, or none. A king is no valid choice, so "e7-e8/K" makes the
        // whole text unreadable instead of just dropping the promotion.
        chess::PieceType promotion;
    };
    using P = chess::PieceType;
    const std::vector<Case> cases = {
        {"e2-e4", true, P::pawn, false, false, false, false, P::none},
        {"Nb1xc3", true, P::knight, true, false, false, false, P::none},
        {"Ke1-e2", true, P::king, false, false, false, false, P::none},
        {"e5xd6/ep", true, P::pawn, true, true, false, false, P::none},
        {"g4xh3/EP", true, P::pawn, true, true, false, false, P::none},
        {"g2xh1/R+", true, P::pawn, true, false, true, false, P::rook},
        {"e7-e8/Q", true, P::pawn, false, false, false, false, P::queen},
        {"Rd1-d8++", true, P::rook, false, false, true, true, P::none},
        {"O-O-O+", true, P::none, false, false, true, false, P::none},
        {"e7-e8/K", false, P::none, false, false, false, false, P::none},
        {"e2e4", false, P::none, false, false, false, false, P::none},
        {"Ng1-f3x", false, P::none, false, false, false, false, P::none},
        {"", false, P::none, false, false, false, false, P::none},
    };
    for (const Case& c : cases) {
        const std::optional<BoardMoveMarks> marks = readBoardMoveMarks(c.text);
        // Fatal, because a row expected to be unreadable that did parse, or the reverse, leaves
        // nothing sensible to compare below.
        ASSERT_EQ(marks.has_value(), c.readable) << c.text;
        if (!marks) {
            continue;
        }
        EXPECT_EQ(marks->piece, c.piece) << c.text;
        EXPECT_EQ(marks->capture, c.capture) << c.text;
        EXPECT_EQ(marks->enPassant, c.enPassant) << c.text;
        EXPECT_EQ(marks->check, c.check) << c.text;
        EXPECT_EQ(marks->mate, c.mate) << c.text;
        EXPECT_EQ(marks->promotion, c.promotion) << c.text;
    }
    // The table has no columns for the castling side, so it is checked here. The trailing "+"
    // shows that a check mark does not disturb telling the two sides apart.
    const std::optional<BoardMoveMarks> castles = readBoardMoveMarks("O-O-O+");
    ASSERT_TRUE(castles);
    EXPECT_TRUE(castles->castlesQueenSide);
    EXPECT_FALSE(castles->castlesKingSide);
}

// Runs the other way: from a legal move to the board's text, which is then handed back to
// fitBoardMove. The two functions must agree on the notation, or a name produced by one would be
// refused by the other.
TEST(BoardStyleName, LegalMovesAsTheBoardWritesThem) {
    struct Case {
        std::string setup;
        std::string uci;
        std::string name;
    };
    // The promotion row takes a knight on purpose: from b8 it does not attack the king on h8,
    // whereas a queen there would give check along the rank and need a "+".
    const std::vector<Case> cases = {
        {"startpos", "e2e4", "e2-e4"},
        {"startpos", "g1f3", "Ng1-f3"},
        {"startpos moves e2e4 d7d5", "e4d5", "e4xd5"},
        {kEnPassantWhite, "e5d6", "e5xd6/ep"},
        {kCastling, "e1g1", "O-O"},
        {kCastlingBlack, "e8c8", "O-O-O"},
        {"fen 1r5k/P7/8/8/8/8/8/K7 w - - 0 1", "a7b8n", "a7xb8/N"},
    };
    for (const Case& c : cases) {
        // Kept in a variable because the move belongs to this position: the lookup, the naming and
        // the final fit must all see the board as it stands before the move.
        const chess::Position position = positionOf(c.setup);
        const std::optional<chess::Move> move = position.legalMoveFromUci(c.uci);
        ASSERT_TRUE(move) << c.uci;
        EXPECT_EQ(boardStyleName(position, *move), c.name) << c.uci;
        // None of these checks: the name, as the board would write it, fits where it was named.
        EXPECT_TRUE(fitBoardMove(position, c.name, c.uci).fits()) << c.name;
    }
}

}  // namespace
}  // namespace zeph
