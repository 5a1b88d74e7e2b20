// A batch line split into words: blanks, the three kinds of quoting, joined
// parts, comments, the one dropped CR, and the lines that are usage errors.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/batch_line.h"

namespace glimra::cli {

// Checks splitBatchLine against tables of lines, each row giving the kind, words and reason the
// split must return. Each test hands its table to expectSplit, which splits the rows one by one
// and compares all three fields, so a wrong row is reported and the rest still run. The length
// test also calls the splitter directly for one joined word. PrintTo lets GoogleTest name a Kind
// in a failure message; it is found by argument-dependent lookup, so it must stay in the namespace
// of BatchLine and outside the unnamed one.
void PrintTo(BatchLine::Kind kind, std::ostream* out) {
  *out << (kind == BatchLine::Kind::Command ? "Command" : kind == BatchLine::Kind::Skip ? "Skip" : "Usage");
}

namespace {

using Kind = BatchLine::Kind;
using Words = std::vector<std::string>;

struct LineCase {
  std::string line;
  Kind kind;
  Words words;
  // Command and Skip rows leave this out, yet it is still compared: a reason set on a line that is
  // no error fails the row.
  std::string reason = "";  // a usage error's word
};

void expectSplit(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    // PrintToString shows control bytes as escapes, so rows that differ only in a tab or CR can be
    // told apart. Long lines are cut to 40 bytes, since the length test has rows of over a
    // million.
    SCOPED_TRACE(c.line.size() <= 80 ? testing::PrintToString(c.line)
                                     : testing::PrintToString(c.line.substr(0, 40)) + "... (" +
                                           std::to_string(c.line.size()) + " bytes)");
    BatchLine got = splitBatchLine(c.line);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.words, c.words);
    EXPECT_EQ(got.reason, c.reason);
  }
}

TEST(BatchLine, BlanksSeparateWords) {
  // The no-break space literal is written in two pieces because a hex escape takes every hex digit
  // after it, and the b would be read as one.
  expectSplit({
      {"tap 100 200 390 844", Kind::Command, {"tap", "100", "200", "390", "844"}},
      {"  tap\t\t1 \t 2  ", Kind::Command, {"tap", "1", "2"}},
      {"probe", Kind::Command, {"probe"}},
      // Only space and tab are blanks: other white space is part of a word.
      {"a\vb\fc", Kind::Command, {"a\vb\fc"}},
      {"a\rb", Kind::Command, {"a\rb"}},
      {"a\xC2\xA0" "b", Kind::Command, {"a\xC2\xA0" "b"}},
      // Bytes that are not UTF-8 pass through as they are.
      {"text \xFF\xFE", Kind::Command, {"text", "\xFF\xFE"}},
  });
}

TEST(BatchLine, BlankLinesAndCommentsAreSkipped) {
  // A # opens a comment only as the first byte that is not blank. The rest of such a line is not
  // parsed, so an open quote or a final backslash in it gives Skip, not Usage.
  expectSplit({
      {"", Kind::Skip, {}},
      {" \t ", Kind::Skip, {}},
      {"#", Kind::Skip, {}},
      {"# tap 1 2 3 4", Kind::Skip, {}},
      {" \t#tap", Kind::Skip, {}},
      {"#'unterminated", Kind::Skip, {}},
      {"# ends in a backslash \\", Kind::Skip, {}},
      // A # anywhere else is an ordinary character.
      {"text #tag", Kind::Command, {"text", "#tag"}},
      {"a#b #", Kind::Command, {"a#b", "#"}},
      {"\\#x", Kind::Command, {"#x"}},
      {"'#'", Kind::Command, {"#"}},
      {"\"#\"", Kind::Command, {"#"}},
  });
}

TEST(BatchLine, OneCarriageReturnAtTheEndIsDropped) {
  // In the last row the final CR is dropped, which leaves a backslash followed by the other CR;
  // the backslash takes that one, and the word is a and CR.
  expectSplit({
      {"probe\r", Kind::Command, {"probe"}},
      {"text a \r", Kind::Command, {"text", "a"}},
      {"\r", Kind::Skip, {}},
      {" \t\r", Kind::Skip, {}},
      {"# note\r", Kind::Skip, {}},
      // Only the last one; an earlier CR is a character of the word.
      {"text a\r\r", Kind::Command, {"text", "a\r"}},
      {"\r\r", Kind::Command, {"\r"}},
      {"\r probe", Kind::Command, {"\r", "probe"}},
      // The CR goes first: a quote or a backslash before it is then last.
      {"text 'a\r'\r", Kind::Command, {"text", "a\r"}},
      {"text 'a\r", Kind::Usage, {}, "unterminated-quote"},
      {"text a\\\r", Kind::Usage, {}, "trailing-backslash"},
      {"text a\\\r\r", Kind::Command, {"text", "a\r"}},
  });
}

TEST(BatchLine, SingleQuotesKeepEverythingToTheNextQuote) {
  // No escape works inside single quotes, so a quote needs three joined parts, as in the last row:
  // 'it', then \', then 's' give it's.
  expectSplit({
      {"text 'hello world'", Kind::Command, {"text", "hello world"}},
      {"text ' \t '", Kind::Command, {"text", " \t "}},
      {"text 'a\\b'", Kind::Command, {"text", "a\\b"}},
      {"text 'a\\'", Kind::Command, {"text", "a\\"}},
      {"text 'say \"hi\"'", Kind::Command, {"text", "say \"hi\""}},
      {"text 'it'\\''s'", Kind::Command, {"text", "it's"}},
  });
}

TEST(BatchLine, DoubleQuotesEscapeOnlyQuoteAndBackslash) {
  expectSplit({
      {"text \"hello world\"", Kind::Command, {"text", "hello world"}},
      {"text \"a\\\"b\"", Kind::Command, {"text", "a\"b"}},
      {"text \"a\\\\b\"", Kind::Command, {"text", "a\\b"}},
      {"text \"\\\\\"", Kind::Command, {"text", "\\"}},
      // Any other backslash stays, with the byte after it.
      {"text \"a\\nb\"", Kind::Command, {"text", "a\\nb"}},
      {"text \"\\'\\ \\$\"", Kind::Command, {"text", "\\'\\ \\$"}},
      {"text \"it's\"", Kind::Command, {"text", "it's"}},
      {"text \"\\\\\\\"\"", Kind::Command, {"text", "\\\""}},
  });
}

TEST(BatchLine, ABackslashOutsideQuotesTakesTheNextByte) {
  // The byte is taken literally, so \n gives the letter n. In the CR row the CR is not the line's
  // last byte, so it is not dropped.
  expectSplit({
      {"text a\\ b", Kind::Command, {"text", "a b"}},
      {"text \\\t", Kind::Command, {"text", "\t"}},
      {"text \\'", Kind::Command, {"text", "'"}},
      {"text \\\"", Kind::Command, {"text", "\""}},
      {"text \\\\", Kind::Command, {"text", "\\"}},
      {"text \\n", Kind::Command, {"text", "n"}},
      {"text \\\rb", Kind::Command, {"text", "\rb"}},
      {"\\ ", Kind::Command, {" "}},
  });
}

TEST(BatchLine, EmptyQuotesAreEmptyWords) {
  // Quotes begin a word even with nothing between them. Two pairs that touch still make one empty
  // word, while a blank between pairs makes two.
  expectSplit({
      {"text ''", Kind::Command, {"text", ""}},
      {"text \"\"", Kind::Command, {"text", ""}},
      {"''", Kind::Command, {""}},
      {"'' \"\" ''", Kind::Command, {"", "", ""}},
      {"''''", Kind::Command, {""}},
      {"a'' ''b", Kind::Command, {"a", "b"}},
  });
}

TEST(BatchLine, PartsNextToEachOtherMakeOneWord) {
  expectSplit({
      {"a'b c'd", Kind::Command, {"ab cd"}},
      {"a\"b c\"d", Kind::Command, {"ab cd"}},
      {"'a'\"b\"c\\ d", Kind::Command, {"abc d"}},
      {"key cmd+'a'", Kind::Command, {"key", "cmd+a"}},
      {"'x'  'y'", Kind::Command, {"x", "y"}},
  });
}

TEST(BatchLine, NothingIsExpanded) {
  expectSplit({
      {"text ~ * ? $HOME ${X} $(id) `id` {a,b} [ab] a=b", Kind::Command,
       {"text", "~", "*", "?", "$HOME", "${X}", "$(id)", "`id`", "{a,b}", "[ab]", "a=b"}},
      {"text a;b a|b a&b a>b <a", Kind::Command, {"text", "a;b", "a|b", "a&b", "a>b", "<a"}},
      {"text \"$HOME\"", Kind::Command, {"text", "$HOME"}},
  });
}

TEST(BatchLine, UnterminatedQuotesAndATrailingBackslashAreUsageErrorsEachWithItsWord) {
  // Words found before the error are not returned. Inside double quotes \" does not close, and a
  // final backslash there counts as an open quote, not as a trailing backslash. Of three
  // backslashes outside quotes, the first two make one and the third is left over.
  expectSplit({
      {"'", Kind::Usage, {}, "unterminated-quote"},
      {"\"", Kind::Usage, {}, "unterminated-quote"},
      {"text 'abc", Kind::Usage, {}, "unterminated-quote"},
      {"text \"abc", Kind::Usage, {}, "unterminated-quote"},
      {"text 'a'\"", Kind::Usage, {}, "unterminated-quote"},
      {"text \"a\\\"", Kind::Usage, {}, "unterminated-quote"},
      {"text \"a\\", Kind::Usage, {}, "unterminated-quote"},
      {"text \"a'\" '", Kind::Usage, {}, "unterminated-quote"},
      {"\\", Kind::Usage, {}, "trailing-backslash"},
      {"text a\\", Kind::Usage, {}, "trailing-backslash"},
      {"text a \\", Kind::Usage, {}, "trailing-backslash"},
      {"text a\\\\\\", Kind::Usage, {}, "trailing-backslash"},
  });
}

TEST(BatchLine, ANulByteAnywhereIsAUsageErrorBeforeTheQuotes) {
  using namespace std::string_literals;
  // The s suffix keeps the full length; a plain literal would end at its first NUL and the row
  // would test a shorter line. The check also comes before comments are skipped.
  expectSplit({
      {"text a\0b"s, Kind::Usage, {}, "nul-in-line"},
      {"\0"s, Kind::Usage, {}, "nul-in-line"},
      {"text '\0'"s, Kind::Usage, {}, "nul-in-line"},
      {"text \\\0"s, Kind::Usage, {}, "nul-in-line"},
      {"# \0"s, Kind::Usage, {}, "nul-in-line"},
      {"text a\r\0"s, Kind::Usage, {}, "nul-in-line"},
      // Found before the quote that it leaves open.
      {"text 'a\0"s, Kind::Usage, {}, "nul-in-line"},
  });
}

TEST(BatchLine, LongerThanTheLimitIsAUsageError) {
  const std::size_t limit = BATCH_LINE_LIMIT;
  // The rows below are built from the constant and would follow any change to it, so the number
  // itself is pinned here.
  ASSERT_EQ(limit, 1048576u);
  const std::string full(limit, 'a');
  expectSplit({
      {full, Kind::Command, {full}},
      {std::string(limit + 1, 'a'), Kind::Usage, {}, "line-too-long"},
      // The CR counts: it is one of the line's bytes before its LF.
      {std::string(limit - 1, 'a') + "\r", Kind::Command, {std::string(limit - 1, 'a')}},
      {full + "\r", Kind::Usage, {}, "line-too-long"},
      // Blank lines and comments too.
      {std::string(limit, ' '), Kind::Skip, {}},
      {std::string(limit + 1, ' '), Kind::Usage, {}, "line-too-long"},
      {"#" + std::string(limit, 'x'), Kind::Usage, {}, "line-too-long"},
  });
  // The whole line is one word of two halves joined by quotes.
  const std::string half(limit / 2 - 1, 'b');
  // Each half has 524287 bytes, so with the two quotes the line is exactly 1048576 bytes, the
  // longest allowed, and the word is two bytes shorter.
  BatchLine joined = splitBatchLine("'" + half + "'" + half);
  EXPECT_EQ(joined.kind, Kind::Command);
  EXPECT_EQ(joined.words, Words{half + half});
}

}  // namespace
}  // namespace glimra::cli
