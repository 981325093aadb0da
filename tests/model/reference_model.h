// A reference model of the two walks, written apart from the tool: it reads both files with expat
// (entities replaced, attribute defaults applied, namespaces resolved, as the XML and Namespaces
// recommendations have every reader do), does the walks on that reading, and says what the saved
// target must mean. Tests and the fuzzer compare the tool's output with it.
#ifndef TAVO_TESTS_MODEL_REFERENCE_MODEL_H_
#define TAVO_TESTS_MODEL_REFERENCE_MODEL_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::model {

enum class Mode { kAdd, kRemove };

struct Prediction {
  // kRefused: the run must leave the target as it was and say why: the target after the walk
  // holds a moved project that no bytes of it can say (a reference to an entity whose text is not
  // known, an element that is not namespace-well-formed), or an ID value twice that a moved
  // project brings.
  enum class Result { kSaved, kNameEmpty, kNameTooLong, kRefused };
  Result result = Result::kSaved;
  // The canonical form the saved target must have (when kSaved).
  std::string canonical;
  // Each run of text among the root's children that is not whitespace only, whole: the canonical
  // form leaves out the whitespace around it, which the saved target must keep, and may only
  // add to at either end as the layout of a moved project.
  std::vector<std::string> root_text;
  // The run changes nothing: the target must be written back byte for byte.
  bool no_change = false;
  // Nothing in the target's encoding may be able to say a moved project (a name, comment or
  // processing instruction with a character the encoding cannot hold, or a stateful encoding),
  // so a refused save is no fault.
  bool may_refuse = false;
};

struct Outlook {
  // What a run on the two files must give; nothing where the model cannot tell.
  std::optional<Prediction> prediction;
  // Why there is no prediction, in words that name the case and not the input, so that they can
  // be counted.
  std::string reason;
  // Expat read both files: then a saved target must load in expat too.
  bool both_read = false;
};

Outlook Predict(std::string_view target, std::string_view source, Mode mode);

// A saved target as the model reads its inputs.
struct SavedReading {
  std::optional<std::string> canonical;  // nothing if expat does not read it
  std::vector<std::string> root_text;    // as in Prediction
  std::string error;                     // why not
};

SavedReading CanonicalOfSaved(std::string_view saved);

// Empty if the saved target keeps each run of root-level text that the prediction holds, with at
// most whitespace added at its ends; else which run it does not keep.
std::string RootTextFault(const Prediction& prediction, const SavedReading& saved);

}  // namespace tavo::model

#endif  // TAVO_TESTS_MODEL_REFERENCE_MODEL_H_
