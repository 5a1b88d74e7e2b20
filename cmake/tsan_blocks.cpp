// ThreadSanitizer builds on Linux only. The blocks runtime is not
// instrumented, so ThreadSanitizer can't see that its reference count
// orders each holder's use of a heap block before the release that frees
// it: a completion that runs on a queue thread and drops its reference
// there, followed by the sender dropping the last one, reads as the free
// racing with the call. Every release from the programs, the stand-in
// frameworks and compat comes here first (the programs export this
// symbol), and tells ThreadSanitizer what the count already guarantees.
//
// The count is the runtime's own (Block_private.h): releases that leave
// holders are made here with the same compare-and-swap the runtime uses,
// after a release mark; the last one acquires every mark and then lets the
// runtime drop it and free the block.

#include <Block_private.h>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>

extern "C" void _Block_release(const void* arg) {
  using Release = void (*)(const void*);
  static Release runtimeRelease = reinterpret_cast<Release>(dlsym(RTLD_NEXT, "_Block_release"));
  auto* block = static_cast<Block_layout*>(const_cast<void*>(arg));
  if (!block || !(block->flags & BLOCK_NEEDS_FREE)) return runtimeRelease(arg);

  std::atomic_ref<int> flags(block->flags);
  __tsan_release(block);
  for (int old = flags.load();;) {
    int count = old & BLOCK_REFCOUNT_MASK;
    // A latched or spent count is the runtime's business; the last holder
    // frees, after everything the others did with the block.
    if (count == BLOCK_REFCOUNT_MASK || count == 0) return runtimeRelease(arg);
    if (count == 1) {
      __tsan_acquire(block);
      return runtimeRelease(arg);
    }
    if (flags.compare_exchange_weak(old, old - 1)) return;
  }
}
