/*
 * Takes the model's prediction first, then lets the tool work on real files in the caller's
 * directory and judges the run by the bytes left in the target. A failed load, a stopped walk or a
 * refused save ends the comparison early, so the later checks can rely on a saved file. Some
 * checks hold for a run without a prediction too; those of the outcome and the meaning need one.
 * The two file names are fixed, so comparisons running at the same time need different
 * directories.
 */
#include "tests/model/model_check.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "projects/project_edit.h"
#include "tests/test_runtime.h"
#include "xml/xml_element.h"

namespace tavo::model {
namespace {

// The stream is a temporary that closes at the end of its statement, so the content is flushed
// before the path is returned. Binary mode keeps line ends and UTF-16 bytes as given.
std::string WriteFile(const std::string& dir, const std::string& name, std::string_view content) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Judges the walk alone: kSaved here means that no name check failed, and the save may still
// refuse.
Prediction::Result ResultOf(const EditResult& result) {
  switch (result.fault()) {
    case NameFault::kNone:
      return Prediction::Result::kSaved;
    case NameFault::kTooLong:
      return Prediction::Result::kNameTooLong;
    case NameFault::kEmpty:
      return Prediction::Result::kNameEmpty;
  }
  return Prediction::Result::kRefused;
}

const char* NameOf(Prediction::Result result) {
  switch (result) {
    case Prediction::Result::kSaved:
      return "saved";
    case Prediction::Result::kNameEmpty:
      return "'name' is empty";
    case Prediction::Result::kNameTooLong:
      return "'name' is too long";
    case Prediction::Result::kRefused:
      return "refused";
  }
  return "";
}

}  // namespace

Checked CompareWithModel(std::string_view target, std::string_view source, Mode mode,
                         const std::string& dir) {
  Checked checked;
  const Outlook outlook = Predict(target, source, mode);
  const std::optional<Prediction>& prediction = outlook.prediction;
  checked.predicted = prediction.has_value();
  checked.reason = outlook.reason;
  const std::string target_path = WriteFile(dir, "t.xml", target);
  const std::string source_path = WriteFile(dir, "s.xml", source);
  // Declared outside the block because the save's status ends with it, while the cause is needed
  // once both trees are gone.
  std::string refusal;
  {
    CXmlElement target_root;
    CXmlElement source_root;
    Status loaded = target_root.LoadRoot(tavo::testing::TestRuntime(), target_path.c_str());
    // As a run loads them: an add's source is read for what its projects mean in the target.
    if (loaded.ok()) {
      loaded = source_root.LoadRoot(tavo::testing::TestRuntime(), source_path.c_str(),
                                    mode == Mode::kAdd ? target_root : CXmlElement());
    }
    // Without a prediction a failed load is no fault. Either way `bytes` stays empty, as the
    // target is not read back.
    if (!loaded.ok()) {
      if (prediction)
        checked.fault = "the model reads both files, the tool does not\n" + loaded.cause();
      return checked;
    }
    const EditResult edit = mode == Mode::kAdd ? AddProjects(target_root, source_root)
                                               : RemoveProjects(target_root, source_root);
    // A run to be refused may be refused by the walk or by the save.
    if (prediction && ResultOf(edit) != prediction->result &&
        !(edit.ok() && prediction->result == Prediction::Result::kRefused)) {
      checked.fault = std::string("the tool and the model disagree on the outcome\ntool: ") +
                      NameOf(ResultOf(edit)) + ", model: " + NameOf(prediction->result);
      return checked;
    }
    // A walk stops only at a name check, whose outcome the comparison above has judged.
    if (!edit.ok()) return checked;
    const Status saved = target_root.Save(target_path.c_str());
    checked.saved = saved.ok();
    refusal = saved.cause();
  }
  // False also when there is no prediction, so the branches below must test `prediction`
  // separately.
  const bool to_refuse = prediction && prediction->result == Prediction::Result::kRefused;
  checked.bytes = ReadFile(target_path);
  if (!checked.saved) {
    // Compared byte for byte and before the prediction is consulted, so it holds for pairs the
    // model cannot judge.
    if (checked.bytes != target) {
      checked.fault = "a refused save changed the target";
    } else if (to_refuse && refusal.empty()) {
      checked.fault = "a refused run does not say why";
    } else if (prediction && !to_refuse && !prediction->may_refuse) {
      checked.fault = "the save was refused\n" + refusal;
    }
    return checked;
  }
  if (to_refuse) {
    checked.fault = "a run to be refused saved the target\nbytes:    " + checked.bytes;
    return checked;
  }
  if (const Status reloaded =
          CXmlElement().LoadRoot(tavo::testing::TestRuntime(), target_path.c_str());
      !reloaded.ok()) {
    checked.fault = "the saved target does not load in the tool\n" + reloaded.cause() +
                    "\nbytes:    " + checked.bytes;
    return checked;
  }
  const SavedReading saved = CanonicalOfSaved(checked.bytes);
  // Expat's failure counts only if `both_read` is set; otherwise the comparison ends without a
  // fault.
  if (!saved.canonical) {
    if (outlook.both_read) {
      checked.fault = "the saved target does not load in expat\n" + saved.error +
                      "\nbytes:    " + checked.bytes;
    }
    return checked;
  }
  if (!prediction) return checked;
  // Stricter than comparing canonical forms: `<c/>` rewritten as `<c></c>` means the same but
  // fails here. A target with unchanged bytes still goes on to the checks below.
  if (prediction->no_change && checked.bytes != target) {
    checked.fault = "a run that changes nothing changed bytes\nbytes:    " + checked.bytes;
  } else if (*saved.canonical != prediction->canonical) {
    checked.fault = "the saved target means something else\nexpected: " + prediction->canonical +
                    "\nsaved:    " + *saved.canonical + "\nbytes:    " + checked.bytes;
  } else if (const std::string text = RootTextFault(*prediction, saved); !text.empty()) {
    checked.fault =
        "the saved target changes root-level text\n" + text + "\nbytes:    " + checked.bytes;
  }
  return checked;
}

}  // namespace tavo::model
