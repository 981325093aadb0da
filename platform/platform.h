// The types that cross the platform seam (system.h) besides Status. The build picks one
// implementation of the seam (files named *_posix.cpp here); nothing else in the product
// includes a header of the system, and no header carries its types.
#ifndef TAVO_PLATFORM_PLATFORM_H_
#define TAVO_PLATFORM_PLATFORM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::platform {

// The bytes of a file as read, in storage that nothing fills before the read does: a large
// database's bytes are written once, by the read, not first with zeros.
class FileBytes {
 public:
  std::string_view view() const { return std::string_view(data_.get(), size_); }
  std::size_t size() const { return size_; }
  // Room for `capacity` bytes in all, those held kept; what lies past them is not set until a
  // read fills it and Hold says how much of the room it filled.
  char* Reserve(std::size_t capacity) {
    if (capacity > capacity_) {
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size_ > 0) std::copy_n(data_.get(), size_, grown.get());
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get();
  }
  // The first `size` bytes of the room, at most all of it, are the file's.
  void Hold(std::size_t size) { size_ = std::min(size, capacity_); }
  void Assign(std::string_view bytes) {
    size_ = 0;
    std::copy_n(bytes.data(), bytes.size(), Reserve(bytes.size()));
    size_ = bytes.size();
  }
  void Clear() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Which file a path led to when it was read.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// An encoding that the system converts itself (on Windows, one of its code pages), for the XML
// layer where its engine has no converter of its own.
struct SystemEncoding {
  const char* name;     // as an XML declaration names it
  const char* aliases;  // its other names, separated by spaces
  unsigned code_page;
  // Multibyte characters in the EUC form only (bytes from 0xA1 up, 0x8E first), where the code
  // page is a superset of the encoding that would read and write more.
  bool euc_form;
};

struct Conversion {
  std::size_t read = 0;     // bytes of input, whole characters only
  std::size_t written = 0;  // bytes of output
  // Stopped at input that is no character of its encoding, or at a character that the other
  // encoding cannot hold.
  bool refused = false;
};

// The encodings the system converts (Windows's code pages; none on POSIX, where libxml2 has
// iconv) and their conversions. It holds no state and lives as long as the process, as the
// converters that libxml2 keeps for the process do.
class SystemEncodings {
 public:
  virtual std::span<const SystemEncoding> List() const = 0;
  // Converts the start of `in` from `encoding` to UTF-8 (`to_utf8`) or from UTF-8 to `encoding`,
  // as far as whole characters go and `out` has room: a character cut at the end of `in` is left
  // for the next call, which starts with it. Never a substitute for a character.
  virtual Conversion Convert(const SystemEncoding& encoding, bool to_utf8, std::string_view in,
                             std::span<char> out) const = 0;

 protected:
  ~SystemEncodings() = default;
};

struct ProgramRun {
  bool started = false;
  bool exited = false;  // ended by itself rather than by a signal
  int exit_code = 0;
  std::string errors;  // what it wrote to standard error (the start of it)
};

// The controlling terminal, when standard input is one.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual void Write(std::string_view text) = 0;
  // Waits until Enter is pressed (or the terminal goes away).
  virtual void WaitForEnter() = 0;
};

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_PLATFORM_H_
