// The test programs' entry: GoogleTest, then the leak check of a normal end.
#include <gtest/gtest.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  // Death tests start a fresh process instead of forking this one: forking
  // after threads exist is unsafe with Apple's Objective-C runtime, and the
  // tests have queue threads. (The command line may still say otherwise.)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  glimra::platform::process::checkLeaks();
  return status;
}
