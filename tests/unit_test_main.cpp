/*
 * Runs the unit tests between the start and stop of the XML runtime.
 */
#include "gtest/gtest.h"
#include "xml/xml_runtime.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tavo::StartXmlRuntime();
  const int result = RUN_ALL_TESTS();
  tavo::StopXmlRuntime();
  return result;
}
