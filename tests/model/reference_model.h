// A reference model of the two walks, written apart from the tool: it reads both files with
// entities replaced, does the walks on plain trees, and says what the saved target must mean.
// Tests and the fuzzer compare the tool's output with it.
#ifndef TAVO_TESTS_MODEL_REFERENCE_MODEL_H_
#define TAVO_TESTS_MODEL_REFERENCE_MODEL_H_

#include <optional>
#include <string>
#include <string_view>

namespace tavo::model {

enum class Mode { kAdd, kRemove };

struct Prediction {
  enum class Result { kSaved, kNameEmpty, kNameTooLong };
  Result result = Result::kSaved;
  // The canonical form the saved target must have (when kSaved).
  std::string canonical;
  // The run changes nothing: the target must be written back byte for byte.
  bool no_change = false;
  // Nothing in the target's encoding may be able to say a moved project (an encoding that is not
  // Unicode or is stateful, a reference whose content is never read, a prefix without a
  // binding), so a refused save is no fault.
  bool may_refuse = false;
};

// What a run on these two files must give; nothing where the model cannot tell (a file that does
// not load, either way of reading it, or a source whose root holds entity references).
std::optional<Prediction> Predict(std::string_view target, std::string_view source, Mode mode);

// The canonical form of a saved target, read as the model reads its inputs; nothing if it does
// not load.
std::optional<std::string> CanonicalOfSaved(std::string_view saved);

}  // namespace tavo::model

#endif  // TAVO_TESTS_MODEL_REFERENCE_MODEL_H_
