/*
 * Forwards to the blocks runtime; null gives null or no call.
 */
#include "platform/blocks.h"

#include <Block.h>

namespace glimra::platform::blocks {

const void* copyRaw(const void* block) { return block ? _Block_copy(block) : nullptr; }

void releaseRaw(const void* block) {
  if (block) _Block_release(block);
}

}  // namespace glimra::platform::blocks
