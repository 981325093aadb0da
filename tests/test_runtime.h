// The XML runtime that unit tests load their documents through: the real system's.
#ifndef TAVO_TESTS_TEST_RUNTIME_H_
#define TAVO_TESTS_TEST_RUNTIME_H_

#include "platform/system.h"
#include "xml/xml_runtime.h"

namespace tavo::testing {

inline const XmlRuntime& TestRuntime() {
  static const XmlRuntime runtime(platform::RealSystem());
  return runtime;
}

}  // namespace tavo::testing

#endif  // TAVO_TESTS_TEST_RUNTIME_H_
