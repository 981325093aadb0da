/*
 * Runs the linked tests once gtest's flags are parsed; exits nonzero on failure.
 */
#include "gtest/gtest.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  return result;
}
