// Builds a target database and a source file from pieces, for the model check and the fuzzer:
// every kind of node among a root's children next to each other, entities declared on one side,
// on both or differently (with markup, nested, or behind an external DTD), parameter entities read
// and not read, standalone or not, namespaces declared, defaulted and undeclared, two prefixes of
// one namespace and unbound prefixes, attribute defaults and tokenized types with references, IDs,
// xml:space, names with quotes, ampersands, white space from character references and letters
// beyond ASCII, text among the root's children, each file written in one of the encodings the tool
// reads.
#ifndef TAVO_TESTS_MODEL_PAIR_BUILDER_H_
#define TAVO_TESTS_MODEL_PAIR_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "tests/model/reference_model.h"

namespace tavo::model {

// Where the builder's choices come from: a random source for the model check, the fuzzer's
// input for the fuzzer.
class Chooser {
 public:
  virtual ~Chooser() = default;
  // A number from 0 to `n` - 1; `n` is at least 1.
  virtual int Pick(int n) = 0;
  bool OneIn(int n) { return Pick(n) == 0; }
};

class RandomChooser final : public Chooser {
 public:
  explicit RandomChooser(unsigned seed) : random_(seed) {}
  int Pick(int n) override { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

 private:
  std::mt19937 random_;
};

struct Pair {
  std::string target;
  std::string source;
  Mode mode = Mode::kAdd;
};

Pair BuildPair(Chooser& choose);

// The pair a fuzzer's input stands for (`size` at least 1): an even first byte builds it from the
// rest as choices; an odd one holds the mode (bit 1), the target's length (two bytes, little
// endian), the target and the source as bytes.
Pair PairFromInput(const std::uint8_t* data, std::size_t size);

}  // namespace tavo::model

#endif  // TAVO_TESTS_MODEL_PAIR_BUILDER_H_
