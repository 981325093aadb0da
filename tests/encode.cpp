/*
 * Converts UTF-8 text in a single iconv call, reporting failures as gtest expectations.
 */
#include "tests/encode.h"

#include <iconv.h>

#include "gtest/gtest.h"

namespace tavo::testing {

std::string Encode(const std::string& utf8, const std::string& encoding) {
  const iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
  // EXPECT_NE does not return, so this keeps the invalid descriptor from iconv.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  // Room for four bytes per input byte plus a byte order mark: "a" gets 20.
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &to, &to_left), static_cast<std::size_t>(-1)) << encoding;
  iconv_close(cd);
  out.resize(out.size() - to_left);
  return out;
}

}  // namespace tavo::testing
