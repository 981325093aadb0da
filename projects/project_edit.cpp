#include "projects/project_edit.h"

#include <optional>
#include <string>

#include "base/utf8.h"

namespace tavo {

Status RemoveMatchingProject(CXmlElement target_root, CXmlElement source_project) {
  const std::optional<std::string> name = source_project.GetAttributeText("name");
  if (!name || name->empty()) return Status::Error(Status::Code::kNameEmpty);
  if (utf8::Utf16Length(*name) > kMaxProjectNameLength) {
    return Status::Error(Status::Code::kNameTooLong);
  }
  const CXmlElement match = target_root.FindChildProject(*name);
  if (match) match.DetachFromParent();
  return Status::Ok();
}

Status RemoveProjects(CXmlElement target_root, CXmlElement source_root) {
  for (CXmlElement current = source_root.FirstChildElement(); current;
       current = current.NextSiblingElement()) {
    if (Status status = RemoveMatchingProject(target_root, current); !status.ok()) return status;
  }
  return Status::Ok();
}

Status AddProjects(CXmlElement target_root, CXmlElement source_root) {
  CXmlElement current = source_root.FirstChildElement();
  while (current) {
    if (Status status = RemoveMatchingProject(target_root, current); !status.ok()) return status;
    // Taken before the move: once moved, the project's siblings are those of the target.
    CXmlElement next = current.NextSiblingElement();
    target_root.AppendChild(current);
    current = std::move(next);
  }
  return Status::Ok();
}

}  // namespace tavo
