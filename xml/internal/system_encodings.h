// libxml2's converters for the encodings that the system converts itself (Windows's code pages),
// so that a file in one of them loads and saves as it does where libxml2 has iconv. Internal to
// xml/.
#ifndef TAVO_XML_INTERNAL_SYSTEM_ENCODINGS_H_
#define TAVO_XML_INTERNAL_SYSTEM_ENCODINGS_H_

namespace tavo::platform {
class System;
}

namespace tavo::xml {

// Registers a converter for each of the encodings that `system` converts and libxml2 has none of
// its own for, and their other names; part of the runtime's start.
void RegisterSystemEncodings(platform::System& system);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_SYSTEM_ENCODINGS_H_
