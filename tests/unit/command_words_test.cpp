// Every command word the tool accepts is in the README's command list, the
// manual page's synopsis and both shell completions, and nothing else is:
// a word added to the tool without its docs, or docs left for a word that
// is gone, fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/commands.h"

namespace glimra::cli {
namespace {

using Words = std::set<std::string>;

std::string source(const std::string& relative) {
  std::ifstream in(std::string(GLIMRA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Words accepted(Where where) {
  Words out;
  for (const CommandWord& c : COMMAND_WORDS) {
    if (c.where == where || c.where == Where::Both) out.insert(std::string(c.word));
  }
  return out;
}

// Each first capture of the pattern in the text.
Words captured(const std::string& text, const std::string& pattern) {
  Words out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

TEST(CommandWords, EachIsAcceptedWhereItIsListed) {
  for (const CommandWord& c : COMMAND_WORDS) {
    if (c.word == BATCH_WORD) continue;  // run by the entry, not a command
    for (bool inBatch : {false, true}) {
      bool listed = c.where == Where::Both || (c.where == Where::BatchLine) == inBatch;
      // A word is accepted when some arguments make it a command.
      bool some = false;
      for (const auto& args :
           std::vector<std::vector<std::string>>{{}, {"1", "2"}, {"1", "2", "3", "4", "5", "6"}, {"a"}, {"id=a"}}) {
        std::vector<std::string> words{std::string(c.word)};
        words.insert(words.end(), args.begin(), args.end());
        some = some || std::holds_alternative<Command>(parseCommand(words, inBatch));
      }
      EXPECT_EQ(some, listed) << c.word << (inBatch ? " in a batch" : " on the command line");
    }
  }
}

TEST(CommandWords, TheReadmeListsEachCommandLineWord) {
  std::string readme = source("README.md");
  // The list: the first fenced block, one "glimra WORD ..." line each.
  std::size_t open = readme.find("```\n");
  ASSERT_NE(open, std::string::npos);
  std::size_t close = readme.find("```", open + 4);
  std::string list = readme.substr(open, close - open);
  EXPECT_EQ(captured(list, R"(\nglimra ([a-z-]+))"), accepted(Where::CommandLine));
  // Words of a batch's lines alone, in its section.
  std::string batch = readme.substr(readme.find("### batch"));
  for (const std::string& word : accepted(Where::BatchLine)) {
    if (!accepted(Where::CommandLine).count(word)) {
      EXPECT_NE(batch.find("`" + word + " "), std::string::npos) << word;
    }
  }
}

TEST(CommandWords, TheManualPageHasEachInItsSynopsis) {
  std::string page = source("docs/glimra.1");
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  std::string synopsis =
      page.substr(page.find(".SH SYNOPSIS"), page.find(".SH DESCRIPTION") - page.find(".SH SYNOPSIS"));
  EXPECT_EQ(captured(synopsis, R"(\.SY glimra\n\.BI? ([a-z-]+))"), accepted(Where::CommandLine));
  for (const std::string& word : accepted(Where::BatchLine)) {
    if (!accepted(Where::CommandLine).count(word)) {
      EXPECT_NE(page.find("\n.BI " + word + " "), std::string::npos) << word;
    }
  }
}

TEST(CommandWords, BothCompletionsOfferEachCommandLineWord) {
  std::string bash = source("docs/completion/glimra.bash");
  std::smatch list;
  ASSERT_TRUE(std::regex_search(bash, list, std::regex(R"re(local commands="([^"]*)")re")));
  EXPECT_EQ(captured(list[1].str(), R"(([a-z-]+))"), accepted(Where::CommandLine));

  std::string zsh = source("docs/completion/_glimra");
  std::size_t open = zsh.find("commands=(");
  ASSERT_NE(open, std::string::npos);
  std::string entries = zsh.substr(open, zsh.find("\n)", open) - open);
  EXPECT_EQ(captured(entries, R"(\n  '([a-z-]+):)"), accepted(Where::CommandLine));
}

}  // namespace
}  // namespace glimra::cli
