// The texts the tool writes to standard error, as the tests expect them.
#ifndef TAVO_TESTS_MESSAGES_H_
#define TAVO_TESTS_MESSAGES_H_

#include <algorithm>
#include <string>

namespace tavo::testing {

inline const std::string kSuccess =
    "Tavo Project Management\nDatabase of predefined projects successful changed.\n";

// A success's report on standard error: the message, then the line that says what the run did.
inline std::string Success(const std::string& summary) {
  return kSuccess + "tavo-projects: " + summary + "\n";
}

// Standard error without the last line of a success, which says what the run did, if it has one.
inline std::string WithoutSummary(const std::string& err) {
  const std::size_t line = err.rfind("\ntavo-projects: ", err.size() - 1);
  if (line == std::string::npos) return err;
  const std::string last = err.substr(line + 16);
  for (const char* start : {"added ", "removed ", "nothing to do: "}) {
    if (last.starts_with(start)) return err.substr(0, line + 1);
  }
  return err;
}

// The cause line after a command line that does not hold.
inline const std::string kUsageCause = "usage: tavo-projects add|remove TARGET SOURCE (see --help)";

// A failure's message as standard error shows it, followed by a cause line for each line of
// `cause`, if it is set.
inline std::string Failure(const std::string& message, const std::string& cause = "") {
  std::string err = "Tavo Project Management\nError managing Tavo Projects:\n\n\t'" + message +
                    "'\n\nDatabase of predefined projects not changed.\n";
  for (std::size_t start = 0; start < cause.size();) {
    const std::size_t end = std::min(cause.find('\n', start), cause.size());
    err += "tavo-projects: " + cause.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return err;
}

// Standard error without the cause lines that may end it.
inline std::string WithoutCause(const std::string& err) {
  const std::size_t line = err.find("\ntavo-projects: ");
  return line == std::string::npos ? err : err.substr(0, line + 1);
}

}  // namespace tavo::testing

#endif  // TAVO_TESTS_MESSAGES_H_
