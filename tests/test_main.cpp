// The test programs' entry: GoogleTest, then the leak check of a normal end.
#include <gtest/gtest.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  glimra::platform::process::checkLeaks();
  return status;
}
