#include "projects/project_edit.h"

#include <optional>
#include <string>

#include "app/notify.h"

namespace tavo {

void RemoveMatchingProject(CXmlElement target_root, CXmlElement source_project) {
  const std::optional<std::string> name = source_project.GetAttributeText("name");
  if (!name || name->empty()) {
    FailAndExit("Invalid project in source file found ('name' is empty)");
  }
  if (Utf16Length(*name) > kMaxProjectNameLength) {
    FailAndExit("Invalid project in source file found ('name' has more than 512 characters)");
  }
  const CXmlElement match = target_root.FindChildProject(*name);
  if (match) match.DetachFromParent();
}

void RemoveProjects(CXmlElement target_root, CXmlElement source_root) {
  for (CXmlElement current = source_root.FirstChildElement(); current;
       current = current.NextSiblingElement()) {
    RemoveMatchingProject(target_root, current);
  }
}

void AddProjects(CXmlElement target_root, CXmlElement source_root) {
  CXmlElement current = source_root.FirstChildElement();
  while (current) {
    RemoveMatchingProject(target_root, current);
    // Taken before the move: once moved, the project's siblings are those of the target.
    CXmlElement next = current.NextSiblingElement();
    target_root.AppendChild(current);
    current = std::move(next);
  }
}

}  // namespace tavo
