#include "xml/internal/child_index.h"

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/process.h"
#include "tests/test_runtime.h"
#include "xml/internal/document.h"

namespace tavo::xml {
namespace {

TEST(ChildIndexTest, AgreesWithAListPerKeyThroughAddsAndRemovals) {
  // Children of three loaded documents, four for each key in each, so that keys are shared within
  // a document and across them: a root's index holds children that others read.
  std::vector<std::string> keys = {""};
  for (int i = 0; i < 40; ++i) keys.push_back("key " + std::to_string(i * 7919));
  testing::TempDir dir;
  std::vector<Document*> documents;
  std::vector<RootChild*> children;
  for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
    // Documents of other sizes, so that none's numbers begin where another's would, each
    // beginning with an element and the last two ending with text.
    std::string content = "<r>";
    for (int copy = 0; copy < 4; ++copy) {
      for (std::size_t i = documents.size(); i < keys.size(); ++i) {
        content += "<P name='" + keys[i] + "'/>";
      }
    }
    content += std::string(documents.size(), ' ') + "</r>";
    Status status;
    Document* document =
        LoadDocument(testing::TestRuntime().engine(), dir.Write(name, content).c_str(), status);
    ASSERT_NE(document, nullptr) << status.cause();
    documents.push_back(document);
    for (RootChild* child = document->first(); child != nullptr; child = child->next) {
      if (child->kind == MarkupKind::kElement) children.push_back(child);
    }
  }
  Children numbers(documents.front()->loaded());
  ChildIndex index(numbers);
  std::map<std::string, std::deque<RootChild*>> expected;  // in the order added
  std::map<RootChild*, bool> in;
  std::mt19937 random(11);
  for (int step = 0; step < 20000; ++step) {
    RootChild* child = children[random() % children.size()];
    const std::string key(IndexedKey(child));
    std::deque<RootChild*>& list = expected[key];
    if (in[child]) {
      index.Remove(key, child);
      std::erase(list, child);
      in[child] = false;
    } else {
      index.Add(key, child);
      list.push_back(child);
      in[child] = true;
    }
    for (const std::string& probe : keys) {
      const std::deque<RootChild*>& want = expected[probe];
      ASSERT_EQ(index.First(probe), want.empty() ? nullptr : want.front()) << "step " << step;
    }
  }
  for (Document* document : documents) delete document->set();
}

}  // namespace
}  // namespace tavo::xml
