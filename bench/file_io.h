// What the floors of the benchmark share: files read with read(2) a chunk at a time, the parser
// fed those chunks with the settings the tool uses, and a save as durable as the tool's (a
// temporary beside the file, flushed, renamed over it, then the folder flushed).
#ifndef TAVO_BENCH_FILE_IO_H_
#define TAVO_BENCH_FILE_IO_H_

#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace bench {

constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

// The use of a chunk that only goes on reading.
inline bool KeepGoing(std::string_view) { return true; }

// Reads the file at PATH to its end, handing each chunk to USE; false where the file cannot be
// read or USE returns false.
template <typename Use>
bool ReadChunks(const char* path, Use&& use) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Not zero-filled: read(2) writes every byte that is used.
  const std::unique_ptr<char[]> buffer(new char[kChunkBytes]);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer.get(), kChunkBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!use(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// Parses the file at PATH from chunks read as above, handing each chunk to ALSO first (false
// there stops the parse). SAX null builds a tree, which DOC receives (else it is freed); true
// where the file is well-formed.
template <typename Also>
bool Parse(const char* path, xmlSAXHandler* sax, Also&& also, xmlDocPtr* doc = nullptr) {
  xmlParserCtxtPtr ctxt = nullptr;
  bool read = ReadChunks(path, [&](std::string_view chunk) {
    if (!also(chunk)) return false;
    if (ctxt == nullptr) {
      // The parser tells the encoding from the first four bytes it is created with.
      const std::size_t head = chunk.size() < 4 ? chunk.size() : 4;
      ctxt = xmlCreatePushParserCtxt(sax, nullptr, chunk.data(), static_cast<int>(head), path);
      if (ctxt == nullptr) return false;
      xmlCtxtUseOptions(ctxt, kParseOptions);
      chunk.remove_prefix(head);
    }
    // Its status counts what it only complains of too; an error that ends the document clears
    // wellFormed.
    xmlParseChunk(ctxt, chunk.data(), static_cast<int>(chunk.size()), 0);
    return ctxt->wellFormed != 0;
  });
  if (ctxt == nullptr) return false;
  xmlParseChunk(ctxt, nullptr, 0, 1);
  read = read && ctxt->wellFormed != 0;
  if (doc != nullptr && read) {
    *doc = ctxt->myDoc;
  } else {
    xmlFreeDoc(ctxt->myDoc);
  }
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  return read;
}

// A file written beside PATH that takes its place only once its bytes are on disk: Commit
// flushes it, renames it over PATH and flushes the folder; a replacement never committed is
// removed.
class DurableReplacement {
 public:
  explicit DurableReplacement(const char* path)
      : path_(path), temporary_(path_ + ".XXXXXX"), fd_(mkostemp(temporary_.data(), O_CLOEXEC)) {
    // It keeps the permissions of the file it replaces.
    struct stat replaced;
    if (fd_ >= 0 && stat(path, &replaced) == 0) fchmod(fd_, replaced.st_mode & 07777);
  }
  DurableReplacement(const DurableReplacement&) = delete;
  DurableReplacement& operator=(const DurableReplacement&) = delete;
  ~DurableReplacement() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && fd_ >= 0) unlink(temporary_.c_str());
  }

  int fd() const { return fd_; }

  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool Commit() {
    if (fd_ < 0 || fsync(fd_) != 0) return false;
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0 || rename(temporary_.c_str(), path_.c_str()) != 0) {
      unlink(temporary_.c_str());
      return false;
    }
    committed_ = true;
    std::string folder = std::filesystem::path(path_).parent_path().string();
    if (folder.empty()) folder = ".";
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = fsync(dir) == 0;
    return close(dir) == 0 && synced;
  }

 private:
  std::string path_;
  std::string temporary_;
  int fd_;
  bool committed_ = false;
};

}  // namespace bench

#endif  // TAVO_BENCH_FILE_IO_H_
