// The argument checks that a single call and a batch share: which words
// make which command, with what values, and what each refusal says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "cli/commands.h"

namespace glimra::cli {
namespace {

// %g keeps six significant digits, which the expected strings rely on: 1e300 shows as 1e+300, 1e-9
// as 1e-09 and negative zero as -0. Values that differ only beyond the sixth digit look alike
// here.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A query in words: its criteria as read, then its index.
std::string query(const accessibility::Query& q) {
  // Indexed by the numeric value of Field, so the order must follow the enumerators; a field added
  // there needs its name here.
  static const char* const NAMES[] = {"role", "label", "value", "identifier", "text", "action", "enabled"};
  std::string out;
  for (const auto& c : q.criteria) {
    // An enabled criterion holds its value in a bool, the others in a string. The leading space
    // lets callers append the result directly to the command word.
    out += std::string(" ") + NAMES[static_cast<int>(c.field)] + (c.contains ? "~" : "=") +
           (c.field == accessibility::Field::Enabled ? (c.enabled ? "true" : "false") : c.value);
  }
  // Tests whether the index is set, not its value, so index=0 shows as #0.
  if (q.index) out += " #" + std::to_string(*q.index);
  return out;
}

// A parsed command in a few words: "tap 10 20 100 200 x1", "refused
// invalid-count", "refused" for a bare usage error.
std::string described(const std::variant<Command, Refusal>& parsed) {
  // A missing reason and a reason without words stay distinct: key alone gives "refused
  // unknown-key " with its trailing space.
  if (const auto* r = std::get_if<Refusal>(&parsed)) return r->reason.empty() ? "refused" : "refused " + r->reason;
  const Command& c = std::get<Command>(parsed);
  if (std::holds_alternative<Probe>(c)) return "probe";
  if (std::holds_alternative<Axtree>(c)) return "axtree";
  if (const auto* t = std::get_if<Tap>(&c)) {
    return "tap " + number(t->x) + " " + number(t->y) + " " + number(t->w) + " " + number(t->h) + " x" +
           std::to_string(t->count);
  }
  // The duration is printed even when no word gave it, so six numbers show the default of 300ms.
  if (const auto* s = std::get_if<Swipe>(&c)) {
    return "swipe " + number(s->x1) + " " + number(s->y1) + " " + number(s->x2) + " " + number(s->y2) + " " +
           number(s->w) + " " + number(s->h) + " " + number(s->ms) + "ms";
  }
  if (const auto* t = std::get_if<Text>(&c)) return "text [" + t->text + "]";
  if (const auto* k = std::get_if<Key>(&c)) {
    // Usages are shown in decimal, modifiers first: cmd shift z, that is 0xE3, 0xE1 and 0x1D,
    // reads "key 227 225 29".
    std::string out = "key";
    for (auto m : k->chord.modifiers) out += " " + std::to_string(m);
    return out + " " + std::to_string(k->chord.usage);
  }
  if (const auto* s = std::get_if<Sleep>(&c)) return "sleep " + number(s->ms);
  if (const auto* f = std::get_if<Find>(&c)) return "find" + query(f->query);
  if (const auto* a = std::get_if<At>(&c)) return "at " + number(a->x) + " " + number(a->y);
  if (const auto* t = std::get_if<TapOn>(&c)) return "tap-on" + query(t->query) + " x" + std::to_string(t->count);
  // The timeout is printed in each case, so a plain wait shows its default of 10s.
  if (const auto* w = std::get_if<Wait>(&c)) {
    return "wait" + query(w->query) + " " + number(w->timeoutSeconds) + "s" + (w->gone ? " gone" : "");
  }
  // A command type without a branch above ends here and matches no expected string, so its case
  // fails until a branch is added.
  return "?";
}

TEST(Commands, WordsMakeTheSameCommandInACallAndInABatch) {
  struct Case {
    std::vector<std::string> words;
    std::string command;
  };
  const std::vector<Case> cases = {
      {{}, "refused"},
      {{"probe"}, "probe"},
      {{"probe", "anything", "1"}, "probe"},
      {{"axtree", "--json"}, "axtree"},
      {{"Probe"}, "refused"},
      {{"batch"}, "refused"},
      {{""}, "refused"},
      {{"tap", "10", "20", "100", "200"}, "tap 10 20 100 200 x1"},
      {{"tap", "10", "px", "20", "100", "200"}, "tap 10 20 100 200 x1"},
      {{"tap", "10", "20", "100"}, "refused"},
      {{"tap", "1", "2", "3", "4", "3.9"}, "tap 1 2 3 4 x3"},
      {{"tap", "1", "2", "3", "4", "-7"}, "tap 1 2 3 4 x1"},
      {{"tap", "1", "2", "3", "4", "nan"}, "refused invalid-count"},
      {{"tap", "1", "2", "3", "4", "9.3e18"}, "refused invalid-count"},
      {{"tap", "1", "2", "3", "nan", "inf"}, "refused invalid-count"},
      {{"swipe", "1", "2", "3", "4", "5", "6"}, "swipe 1 2 3 4 5 6 300ms"},
      {{"swipe", "1", "2", "3", "4", "5", "6", "48"}, "swipe 1 2 3 4 5 6 48ms"},
      {{"swipe", "1", "2", "3", "4", "5"}, "refused"},
      {{"swipe", "1", "2", "3", "4", "5", "6", "-inf"}, "refused invalid-duration"},
      {{"text", "a b", "c"}, "text [a b]"},
      {{"text", ""}, "text []"},
      {{"text"}, "refused"},
      {{"key", "cmd", "shift", "z"}, "key 227 225 29"},
      {{"key", "RETURN"}, "key 40"},
      {{"key"}, "refused unknown-key "},
      {{"key", "cmd", "nosuchkey"}, "refused unknown-key cmd nosuchkey"},
      {{"key", "cmd", "", "a"}, "refused unknown-key cmd  a"},
  };
  for (const auto& c : cases) {
    // Both modes share one expected string, so a command accepted in one and refused in the other
    // fails here.
    for (bool inBatch : {false, true}) {
      std::string words;
      // Brackets keep empty words and inner spaces visible: key, cmd, an empty word and a give
      // [key][cmd][][a].
      for (const auto& w : c.words) words += "[" + w + "]";
      SCOPED_TRACE(words + (inBatch ? " in a batch" : ""));
      EXPECT_EQ(described(parseCommand(c.words, inBatch)), c.command);
    }
  }
}

// The element commands' own option words are taken out wherever they
// stand; every other word is a criterion, and a bad one is named as given.
TEST(Commands, ElementCommandsReadOptionsThenTheQuery) {
  struct Case {
    std::vector<std::string> words;
    std::string command;
  };
  // An option belongs to its own command, count= to tap-on, timeout= and gone to wait; elsewhere
  // the same word is read as a criterion and refused. A repeated option is refused at its second
  // use, so timeout=1 timeout=2 names timeout=2. find and wait take an empty query, but tap-on
  // needs a criterion or an index, so count=2 alone gets the bare refusal. at needs exactly two
  // words, both numbers, and unlike tap does not skip others.
  const std::vector<Case> cases = {
      {{"find"}, "find"},
      {{"find", "label=Sign In", "role~button"}, "find label=Sign In role~button"},
      {{"find", "id=a", "index=2"}, "find identifier=a #2"},
      {{"find", "enabled=false"}, "find enabled=false"},
      {{"find", "10"}, "refused invalid-query 10"},
      {{"find", "count=2"}, "refused invalid-query count=2"},
      {{"find", "gone"}, "refused invalid-query gone"},
      {{"find", "timeout=1"}, "refused invalid-query timeout=1"},
      {{"find", "lable=x"}, "refused invalid-query lable=x"},
      {{"find", "label=a", "label=b"}, "refused invalid-query label=b"},
      {{"at", "10", "20.5"}, "at 10 20.5"},
      {{"at", "0x10", "-1e3"}, "at 16 -1000"},
      {{"at", "nan", "inf"}, "at nan inf"},
      {{"at", "10"}, "refused"},
      {{"at"}, "refused"},
      {{"at", "10", "20", "30"}, "refused"},
      {{"at", "10", "px"}, "refused"},
      {{"at", "10", " 20"}, "refused"},
      {{"tap-on", "id=signIn"}, "tap-on identifier=signIn x1"},
      {{"tap-on", "count=3", "id=signIn"}, "tap-on identifier=signIn x3"},
      {{"tap-on", "id=signIn", "count=2.9"}, "tap-on identifier=signIn x2"},
      {{"tap-on", "id=signIn", "count=-4"}, "tap-on identifier=signIn x1"},
      {{"tap-on", "id=signIn", "count=0x10"}, "tap-on identifier=signIn x16"},
      {{"tap-on", "index=0"}, "tap-on #0 x1"},
      {{"tap-on", "id=a", "count=nan"}, "refused invalid-query count=nan"},
      {{"tap-on", "id=a", "count=9.3e18"}, "refused invalid-query count=9.3e18"},
      {{"tap-on", "id=a", "count="}, "refused invalid-query count="},
      {{"tap-on", "id=a", "count=two"}, "refused invalid-query count=two"},
      {{"tap-on", "id=a", "count=1", "count=1"}, "refused invalid-query count=1"},
      {{"tap-on", "id=a", "count~2"}, "refused invalid-query count~2"},
      {{"tap-on", "id=a", "timeout=1"}, "refused invalid-query timeout=1"},
      {{"tap-on", "id=a", "gone"}, "refused invalid-query gone"},
      {{"tap-on"}, "refused"},
      {{"tap-on", "count=2"}, "refused"},
      {{"tap-on", "bogus"}, "refused invalid-query bogus"},
      {{"wait"}, "wait 10s"},
      {{"wait", "label=Welcome"}, "wait label=Welcome 10s"},
      {{"wait", "timeout=2.5", "label=Welcome", "gone"}, "wait label=Welcome 2.5s gone"},
      {{"wait", "gone", "timeout=0"}, "wait 0s gone"},
      {{"wait", "timeout=-0"}, "wait -0s"},
      {{"wait", "timeout=1e300"}, "wait 1e+300s"},
      {{"wait", "timeout=-1"}, "refused invalid-query timeout=-1"},
      {{"wait", "timeout=inf"}, "refused invalid-query timeout=inf"},
      {{"wait", "timeout=nan"}, "refused invalid-query timeout=nan"},
      {{"wait", "timeout=1s"}, "refused invalid-query timeout=1s"},
      {{"wait", "timeout= 1"}, "refused invalid-query timeout= 1"},
      {{"wait", "timeout=1", "timeout=2"}, "refused invalid-query timeout=2"},
      {{"wait", "gone", "gone"}, "refused invalid-query gone"},
      {{"wait", "Gone"}, "refused invalid-query Gone"},
      {{"wait", "count=1"}, "refused invalid-query count=1"},
      {{"Find"}, "refused"},
      {{"tap_on", "id=a"}, "refused"},
  };
  for (const auto& c : cases) {
    for (bool inBatch : {false, true}) {
      std::string words;
      for (const auto& w : c.words) words += "[" + w + "]";
      SCOPED_TRACE(words + (inBatch ? " in a batch" : ""));
      EXPECT_EQ(described(parseCommand(c.words, inBatch)), c.command);
    }
  }
}

// Sleep uses the first number among its words and ignores the rest: ms 0x10 5 sleeps 16. Zero and
// negative zero pass, but values below zero are refused, even -1e-300, and so is 1e999, which
// overflows to infinity.
TEST(Commands, SleepIsABatchCommandOnly) {
  struct Case {
    std::vector<std::string> words;
    // The result on a batch line only; on the command line the same words must give a bare
    // "refused", whatever the duration.
    std::string inBatch;
  };
  const std::vector<Case> cases = {
      {{"sleep", "250"}, "sleep 250"},
      {{"sleep", "ms", "0x10", "5"}, "sleep 16"},
      {{"sleep", "0"}, "sleep 0"},
      {{"sleep", "-0"}, "sleep -0"},
      {{"sleep", "1e-9"}, "sleep 1e-09"},
      {{"sleep", "1e300"}, "sleep 1e+300"},
      {{"sleep"}, "refused"},
      {{"sleep", "soon"}, "refused"},
      {{"sleep", "-1"}, "refused"},
      {{"sleep", "-1e-300"}, "refused"},
      {{"sleep", "inf"}, "refused"},
      {{"sleep", "1e999"}, "refused"},
      {{"sleep", "nan"}, "refused"},
      {{"sleep", "-nan"}, "refused"},
      {{"sleep", " 5"}, "refused"},
  };
  for (const auto& c : cases) {
    // The row with sleep alone has no second word, so the size is checked before indexing.
    SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : "no number");
    EXPECT_EQ(described(parseCommand(c.words, true)), c.inBatch);
    EXPECT_EQ(described(parseCommand(c.words, false)), "refused");
  }
}

}  // namespace
}  // namespace glimra::cli
