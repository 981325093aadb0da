// Loading small inline documents for unit tests, in memory: the files are those of an in-memory
// system, which the documents are read from and saved to.
#ifndef TAVO_TESTS_XML_FIXTURE_H_
#define TAVO_TESTS_XML_FIXTURE_H_

#include <string>

#include "gtest/gtest.h"
#include "platform/testing/fake_system.h"
#include "tests/process.h"
#include "tests/test_runtime.h"
#include "xml/xml_element.h"
#include "xml/xml_runtime.h"

namespace tavo::testing {

class XmlTest : public ::testing::Test {
 protected:
  XmlTest() { files_.MakeDirectory(kFolder); }

  // Makes `content` the file `name` and loads its root, as one whose children are to move into
  // the document of `destination` where that is a root.
  CXmlElement Load(const std::string& content, const std::string& name = "doc.xml",
                   const CXmlElement& destination = CXmlElement()) {
    const std::string path = kFolder + ("/" + name);
    files_.PutFile(path, content);
    CXmlElement root;
    const Status loaded = root.LoadRoot(runtime_, path.c_str(), destination);
    EXPECT_TRUE(loaded.ok()) << content << "\n" << loaded.cause();
    return root;
  }
  // The bytes that saving the document of `element` writes.
  std::string Saved(const CXmlElement& element, const std::string& name = "saved.xml") {
    const std::string path = kFolder + ("/" + name);
    files_.PutFile(path, "");
    const Status saved = element.Save(path.c_str());
    EXPECT_TRUE(saved.ok()) << saved.cause();
    return files_.Content(path).value_or("");
  }

  static constexpr char kFolder[] = "/documents";
  platform::FakeSystem files_;
  XmlRuntime runtime_{files_};
  // For what only a real file system shows.
  TempDir dir_;
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_XML_FIXTURE_H_
