/*
 * Removes one recorded press per release and ignores a release that has none.
 */
#include "input/held.h"

#include <algorithm>

namespace glimra::input {

void HeldInput::keyUp(std::int32_t usage) {
  auto latest = std::find(keys_.rbegin(), keys_.rend(), usage);
  // base() lies one past the reverse iterator's element, so next() is needed to erase that
  // element.
  if (latest != keys_.rend()) keys_.erase(std::next(latest).base());
}

}  // namespace glimra::input
