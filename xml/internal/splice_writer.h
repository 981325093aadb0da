// Saving a document: the bytes that were read for what the run did not touch, what it changed
// written so that it means what it meant, proved by reading it back before it replaces the file.
// Internal to xml/.
#ifndef TAVO_XML_INTERNAL_SPLICE_WRITER_H_
#define TAVO_XML_INTERNAL_SPLICE_WRITER_H_

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xml/internal/document.h"
#include "xml/internal/save_proof.h"

namespace tavo::xml {

// The bytes of a save as pieces in order: views of the documents' own text, which live as long
// as the documents, and text the save made. Neighbouring views of one text run together.
class Pieces {
 public:
  void Verbatim(std::string_view bytes);
  void Made(std::string bytes);
  char back() const { return back_; }
  std::size_t size() const { return size_; }
  std::span<const std::string_view> view() const { return pieces_; }
  std::string Joined() const;

 private:
  std::vector<std::string_view> pieces_;
  std::deque<std::string> made_;
  std::size_t size_ = 0;
  char back_ = '\0';
};

// The document as read, with what the run changed inside the root written anew, in UTF-8;
// `map` tells where each node of the root's content went. Refused where no text can say it.
Status Splice(Document& document, Pieces& out, SpliceMap& map);

// Writes `document` to `path`, replacing the file as a whole: the bytes that were read where
// the run changed nothing, else the document as it stands in its own encoding, proven to read
// back as what it holds (a file in another encoding as it is written, never held whole).
// Refused where the bytes would not read back so, or where nothing in its encoding can say it.
Status SaveDocument(Document& document, const char* path);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_SPLICE_WRITER_H_
