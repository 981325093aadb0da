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
  // Children of a loaded document, four for each key, so that keys are shared.
  std::vector<std::string> keys = {""};
  for (int i = 0; i < 40; ++i) keys.push_back("key " + std::to_string(i * 7919));
  std::string content = "<r>";
  for (int copy = 0; copy < 4; ++copy) {
    for (std::size_t i = 0; i < keys.size(); ++i) content += "<P name='" + keys[i] + "'/>";
  }
  content += "</r>";
  testing::TempDir dir;
  Status status;
  Document* document =
      LoadDocument(testing::TestRuntime().engine(), dir.Write("doc.xml", content).c_str(), status);
  ASSERT_NE(document, nullptr) << status.cause();
  std::vector<RootChild*> children;
  for (RootChild* child = document->first(); child != nullptr; child = child->next) {
    children.push_back(child);
  }
  Children numbers(document->loaded());
  ChildIndex index(numbers);
  std::map<std::string, std::deque<RootChild*>> expected;  // in the order added
  std::map<RootChild*, bool> in;
  std::mt19937 random(11);
  for (int step = 0; step < 20000; ++step) {
    RootChild* child = children[random() % children.size()];
    const std::string key(document->Key(*child));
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
  delete document->set();
}

}  // namespace
}  // namespace tavo::xml
