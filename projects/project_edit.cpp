/*
 * Merges one document's projects into another, or takes them out, by name. Both walks go over the
 * source root's children in order and hand each to RemoveMatchingProject, which checks the name
 * before it searches the target and detaches at most one namesake; the add walk then moves the
 * source element itself. A failed name ends the walk, and the edits made before it stay in the
 * target.
 */
#include "projects/project_edit.h"

#include <optional>
#include <string>

#include "base/utf8.h"

namespace tavo {
namespace {

// The cause of a name that fails a check: where the project stands, then what is wrong.
EditResult NameFailure(NameFault fault, const CXmlElement& project, const std::string& what) {
  std::string cause;
  if (const std::optional<TextPosition> at = project.StartTagPosition()) {
    cause = std::to_string(at->line) + ":" + std::to_string(at->column) + ": ";
  }
  return EditResult::Stopped(fault, cause + what);
}

}  // namespace

EditResult RemoveMatchingProject(CXmlElement target_root, CXmlElement source_project,
                                 bool& removed) {
  // Cleared first, so that every early return reports that nothing was taken out.
  removed = false;
  const std::optional<std::string> name = source_project.GetAttributeText("name");
  if (!name) {
    return NameFailure(NameFault::kEmpty, source_project, "the project has no 'name' attribute");
  }
  if (name->empty()) {
    return NameFailure(NameFault::kEmpty, source_project, "the project's 'name' is empty");
  }
  if (const std::size_t length = utf8::Utf16Length(*name); length > kMaxProjectNameLength) {
    return NameFailure(NameFault::kTooLong, source_project,
                       "the project's 'name' has " + std::to_string(length) +
                           " characters (UTF-16 units); at most " +
                           std::to_string(kMaxProjectNameLength));
  }
  const CXmlElement match = target_root.FindChildProject(*name);
  if (match) removed = static_cast<bool>(match.DetachFromParent());
  return EditResult();
}

EditResult RemoveProjects(CXmlElement target_root, CXmlElement source_root, EditCounts* counts) {
  EditCounts done;
  EditResult status;
  for (CXmlElement current = source_root.FirstChildElement(); current;
       current = current.NextSiblingElement()) {
    bool removed = false;
    status = RemoveMatchingProject(target_root, current, removed);
    if (!status.ok()) break;
    // Counted after the name check, so the project that stops a walk is not included.
    ++done.source_projects;
    done.removed += removed ? 1 : 0;
  }
  if (counts != nullptr) *counts = done;
  return status;
}

EditResult AddProjects(CXmlElement target_root, CXmlElement source_root, EditCounts* counts) {
  EditCounts done;
  EditResult status;
  CXmlElement current = source_root.FirstChildElement();
  while (current) {
    bool replaced = false;
    status = RemoveMatchingProject(target_root, current, replaced);
    if (!status.ok()) break;
    ++done.source_projects;
    done.replaced += replaced ? 1 : 0;
    // Taken before the move: once moved, the project's siblings are those of the target.
    CXmlElement next = current.NextSiblingElement();
    // A later source project of the same name finds this one in the target and replaces it.
    target_root.AppendChild(current);
    current = std::move(next);
  }
  if (counts != nullptr) *counts = done;
  return status;
}

}  // namespace tavo
