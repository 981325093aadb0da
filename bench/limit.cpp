// The physical limit of a run: read both files and write the target's bytes once, to a file that
// replaces the target as durably as the tool's save does, with no parse at all.
// Usage: limit TARGET SOURCE
#include <cstdio>
#include <string_view>

#include "bench/file_io.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: limit TARGET SOURCE\n");
    return 2;
  }
  bench::DurableReplacement out(argv[1]);
  if (out.fd() < 0) return 1;
  const bool read =
      bench::ReadChunks(argv[2], bench::KeepGoing) &&
      bench::ReadChunks(argv[1], [&](std::string_view chunk) { return out.Write(chunk); });
  return read && out.Commit() ? 0 : 1;
}
