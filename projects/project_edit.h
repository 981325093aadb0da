// Editing the database of predefined projects: name checks and the add and remove walks.
#ifndef TAVO_PROJECTS_PROJECT_EDIT_H_
#define TAVO_PROJECTS_PROJECT_EDIT_H_

#include <cstddef>

#include "xml/xml_element.h"

namespace tavo {

// Longest project name, in UTF-16 units.
inline constexpr std::size_t kMaxProjectNameLength = 512;

// Checks the name of `source_project` and takes the first target project of that name, if any,
// out of the target. A source project without a usable name ends the run.
void RemoveMatchingProject(CXmlElement target_root, CXmlElement source_project);

// For each project of the source, in order, removes its namesake from the target.
void RemoveProjects(CXmlElement target_root, CXmlElement source_root);

// For each project of the source, in order, removes its namesake from the target and moves the
// project to the end of the target.
void AddProjects(CXmlElement target_root, CXmlElement source_root);

}  // namespace tavo

#endif  // TAVO_PROJECTS_PROJECT_EDIT_H_
