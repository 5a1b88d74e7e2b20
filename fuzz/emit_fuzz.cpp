// The axtree writer over trees made from the fuzzer's bytes, each document
// checked against its tree (document_check.h).

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "accessibility/tree.h"
#include "document_check.h"

namespace {

using glimra::accessibility::AXNode;
using glimra::accessibility::AXTree;

// Bounds that keep one input fast; deeper than any captured tree (41
// levels) so that the writer's own recursion is tried beyond it.
constexpr int MAX_DEPTH = 60;
constexpr int MAX_NODES = 400;

class TreeMaker {
 public:
  explicit TreeMaker(FuzzedDataProvider& in) : in_(in) {}

  AXTree tree() {
    AXTree t;
    t.screen = list(2);
    if (in_.ConsumeBool()) t.root = node(0);
    if (in_.ConsumeBool()) t.error = text();
    return t;
  }

  bool finite() const { return finite_; }

 private:
  AXNode node(int depth) {
    ++nodes_;
    AXNode n;
    n.role = text();
    n.label = text();
    n.value = text();
    n.identifier = text();
    n.frame = list(4);
    n.enabled = in_.ConsumeBool();
    for (int i = in_.ConsumeIntegralInRange(0, 3); i > 0; --i) n.actions.push_back(text());
    int children = in_.ConsumeIntegralInRange(0, 4);
    for (; children > 0 && depth < MAX_DEPTH && nodes_ < MAX_NODES && in_.remaining_bytes() > 0; --children)
      n.children.push_back(node(depth + 1));
    return n;
  }

  // Mostly the usual length, sometimes another: the writer takes any list.
  std::vector<double> list(size_t usual) {
    size_t count = in_.ConsumeBool() ? usual : in_.ConsumeIntegralInRange<size_t>(0, 6);
    std::vector<double> out;
    for (size_t i = 0; i < count; ++i) out.push_back(number());
    return out;
  }

  double number() {
    double v;
    switch (in_.ConsumeIntegralInRange(0, 5)) {
      case 0: v = std::bit_cast<double>(in_.ConsumeIntegral<std::uint64_t>()); break;
      case 1: v = static_cast<double>(in_.ConsumeIntegralInRange<std::int64_t>(-100000, 100000)); break;
      case 2: v = static_cast<double>(in_.ConsumeIntegral<std::int64_t>()) / 2; break;
      case 3: v = static_cast<double>(in_.ConsumeIntegralInRange<std::int32_t>(-1000000, 1000000)) /
                  in_.ConsumeIntegralInRange(1, 1000); break;
      case 4: v = std::ldexp(static_cast<double>(in_.ConsumeIntegral<std::uint32_t>()), in_.ConsumeIntegralInRange(-1100, 1100)); break;
      default: {
        constexpr double SPECIAL[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                      1e21, 1e-6, 999999999999999999999.0, 9007199254740993.0, 0x1p53, 1e-7};
        v = SPECIAL[in_.ConsumeIntegralInRange<size_t>(0, std::size(SPECIAL) - 1)];
        if (in_.ConsumeBool()) v = -v;
      }
    }
    if (!std::isfinite(v)) finite_ = false;
    return v;
  }

  // Raw bytes, valid UTF-8 or not; at most once per tree a piece repeated
  // into a long text, so that the buffer has to grow in the middle of a
  // string (long documents are slow to check: rarely).
  std::string text() {
    std::string s = in_.ConsumeRandomLengthString(24);
    if (!s.empty() && !longText_ && in_.ConsumeIntegralInRange(0, 1023) == 0) {
      longText_ = true;
      size_t times = in_.ConsumeIntegralInRange<size_t>(2, 150000 / s.size() + 2);
      std::string piece = s;
      s.clear();
      for (size_t i = 0; i < times; ++i) s += piece;
    }
    return s;
  }

  FuzzedDataProvider& in_;
  int nodes_ = 0;
  bool finite_ = true;
  bool longText_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  FuzzedDataProvider in(data, size);
  TreeMaker maker(in);
  AXTree tree = maker.tree();
  std::string doc = glimra::accessibility::emit(tree);

  glimra::fuzz::checkDocument(tree, maker.finite(), doc);
  return 0;
}
