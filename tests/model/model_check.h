// Runs the tool's own load, walk and save on two documents and holds the result against the
// reference model.
#ifndef TAVO_TESTS_MODEL_MODEL_CHECK_H_
#define TAVO_TESTS_MODEL_MODEL_CHECK_H_

#include <string>
#include <string_view>

#include "tests/model/reference_model.h"

namespace tavo::model {

struct Checked {
  bool saved = false;
  std::string bytes;  // the target file afterwards
  // Whether the model could tell what the run must give, and if not, why not.
  bool predicted = false;
  std::string reason;
  // What went against the model or against what every run must hold: a save refused that must
  // succeed, a refused save that changed the target, a saved target that expat or the tool does
  // not load, that means something else, or that changed where nothing was to change. Its first
  // line names the kind of fault. Empty if nothing did.
  std::string fault;
};

// Writes the two documents into `dir`, runs the walk of `mode`, saves the target and holds the
// result against the model.
Checked CompareWithModel(std::string_view target, std::string_view source, Mode mode,
                         const std::string& dir);

}  // namespace tavo::model

#endif  // TAVO_TESTS_MODEL_MODEL_CHECK_H_
