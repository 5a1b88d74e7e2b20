#pragma once
// Heap blocks for the logic, which writes blocks with ^ but does not see the
// blocks runtime's header. Block_copy copy-constructs the C++ objects a block
// captures and Block_release destroys them.

#include "platform/objc.h"

namespace glimra::platform::blocks {

const void* copyRaw(const void* block);  // Block_copy
void releaseRaw(const void* block);      // Block_release

// Block pointers convert to and from void pointers only by a C-style cast.
template <class Block>
Block copy(Block block) {
  return (Block)copyRaw((const void*)block);
}

template <class Block>
void release(Block block) {
  releaseRaw((const void*)block);
}

// Hands one reference of a heap block to the current autorelease pool and
// gives the block as an object, the way a method returns a block it does not
// keep. Blocks are objects on Apple's runtime; on GCC's they are not, and a
// small holder object in the pool releases the block instead.
objc::Id autoreleaseRaw(const void* heapBlock);

template <class Block>
objc::Id autorelease(Block heapBlock) {
  return autoreleaseRaw((const void*)heapBlock);
}

}  // namespace glimra::platform::blocks
