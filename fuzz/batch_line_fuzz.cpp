// Batch lines: any bytes split without a crash into words without NUL, and
// any list of words written in each of the three quotings splits back to
// exactly that list.

#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/batch_line.h"

namespace {

using glimra::cli::BatchLine;
using glimra::cli::splitBatchLine;
using Kind = BatchLine::Kind;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Skip, read apart from the splitter: blanks only or a first non-blank #,
// once one CR at the end is gone.
bool isSkipped(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (char c : line) {
    if (!isBlank(c)) return c == '#';
  }
  return true;
}

std::string singleQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string doubleQuoted(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string backslashed(const std::string& word) {
  if (word.empty()) return "''";
  std::string out;
  for (char c : word) {
    out += '\\';
    out += c;
  }
  return out;
}

// Every word quoted, between varied runs of blanks.
std::string joined(const std::vector<std::string>& words, std::string (*quote)(const std::string&)) {
  static const char* const gaps[] = {" ", "\t", " \t ", "  "};
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) line += gaps[i % 4] + quote(words[i]);
  return line;
}

void checkRoundTrip(const std::string& line, const std::vector<std::string>& words) {
  BatchLine got = splitBatchLine(line);
  if (line.size() > glimra::cli::BATCH_LINE_LIMIT) {
    FUZZ_CHECK(got.kind == Kind::Usage);
    return;
  }
  if (words.empty()) {
    FUZZ_CHECK(got.kind == Kind::Skip);
    return;
  }
  FUZZ_CHECK(got.kind == Kind::Command);
  FUZZ_CHECK(got.words == words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  BatchLine got = splitBatchLine(line);
  const bool nul = line.find('\0') != std::string::npos;
  if (nul || line.size() > glimra::cli::BATCH_LINE_LIMIT) {
    FUZZ_CHECK(got.kind == Kind::Usage);
  } else if (isSkipped(line)) {
    FUZZ_CHECK(got.kind == Kind::Skip);
  } else {
    FUZZ_CHECK(got.kind != Kind::Skip);
  }
  FUZZ_CHECK(got.kind == Kind::Command ? !got.words.empty() : got.words.empty());
  for (const std::string& w : got.words) FUZZ_CHECK(w.find('\0') == std::string::npos);
  // Blanks in front change nothing.
  if (line.size() < glimra::cli::BATCH_LINE_LIMIT) FUZZ_CHECK(splitBatchLine(" \t" + line) == got);

  // The bytes as a list of words (NUL separates them), written back.
  const std::vector<std::string> words = glimra::fuzz::splitArguments(data, size);
  checkRoundTrip(joined(words, singleQuoted), words);
  checkRoundTrip(joined(words, singleQuoted) + "\r", words);
  checkRoundTrip(joined(words, doubleQuoted), words);
  checkRoundTrip(joined(words, doubleQuoted) + "\r", words);
  // A backslash before a CR at the very end would be left last once the CR
  // is dropped: the line ends in a blank.
  checkRoundTrip(joined(words, backslashed) + " ", words);
  return 0;
}
