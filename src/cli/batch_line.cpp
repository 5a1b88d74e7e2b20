#include "cli/batch_line.h"

namespace glimra::cli {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

BatchLine splitBatchLine(std::string_view line) {
  const auto usage = [](const char* reason) { return BatchLine{BatchLine::Kind::Usage, {}, reason}; };
  if (line.size() > BATCH_LINE_LIMIT) return usage("line-too-long");
  // A NUL can't be part of an argument, and cutting the word there would
  // run something other than what was written.
  if (line.find('\0') != std::string_view::npos) return usage("nul-in-line");
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return {BatchLine::Kind::Skip, {}};

  std::vector<std::string> words;
  std::string word;
  // A word exists once any part of it was read, even an empty quoted one.
  bool inWord = false;
  std::size_t i = first;
  while (i < line.size()) {
    char c = line[i];
    if (isBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return usage("unterminated-quote");
      word.append(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i == line.size()) return usage("unterminated-quote");
        char d = line[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          word += line[i + 1];
          i += 2;
        } else {
          word += d;
          ++i;
        }
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 == line.size()) return usage("trailing-backslash");
      word += line[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return {BatchLine::Kind::Command, std::move(words)};
}

}  // namespace glimra::cli
