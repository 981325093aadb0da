// The tests' temporary folders and files, in the standard library alone, so that they serve the
// tests of every platform.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/process.h"

namespace tavo::testing {

// Tries up to 100 random names and stops at the first folder it creates itself. Throws if none
// could be made, so a constructed TempDir always has a path.
TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("tavo-test-" + std::to_string(random()));
    std::error_code error;
    // Made by this process alone: a folder that exists already is someone else's.
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      // Forward slashes on every platform; setting the path also ends the loop.
      path_ = candidate.generic_string();
    }
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder");
}

// Gives the owner full rights to the folder back first, since a test may have taken them away and
// removal would then fail. Errors are dropped because a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  WriteFile(File(name), content);
  return File(name);
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(File(name)); }

// Binary, so that line ends come back byte for byte. A file that cannot be opened reads as an
// empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Returns standard output only; the command's exit status is dropped, and a pipe that cannot be
// opened gives an empty string.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace tavo::testing
