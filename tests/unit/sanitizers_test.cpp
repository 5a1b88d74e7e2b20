// Clearing the dead frames below the caller lets the leak checker see a
// block that only a finished call's frame still points to. Leak-checking
// builds only.
#include <gtest/gtest.h>

#include <glimra/sanitizers.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The block's address, kept in a form the checker does not read as a
// pointer, so that the test can free it afterwards.
constexpr std::uintptr_t MASK = 0x5A5A5A5A5A5A5A5Au;
std::uintptr_t hidden = 0;

// Leaves many copies of the block's only pointer in its own frame, where
// the frames of a leak check that follows leave some slots unwritten.
[[gnu::noinline, maybe_unused]] void leaveInDeadFrame() {
  void* block = std::malloc(64);
  volatile std::uintptr_t held[2048];
  for (auto& h : held) h = reinterpret_cast<std::uintptr_t>(block);
  hidden = reinterpret_cast<std::uintptr_t>(block) ^ MASK;
}

[[maybe_unused]] void freeHidden() {
  std::free(reinterpret_cast<void*>(hidden ^ MASK));
  hidden = 0;
}

TEST(DeadFrames, ClearingThemShowsWhatOnlyTheyHeld) {
  if constexpr (!glimra::sanitizers::leaks) {
    GTEST_SKIP() << "no leak checker in this build";
  } else {
    // The dead frame holds the block. (A check's own frames overwrite part
    // of what lies below the caller: each check gets a fresh block.)
    leaveInDeadFrame();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    freeHidden();

    leaveInDeadFrame();
    glimra::sanitizers::clearDeadFrames();
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
    freeHidden();
  }
}

}  // namespace
