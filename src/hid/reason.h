#pragma once
// Why a step of the input channel could not be done. The layers below cli
// hand a reason back to their caller instead of ending the process; only
// cli turns one into a diagnostic line and an exit status.

#include <memory>
#include <string>
#include <utility>

namespace glimra::hid {

// The reason worded as its diagnostic ("hid-send-timeout", "hid-send-error:
// link lost"), or none when the step was done. A reason is never empty, so
// an empty text is none. Reads as true when there is one:
//   if (Reason failed = step()) return failed;
class [[nodiscard]] Reason {
 public:
  Reason() = default;
  explicit Reason(std::string text) : text_(std::move(text)) {}
  explicit operator bool() const { return !text_.empty(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// An opened channel (or one of its parts), or the reason it could not be
// opened.
template <class T>
struct Opened {
  std::unique_ptr<T> value;
  Reason reason;
};

}  // namespace glimra::hid
