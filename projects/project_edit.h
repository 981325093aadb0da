// Editing the database of predefined projects: name checks and the add and remove walks.
#ifndef TAVO_PROJECTS_PROJECT_EDIT_H_
#define TAVO_PROJECTS_PROJECT_EDIT_H_

#include <cstddef>
#include <string>
#include <utility>

#include "base/status.h"
#include "xml/xml_element.h"

namespace tavo {

// Longest project name, in UTF-16 units.
inline constexpr std::size_t kMaxProjectNameLength = 512;

// What a walk did: the source's projects it went through, and of the target's, those it replaced
// (add) or removed (remove).
struct EditCounts {
  std::size_t source_projects = 0;
  std::size_t replaced = 0;
  std::size_t removed = 0;
};

// The check that a source project's name failed.
enum class NameFault : unsigned char {
  kNone,
  kEmpty,    // the name is missing, empty, or refers to what is not known
  kTooLong,  // longer than kMaxProjectNameLength UTF-16 units
};

// What a walk gives back: Ok, or where it stopped, at the first source project without a usable
// name: the check it failed, and a status (kInvalidData) whose cause says where that project's
// start tag stands ("LINE:COL: ") and what is wrong with the name.
class [[nodiscard]] EditResult {
 public:
  EditResult() = default;
  static EditResult Stopped(NameFault fault, std::string cause) {
    EditResult result;
    result.fault_ = fault;
    result.status_ = Status::InvalidData(std::move(cause));
    return result;
  }
  bool ok() const { return fault_ == NameFault::kNone; }
  NameFault fault() const { return fault_; }
  const Status& status() const { return status_; }
  const std::string& cause() const { return status_.cause(); }

 private:
  NameFault fault_ = NameFault::kNone;
  Status status_;
};

// A walk that stops may already have changed the documents in memory; the caller does not save
// them then. Where given, `counts` says what the walk did so far.

// Checks the name of `source_project` and takes the first target project of that name, if any,
// out of the target; gives whether it took one out in `removed`. A name that fails the checks
// removes nothing.
EditResult RemoveMatchingProject(CXmlElement target_root, CXmlElement source_project,
                                 bool& removed);

// For each project of the source, in order, removes its namesake from the target.
EditResult RemoveProjects(CXmlElement target_root, CXmlElement source_root,
                          EditCounts* counts = nullptr);

// For each project of the source, in order, removes its namesake from the target and moves the
// project to the end of the target.
EditResult AddProjects(CXmlElement target_root, CXmlElement source_root,
                       EditCounts* counts = nullptr);

}  // namespace tavo

#endif  // TAVO_PROJECTS_PROJECT_EDIT_H_
