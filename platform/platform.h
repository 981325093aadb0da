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

#include "base/status.h"

namespace tavo::platform {

// Which file a path led to when it was read.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Where System::ReadFile puts the bytes of a file, in order, a chunk at a time as they are read:
// a reader that converts them never needs to hold them whole.
class FileSink {
 public:
  // Told once, before any bytes: which file the path led to, and its size when it was opened,
  // which the file may outgrow while it is read, as far as the read's limit.
  virtual void Start(const FileIdentity& identity, std::size_t size) = 0;
  // Room for the next bytes: at least one byte, at most `most`. Asked again before Filled, it
  // gives the same room.
  virtual std::span<char> Room(std::size_t most) = 0;
  // The first `n` bytes of the room last given hold the file's next bytes. A status other than
  // ok stops the read, which gives it.
  virtual Status Filled(std::size_t n) = 0;

 protected:
  ~FileSink() = default;
};

// The bytes of a file read whole, in storage that nothing fills before the read does: a large
// database's bytes are written once, by the read, not first with zeros. The room is the size
// the file had when it was opened and one byte more, so that the read that finds its end needs
// no more; a file that grows meanwhile gets twice the room, as far as the read's limit.
class FileBytes final : public FileSink {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  std::string_view view() const { return std::string_view(data_.get(), size_); }
  std::size_t size() const { return size_; }
  const FileIdentity& identity() const { return identity_; }
  void Clear() {
    data_.reset();
    size_ = capacity_ = 0;
  }

  void Start(const FileIdentity& identity, std::size_t size) override {
    identity_ = identity;
    size_ = 0;
    Reserve(size + 1);
  }
  std::span<char> Room(std::size_t most) override {
    if (size_ == capacity_) Reserve(size_ + std::min(std::max<std::size_t>(size_, 1), most));
    return std::span<char>(data_.get() + size_, std::min(capacity_ - size_, most));
  }
  Status Filled(std::size_t n) override {
    size_ = std::min(size_ + n, capacity_);
    return Status::Ok();
  }

 private:
  // Room for `capacity` bytes in all, those held kept.
  void Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) std::copy_n(data_.get(), size_, grown.get());
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  FileIdentity identity_;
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
