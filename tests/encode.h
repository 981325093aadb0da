// Text in another encoding, as iconv writes it: the bytes that the Linux build reads and writes,
// and the Windows build with the system's code pages must too.
#ifndef TAVO_TESTS_ENCODE_H_
#define TAVO_TESTS_ENCODE_H_

#include <string>

namespace tavo::testing {

// `utf8` in `encoding`; a failure of the conversion fails the test.
std::string Encode(const std::string& utf8, const std::string& encoding);

}  // namespace tavo::testing

#endif  // TAVO_TESTS_ENCODE_H_
