/*
 * Runs a long random mix of additions and erasures against the index and a std::map side by side,
 * and compares the two after each step. Records come from NewRecord, which gives each its own
 * document, because the index reads keys back through a record's origin.
 */
#include "xml/child_index.h"

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "xml/records.h"

namespace tavo::xml {
namespace {

// A record indexed under `key`, owned by a document that lives as long as the test.
NodeRecord* NewRecord(const std::string& key) {
  // A deque, since adding at its end leaves earlier documents where they are and records point to
  // them.
  static std::deque<Document> documents;
  Document& document = documents.emplace_back();
  document.loaded.emplace_back();
  NodeRecord* record = &document.loaded.back();
  record->origin = &document;
  // The document holds this one key, so the record's key is the whole of `keys`.
  document.keys = key;
  record->has_key = true;
  record->text_length = static_cast<std::uint32_t>(key.size());
  return record;
}

TEST(ChildIndexTest, AgreesWithAMapThroughAddsAndErasures) {
  // The empty string is tried as a key like the others.
  std::vector<std::string> keys = {""};
  for (int i = 0; i < 40; ++i) keys.push_back("key " + std::to_string(i * 7919));
  // Each key has records of its own, some of which are indexed under it.
  std::vector<NodeRecord*> records;
  for (std::size_t i = 0; i < 4 * keys.size(); ++i)
    records.push_back(NewRecord(keys[i % keys.size()]));
  ChildIndex index;
  std::map<std::string, NodeRecord*> expected;
  // The fixed seed makes a failing step repeatable.
  std::mt19937 random(11);
  for (int step = 0; step < 20000; ++step) {
    const std::size_t which = random() % keys.size();
    const std::string& key = keys[which];
    if (random() % 3 == 0) {
      index.Erase(key);
      expected.erase(key);
    } else {
      // Picks one of the key's four records: with 41 keys, which = 5 and a draw of 2 give record
      // 87, and 87 % 41 is 5 again.
      NodeRecord* record = records[which + keys.size() * (random() % 4)];
      if (expected.count(key) == 0) {
        ASSERT_EQ(index.FindOrAdd(key, record).first, record);
        expected[key] = record;
      } else {
        ASSERT_EQ(index.FindOrAdd(key, record).first, expected[key]);
      }
    }
    // Probes absent keys as well as present ones.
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
