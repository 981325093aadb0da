// The texts the tool writes to standard error, as the tests expect them.
#ifndef TAVO_TESTS_MESSAGES_H_
#define TAVO_TESTS_MESSAGES_H_

#include <string>

namespace tavo::testing {

inline const std::string kSuccess =
    "Tavo Project Management\nDatabase of predefined projects successful changed.\n";

// A failure's message as standard error shows it, followed by its cause line if `cause` is set.
inline std::string Failure(const std::string& message, const std::string& cause = "") {
  return "Tavo Project Management\nError managing Tavo Projects:\n\n\t'" + message +
         "'\n\nDatabase of predefined projects not changed.\n" +
         (cause.empty() ? "" : "tavo-projects: " + cause + "\n");
}

// Standard error without the cause line that may end it.
inline std::string WithoutCause(const std::string& err) {
  const std::size_t line = err.rfind("\ntavo-projects: ");
  return line == std::string::npos ? err : err.substr(0, line + 1);
}

}  // namespace tavo::testing

#endif  // TAVO_TESTS_MESSAGES_H_
