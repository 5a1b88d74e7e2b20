#pragma once
// A batch's answers on standard output, written together with the stop
// signals of an open stop window (interrupt.h), so that a reader that stops
// reading can't hold a stop back.

#include <string_view>

namespace glimra::platform::output {

enum class Written {
  whole,    // every byte was written
  stopped,  // a stop signal was recorded before the last byte went
  failed    // the descriptor took no more (the reader went away, a full disk)
};

// Writes all of the bytes to the descriptor (standard output, 1, unless a
// test gives another), waiting until it takes more or a stop is recorded.
// The descriptor's flags are never changed: whoever gave it shares them.
Written writeAll(std::string_view bytes, int descriptor = 1);

}  // namespace glimra::platform::output
