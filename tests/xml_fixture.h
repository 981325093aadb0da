// Loading small inline documents for unit tests.
#ifndef TAVO_TESTS_XML_FIXTURE_H_
#define TAVO_TESTS_XML_FIXTURE_H_

#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/process.h"
#include "tests/test_runtime.h"
#include "xml/xml_element.h"

namespace tavo::testing {

class XmlTest : public ::testing::Test {
 protected:
  // Writes `content` to a file named `name` and loads its root.
  CXmlElement Load(const std::string& content, const std::string& name = "doc.xml") {
    CXmlElement root;
    EXPECT_TRUE(root.LoadRoot(TestRuntime(), dir_.Write(name, content).c_str()).ok()) << content;
    return root;
  }
  // The bytes that saving the document of `element` writes.
  std::string Saved(const CXmlElement& element, const std::string& name = "saved.xml") {
    const std::string path = dir_.Write(name, "");
    EXPECT_TRUE(element.Save(path.c_str()).ok());
    return dir_.Read(name);
  }
  TempDir dir_;
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_XML_FIXTURE_H_
