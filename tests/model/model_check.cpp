#include "tests/model/model_check.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "projects/project_edit.h"
#include "xml/xml_element.h"

namespace tavo::model {
namespace {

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

// The walks end the process on a source project without a usable name; a check must not.
bool NamesAreUsable(const CXmlElement& source) {
  for (CXmlElement p = source.FirstChildElement(); p; p = p.NextSiblingElement()) {
    const auto name = p.GetAttributeText("name");
    if (!name || name->empty() || Utf16Length(*name) > kMaxProjectNameLength) return false;
  }
  return true;
}

}  // namespace

Checked CompareWithModel(std::string_view target, std::string_view source, Mode mode,
                         const std::string& dir) {
  Checked checked;
  const std::optional<Prediction> prediction = Predict(target, source, mode);
  if (prediction && prediction->result != Prediction::Result::kSaved) return checked;
  const std::string target_path = WriteFile(dir, "t.xml", target);
  const std::string source_path = WriteFile(dir, "s.xml", source);
  {
    CXmlElement target_root;
    CXmlElement source_root;
    const bool loaded =
        target_root.LoadRoot(target_path.c_str()) && source_root.LoadRoot(source_path.c_str());
    if (!loaded) {
      if (prediction) checked.fault = "the model reads both files, the tool does not";
      return checked;
    }
    if (!NamesAreUsable(source_root)) {
      if (prediction) checked.fault = "the model finds every name usable, the tool does not";
      return checked;
    }
    if (mode == Mode::kAdd) {
      AddProjects(target_root, source_root);
    } else {
      RemoveProjects(target_root, source_root);
    }
    checked.saved = target_root.Save(target_path.c_str());
  }
  checked.bytes = ReadFile(target_path);
  if (!checked.saved) {
    if (checked.bytes != target) {
      checked.fault = "a refused save changed the target";
    } else if (prediction && !prediction->may_refuse) {
      checked.fault = "the save was refused";
    }
    return checked;
  }
  CXmlElement reloaded;
  if (!reloaded.LoadRoot(target_path.c_str())) {
    checked.fault = "the saved target does not load";
    return checked;
  }
  if (!prediction) return checked;
  if (prediction->no_change && checked.bytes != target) {
    checked.fault = "a run that changes nothing changed bytes";
    return checked;
  }
  const std::optional<std::string> canonical = CanonicalOfSaved(checked.bytes);
  if (!canonical) {
    checked.fault = "the saved target does not load with entities replaced";
  } else if (*canonical != prediction->canonical) {
    checked.fault = "the saved target means something else\nexpected: " + prediction->canonical +
                    "\nsaved:    " + *canonical + "\nbytes:    " + checked.bytes;
  }
  return checked;
}

}  // namespace tavo::model
