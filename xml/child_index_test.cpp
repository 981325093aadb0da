#include "xml/child_index.h"

#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tavo::xml {
namespace {

TEST(ChildIndexTest, AgreesWithAMapThroughAddsAndErasures) {
  // Records stand in as distinct addresses; the index never looks at them.
  std::vector<std::string> keys = {""};
  for (int i = 0; i < 40; ++i) keys.push_back("key " + std::to_string(i * 7919));
  std::vector<char> records(64);
  auto record_of = [&records](std::size_t i) { return reinterpret_cast<NodeRecord*>(&records[i]); };
  ChildIndex index;
  std::map<std::string, NodeRecord*> expected;
  std::mt19937 random(11);
  for (int step = 0; step < 20000; ++step) {
    const std::size_t which = random() % keys.size();
    const std::string& key = keys[which];
    if (random() % 3 == 0) {
      index.Erase(key);
      expected.erase(key);
    } else {
      NodeRecord* record = record_of(random() % records.size());
      index.FindOrAdd(key).first = record;
      expected[key] = record;
    }
    for (const std::string& probe : keys) {
      const ChildIndex::Ends* ends = index.Find(probe);
      const auto found = expected.find(probe);
      ASSERT_EQ(ends != nullptr, found != expected.end()) << "step " << step;
      if (ends != nullptr) {
        ASSERT_EQ(ends->first, found->second);
      }
    }
    ASSERT_EQ(index.size(), expected.size());
  }
}

}  // namespace
}  // namespace tavo::xml
