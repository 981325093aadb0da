// What an operation that can fail gives back: success, or what failed and why. Errors are values
// that travel up to the one place that turns them into a message and an exit status.
#ifndef TAVO_BASE_STATUS_H_
#define TAVO_BASE_STATUS_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace tavo {

class [[nodiscard]] Status {
 public:
  enum class Code : unsigned char {
    kOk,
    kIoError,      // the system refused a read or a write
    kInvalidData,  // the bytes are not what they must be (not well-formed XML, say)
    kRefused,      // a save that could not keep what the edit intended
    kNoMemory,     // memory ran out on the way
    // The refusals of the system that a caller tells apart from other read and write errors.
    kNotFound,      // nothing is at the path, or its folder is missing
    kExists,        // the name is taken
    kNotSupported,  // the file system lacks what was asked (an unnamed file, say)
    kInUse,         // another handle keeps the file from being replaced or deleted (Windows)
    kAccessDenied,
    kChanged,  // the path leads to another file than the one that was read
  };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(Code code, std::string cause = {}) { return Status(code, std::move(cause)); }
  static Status IoError(std::string cause) { return Error(Code::kIoError, std::move(cause)); }
  static Status InvalidData(std::string cause) {
    return Error(Code::kInvalidData, std::move(cause));
  }
  static Status Refused(std::string cause) { return Error(Code::kRefused, std::move(cause)); }
  // A value as a cause quotes it, on the one line a cause has: each control character (a name
  // or an ID may hold line breaks and tabs through references) written as the reference that
  // says it.
  static std::string OneLine(std::string_view value) {
    std::string line;
    line.reserve(value.size());
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20) {
        line += "&#" + std::to_string(byte) + ";";
      } else {
        line += c;
      }
    }
    return line;
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  // Why, in one line the user may read after the message; may be empty.
  const std::string& cause() const { return cause_; }

 private:
  Status(Code code, std::string cause) : code_(code), cause_(std::move(cause)) {
    // One line: a cause that holds a line break ends at it.
    cause_.resize(std::min(cause_.size(), cause_.find_first_of("\r\n")));
  }

  Code code_ = Code::kOk;
  std::string cause_;
};

}  // namespace tavo

#endif  // TAVO_BASE_STATUS_H_
