#include "projects/project_edit.h"

#include <optional>
#include <string>

namespace tavo {

EditResult RemoveMatchingProject(CXmlElement target_root, CXmlElement source_project) {
  const std::optional<std::string> name = source_project.GetAttributeText("name");
  if (!name || name->empty()) return EditResult::kNameEmpty;
  if (Utf16Length(*name) > kMaxProjectNameLength) return EditResult::kNameTooLong;
  const CXmlElement match = target_root.FindChildProject(*name);
  if (match) match.DetachFromParent();
  return EditResult::kDone;
}

EditResult RemoveProjects(CXmlElement target_root, CXmlElement source_root) {
  for (CXmlElement current = source_root.FirstChildElement(); current;
       current = current.NextSiblingElement()) {
    if (const EditResult result = RemoveMatchingProject(target_root, current);
        result != EditResult::kDone) {
      return result;
    }
  }
  return EditResult::kDone;
}

EditResult AddProjects(CXmlElement target_root, CXmlElement source_root) {
  CXmlElement current = source_root.FirstChildElement();
  while (current) {
    if (const EditResult result = RemoveMatchingProject(target_root, current);
        result != EditResult::kDone) {
      return result;
    }
    // Taken before the move: once moved, the project's siblings are those of the target.
    CXmlElement next = current.NextSiblingElement();
    target_root.AppendChild(current);
    current = std::move(next);
  }
  return EditResult::kDone;
}

}  // namespace tavo
