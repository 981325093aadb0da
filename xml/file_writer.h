// Replacing a file as a whole, so that readers see the old content or the new, never a mix.
#ifndef TAVO_XML_FILE_WRITER_H_
#define TAVO_XML_FILE_WRITER_H_

#include <string_view>

namespace tavo::xml {

// Writes `bytes` to a new file beside the one `path` names (following symbolic links), flushes it
// and renames it over the old one, which keeps its permissions. On failure the old file is as it
// was and no new file remains.
bool ReplaceFile(const char* path, std::string_view bytes);

}  // namespace tavo::xml

#endif  // TAVO_XML_FILE_WRITER_H_
