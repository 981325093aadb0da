#include "xml/internal/splice_writer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "tests/xml_fixture.h"
#include "xml/internal/document_reader.h"
#include "xml/internal/text_codec.h"

namespace tavo::xml {
namespace {

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kLatin1 };

// `utf8` (characters below U+10000; below U+0100 for ISO-8859-1) in `encoding`.
std::string In(Encoding encoding, std::string_view utf8) {
  if (encoding == Encoding::kUtf8) return std::string(utf8);
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    unsigned code = length == 1 ? lead : lead & (length == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    i += length;
    if (encoding == Encoding::kLatin1) {
      EXPECT_LT(code, 0x100u) << "not in ISO-8859-1";
      out += static_cast<char>(code);
    } else if (encoding == Encoding::kUtf16Le) {
      out += {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
    } else {
      out += {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    }
  }
  return out;
}

struct SpliceCase {
  const char* label;
  std::string target;                // in UTF-8; the file holds it in `encoding`
  std::vector<std::string> removed;  // the target's projects taken out, in order
  std::string source;                // in UTF-8
  std::vector<std::string> moved;    // the source's projects appended to the target, in order
  std::string saved;                 // in UTF-8; what the save writes in `encoding`
  Encoding encoding = Encoding::kUtf8;
};

class SpliceWriterTest : public testing::XmlTest {
 protected:
  // The target of `c` edited as it says; the status of its save, and what it wrote.
  Status SaveEdited(const SpliceCase& c, std::string& written) {
    CXmlElement target = Load(In(c.encoding, c.target), "t.xml");
    for (const std::string& name : c.removed) {
      EXPECT_TRUE(target.FindChildProject(name).DetachFromParent()) << c.label << ": " << name;
    }
    if (!c.source.empty()) {
      const CXmlElement source = Load(c.source, "s.xml");
      for (const std::string& name : c.moved) {
        EXPECT_TRUE(target.AppendChild(source.FindChildProject(name))) << c.label << ": " << name;
      }
    }
    const std::string path = kFolder + std::string("/t.xml");
    const Status status = target.Save(path.c_str());
    written = files_.Content(path).value_or("");
    return status;
  }
};

TEST_F(SpliceWriterTest, WritesWhatTheEditsMeanInTheFilesOwnForm) {
  const SpliceCase cases[] = {
      {"LF: a project removed from between two",
       "<db>\n  <Project name='a'/>\n  <Project name='b'/>\n  <Project name='c'/>\n</db>\n",
       {"b"},
       "",
       {},
       "<db>\n  <Project name='a'/>\n  <Project name='c'/>\n</db>\n"},
      {"LF: a project moved in takes the layout of the last",
       "<db>\n  <Project name='a'/>\n</db>\n",
       {},
       "<s>\r\n\t<Project name='n'>\r\n\t\t<File/>\r\n\t</Project>\r\n</s>",
       {"n"},
       "<db>\n  <Project name='a'/>\n  <Project name='n'>\n\t\t<File/>\n\t</Project>\n</db>\n"},
      {"CRLF: a project removed from between two",
       "<db>\r\n  <Project name='a'/>\r\n  <Project name='b'/>\r\n  <Project "
       "name='c'/>\r\n</db>\r\n",
       {"b"},
       "",
       {},
       "<db>\r\n  <Project name='a'/>\r\n  <Project name='c'/>\r\n</db>\r\n"},
      {"CRLF: the line ends inside a moved project become the file's",
       "<db>\r\n  <Project name='a'/>\r\n</db>\r\n",
       {},
       "<s>\n\t<Project name='n'>\n\t\t<File/>\n\t</Project>\n</s>",
       {"n"},
       "<db>\r\n  <Project name='a'/>\r\n  <Project name='n'>\r\n\t\t<File/>\r\n\t</Project>\r\n"
       "</db>\r\n"},
      {"CR: a project removed from between two",
       "<db>\r  <Project name='a'/>\r  <Project name='b'/>\r  <Project name='c'/>\r</db>\r",
       {"b"},
       "",
       {},
       "<db>\r  <Project name='a'/>\r  <Project name='c'/>\r</db>\r"},
      {"CR: a project moved in",
       "<db>\r  <Project name='a'/>\r</db>\r",
       {},
       "<s>\n\t<Project name='n'>\n\t\t<File/>\n\t</Project>\n</s>",
       {"n"},
       "<db>\r  <Project name='a'/>\r  <Project name='n'>\r\t\t<File/>\r\t</Project>\r</db>\r"},
      // A return that ends what stands before a removed project and a line feed that begins what
      // follows it are two line ends, also once they meet.
      {"mixed: a return before a removed project, a line feed after it",
       "<db>\n  <Project name='a'/>\n  x\r<Project name='b'/>\n</db>\n",
       {"b"},
       "",
       {},
       "<db>\n  <Project name='a'/>\n  x\r\n\n</db>\n"},
      {"mixed: the same in a file that breaks lines with CRLF",
       "<db>\r\n  <Project name='a'/>\r\n  x\r<Project name='b'/>\n</db>\r\n",
       {"b"},
       "",
       {},
       "<db>\r\n  <Project name='a'/>\r\n  x\r\n\n</db>\r\n"},
      {"mixed: layout kept beside text, after a return",
       "<db>x\r<Project name='a'/>\n<Project name='b'/>y</db>",
       {"b", "a"},
       "",
       {},
       "<db>x\r\n\ny</db>"},
      {"mixed: a project moved in after text that ends with a return",
       "<db>\n  <Project name='a'/>x\r<Project name='b'/>\n</db>\n",
       {"b"},
       "<s><Project name='n'/></s>",
       {"n"},
       "<db>\n  <Project name='a'/>x\r\n\n<Project name='n'/>\n</db>\n"},
      {"namespaces: declared on both roots, the moved project as it was read",
       "<db xmlns:p='urn:p'>\n  <Project name='a'/>\n</db>\n",
       {},
       "<s xmlns:p='urn:p'><Project name='n' p:k='1'><p:f/></Project></s>",
       {"n"},
       "<db xmlns:p='urn:p'>\n  <Project name='a'/>\n  <Project name='n' p:k='1'><p:f/></Project>\n"
       "</db>\n"},
      {"namespaces: declared on the source's root alone, on the moved project",
       "<db>\n  <Project name='a'/>\n</db>\n",
       {},
       "<s xmlns:p='urn:p' xmlns='urn:d'><Project name='n' p:k='1'><p:f/></Project></s>",
       {"n"},
       "<db>\n  <Project name='a'/>\n"
       "  <Project xmlns:p=\"urn:p\" xmlns=\"urn:d\" name='n' p:k='1'><p:f/></Project>\n</db>\n"},
      {"namespaces: a prefix the target binds elsewhere",
       "<db xmlns:p='urn:other' xmlns='urn:t'>\n  <Project name='a'/>\n</db>\n",
       {},
       "<s xmlns:p='urn:p'><Project name='n' p:k='1'><p:f/></Project></s>",
       {"n"},
       "<db xmlns:p='urn:other' xmlns='urn:t'>\n  <Project name='a'/>\n"
       "  <Project xmlns:p=\"urn:p\" xmlns=\"\" name='n' p:k='1'><p:f/></Project>\n</db>\n"},
      {"namespaces: declared on the moved project itself",
       "<db>\n  <Project name='a'/>\n</db>\n",
       {},
       "<s><Project name='n' xmlns:q='urn:q'><q:f q:k='1'/></Project></s>",
       {"n"},
       "<db>\n  <Project name='a'/>\n  <Project name='n' xmlns:q='urn:q'><q:f q:k='1'/></Project>\n"
       "</db>\n"},
      {"entities: a reference in a project that stays",
       "<!DOCTYPE db [<!ENTITY v 'kept'>]>\n<db>\n  <Project name='a'>&v;</Project>\n"
       "  <Project name='b'/>\n</db>\n",
       {"b"},
       "",
       {},
       "<!DOCTYPE db [<!ENTITY v 'kept'>]>\n<db>\n  <Project name='a'>&v;</Project>\n</db>\n"},
      {"entities: defined alike in both, the reference as it was read",
       "<!DOCTYPE db [<!ENTITY v 'same'>]>\n<db>\n  <Project name='a'/>\n</db>\n",
       {},
       "<!DOCTYPE s [<!ENTITY v 'same'>]><s><Project name='n'>&v;&amp;&#233;</Project></s>",
       {"n"},
       "<!DOCTYPE db [<!ENTITY v 'same'>]>\n<db>\n  <Project name='a'/>\n"
       "  <Project name='n'>&v;&amp;&#233;</Project>\n</db>\n"},
      {"entities: unknown to the target, the text they stand for",
       "<db>\n  <Project name='a'/>\n</db>\n",
       {},
       "<!DOCTYPE s [<!ENTITY v 'moved'>]><s><Project name='n' k='&v;'>&v;</Project></s>",
       {"n"},
       "<db>\n  <Project name='a'/>\n  <Project name=\"n\" k=\"moved\">moved</Project>\n</db>\n"},
      {"entities: defined otherwise in the target",
       "<!DOCTYPE db [<!ENTITY v 'other'>]>\n<db>\n  <Project name='a'/>\n</db>\n",
       {},
       "<!DOCTYPE s [<!ENTITY v 'moved'>]><s><Project name='n'>&v;</Project></s>",
       {"n"},
       "<!DOCTYPE db [<!ENTITY v 'other'>]>\n<db>\n  <Project name='a'/>\n"
       "  <Project name=\"n\">moved</Project>\n</db>\n"},
      {"UTF-8 with a byte order mark",
       "\xEF\xBB\xBF<db>\r\n  <Project name='a'/>\r\n  <Project name='b'/>\r\n</db>\r\n",
       {"a"},
       "<s><Project name='caf\xC3\xA9'/></s>",
       {"caf\xC3\xA9"},
       "\xEF\xBB\xBF<db>\r\n  <Project name='b'/>\r\n  <Project name='caf\xC3\xA9'/>\r\n</db>\r\n"},
      {"UTF-16LE: removed and moved in",
       "\xEF\xBB\xBF<db>\r\n  <Project name='\xC3\xA9'/>\r\n  <Project name='b'/>\r\n</db>\r\n",
       {"b"},
       "<s><Project name='n'>\xC3\xA8\xE2\x82\xAC</Project></s>",
       {"n"},
       "\xEF\xBB\xBF<db>\r\n  <Project name='\xC3\xA9'/>\r\n"
       "  <Project name='n'>\xC3\xA8\xE2\x82\xAC</Project>\r\n</db>\r\n",
       Encoding::kUtf16Le},
      {"UTF-16BE: removed and moved in",
       "\xEF\xBB\xBF<db>\n  <Project name='\xC3\xA9'/>\n  <Project name='b'/>\n</db>\n",
       {"b"},
       "<s><Project name='n'>\xC3\xA8</Project></s>",
       {"n"},
       "\xEF\xBB\xBF<db>\n  <Project name='\xC3\xA9'/>\n"
       "  <Project name='n'>\xC3\xA8</Project>\n</db>\n",
       Encoding::kUtf16Be},
      {"ISO-8859-1: what it cannot hold as a character reference",
       "<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n  <Project name='\xC3\xA9'/>\n"
       "  <Project name='b'/>\n</db>\n",
       {"b"},
       "<s><Project name='n' k='\xE2\x82\xAC'>\xC3\xA8\xE2\x82\xAC</Project></s>",
       {"n"},
       "<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n  <Project name='\xC3\xA9'/>\n"
       "  <Project name='n' k='&#8364;'>\xC3\xA8&#8364;</Project>\n</db>\n",
       Encoding::kLatin1},
      {"ISO-8859-1: CRLF",
       "<?xml version='1.0' encoding='ISO-8859-1'?>\r\n<db>\r\n  <Project name='a'/>\r\n"
       "  <Project name='b'/>\r\n</db>\r\n",
       {"a"},
       "<s>\n<Project name='n'>\n\xC3\xA8\n</Project></s>",
       {"n"},
       "<?xml version='1.0' encoding='ISO-8859-1'?>\r\n<db>\r\n  <Project name='b'/>\r\n"
       "  <Project name='n'>\r\n\xC3\xA8\r\n</Project>\r\n</db>\r\n",
       Encoding::kLatin1},
  };
  for (const SpliceCase& c : cases) {
    std::string written;
    const Status status = SaveEdited(c, written);
    EXPECT_TRUE(status.ok()) << c.label << ": " << status.cause();
    EXPECT_EQ(written, In(c.encoding, c.saved)) << c.label;
  }
}

// A save that no bytes could make mean what the edited document holds is refused, and the file
// stays as it was.
TEST_F(SpliceWriterTest, RefusesWhatNoBytesCanSayAndLeavesTheFile) {
  const std::string kNotQualified =
      "the moved project 'n' has an element or attribute name that is not a qualified name (a "
      "colon at its start or end, or two colons)";
  const std::string kReserved =
      "the moved project 'n' declares a namespace that no document may (a prefix bound to the "
      "empty name, or xml, xmlns or their namespace names bound otherwise)";
  const std::string latin1 =
      "<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n  <Project name='a'/>\n</db>\n";
  const std::string plain = "<db>\n  <Project name='a'/>\n</db>\n";
  struct Case {
    std::string target;  // in UTF-8
    Encoding encoding;
    std::string source;  // its project `n` is moved in
    std::string cause;
  };
  const Case cases[] = {
      {latin1, Encoding::kLatin1, "<s>\n<Project name='n'>\n<\xE2\x82\xAC/></Project></s>",
       std::string(kFolder) +
           "/s.xml:3:2: U+20AC in a name of project 'n' cannot be written in ISO-8859-1 (a name "
           "cannot hold a character reference)"},
      {plain, Encoding::kUtf8, "<s><Project name='n'><q:f/></Project></s>",
       "the moved project 'n' uses the namespace prefix 'q', which nothing declares"},
      {plain, Encoding::kUtf8,
       "<!DOCTYPE s [<!ENTITY u 'urn:u'>]><s><Project name='n' xmlns:q='&u;'><q:f/></Project></s>",
       "the moved project 'n' declares a namespace with a reference to an entity"},
      {plain, Encoding::kUtf8,
       "<s xmlns:a='urn:x' xmlns:b='urn:x'><Project name='n' a:k='1' b:k='2'/></s>",
       "the moved project 'n' has an element with two attributes of one name in one namespace, "
       "written with two prefixes bound to it"},
      // What the parser only complains of, in the project's own start tag and below it.
      {plain, Encoding::kUtf8, "<s><Project name='n' :k='1'/></s>", kNotQualified},
      {plain, Encoding::kUtf8, "<s xmlns:a='urn:a'><Project name='n'><a:b:c/></Project></s>",
       kNotQualified},
      {plain, Encoding::kUtf8, "<s><Project name='n'><?a:b c?></Project></s>",
       "the moved project 'n' has a processing instruction whose target holds a colon"},
      {plain, Encoding::kUtf8, "<s><Project name='n'><b xmlns:q=''/></Project></s>", kReserved},
      {plain, Encoding::kUtf8,
       "<s><Project name='n' xmlns:q='http://www.w3.org/XML/1998/namespace'/></s>", kReserved},
      // A binding that an attribute default makes comes unchecked.
      {plain, Encoding::kUtf8,
       "<!DOCTYPE s [<!ATTLIST Project xmlns:q CDATA ''>]><s><Project name='n'/></s>", kReserved},
  };
  for (const Case& c : cases) {
    const SpliceCase edit{"refused", c.target, {}, c.source, {"n"}, "", c.encoding};
    std::string written;
    const Status status = SaveEdited(edit, written);
    EXPECT_EQ(status.code(), Status::Code::kRefused) << c.source;
    EXPECT_EQ(status.cause(), c.cause) << c.source;
    EXPECT_EQ(written, In(c.encoding, c.target)) << c.source;
  }
}

// A file in another encoding is encoded as it is written, and the proof reads what is written: a
// file of several pieces, or with a UTF-8 byte-order mark before its declaration, is written
// whole, and a write that fails on the way fails the save with the system's words and leaves the
// file as it was.
TEST_F(SpliceWriterTest, AFileInAnotherEncodingIsWrittenAsItIsEncoded) {
  std::string projects;
  while (projects.size() < (3 << 20) / 2) {
    projects +=
        "  <Project name='p" + std::to_string(projects.size()) + "'>caf\xC3\xA9</Project>\n";
  }
  const std::string kMark = "\xEF\xBB\xBF";  // U+FEFF
  const std::string marked =
      "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n  <Project "
      "name='caf\xE9'/>\n";
  const SpliceCase cases[] = {
      {"UTF-16 of several pieces, its mark first",
       kMark + "<db>\n" + projects + "</db>\n",
       {},
       "<s><Project name='n'/></s>",
       {"n"},
       kMark + "<db>\n" + projects + "  <Project name='n'/>\n</db>\n",
       Encoding::kUtf16Le},
      // Given as the bytes of the file.
      {"ISO-8859-1 after a UTF-8 byte-order mark",
       marked + "</db>\n",
       {},
       "<s><Project name='n'/></s>",
       {"n"},
       marked + "  <Project name='n'/>\n</db>\n"},
  };
  for (const SpliceCase& c : cases) {
    const std::size_t before = files_.CallCount();
    std::string written;
    ASSERT_TRUE(SaveEdited(c, written).ok()) << c.label;
    EXPECT_EQ(written, In(c.encoding, c.saved)) << c.label;
    std::vector<std::size_t> writes;  // counted from the start of the run
    for (std::size_t i = before; i < files_.CallCount(); ++i) {
      if (files_.Calls()[i] == "Write") writes.push_back(i + 1 - before);
    }
    ASSERT_FALSE(writes.empty()) << c.label;
    files_.FailCall(files_.CallCount() + writes.back(), "No space left on device");
    const Status failed = SaveEdited(c, written);
    EXPECT_EQ(failed.cause(), "No space left on device") << c.label;
    EXPECT_EQ(written, In(c.encoding, c.target)) << c.label;
    EXPECT_EQ(files_.Names(kFolder), (std::vector<std::string>{"s.xml", "t.xml"})) << c.label;
    files_.ClearFaults();
  }
}

// A file's beginning padded with a comment so that the character after it stands at byte `at`.
std::string PaddedTo(const std::string& beginning, std::size_t at) {
  return beginning + "<!--" + std::string(at - beginning.size() - 7, ' ') + "-->";
}

// A file is loaded as the same text, marks and records however the system hands it over: a file
// in another encoding, decoded a chunk at a time and never held as bytes, is what its bytes read
// whole and decoded give, with its spans certified on the decoded text; a character may be cut
// between any two chunks, or where the bytes that tell the encoding end. Where those bytes do not
// tell (a declaration longer than they are), the file is read whole and decoded as before. Each
// is written back unchanged as the very bytes it was read from.
TEST_F(SpliceWriterTest, AFileLoadsAsItsTextHoweverTheSystemHandsItOver) {
  const std::string sjis = "<?xml version='1.0' encoding='Shift_JIS'?>\n";
  const std::string far = PaddedTo(sjis + "<db>", (1 << 16) - 1);
  struct Case {
    const char* label;
    std::string bytes;
    bool certified = true;
  };
  const Case cases[] = {
      {"UTF-8", "\xEF\xBB\xBF<db>\n  <Project name='caf\xC3\xA9'/>\n</db>\n"},
      {"Shift_JIS",
       sjis + "<db>\n  <Project name='\x93\xFA\x96{'/>\n  <Project name='\xB1'>\x83i</Project>\n"
              "</db>\n"},
      {"EUC-JP",
       "<?xml version='1.0' encoding='EUC-JP'?>\n<db>\n  <Project name='\xC6\xFC\xCB\xDC'>"
       "\xA5\xCA</Project>\n</db>\n"},
      {"ISO-8859-1 after a UTF-8 byte-order mark",
       "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n  <Project "
       "name='caf\xE9'/>\n</db>\n"},
      {"UTF-16LE with its mark",
       In(Encoding::kUtf16Le, "\xEF\xBB\xBF<db>\n  <Project name='\xE6\x97\xA5'/>\n</db>\n")},
      {"UTF-16BE without a mark",
       In(Encoding::kUtf16Be,
          "<?xml version='1.0' encoding='UTF-16'?>\n<db>\n  <Project name='\xE3\x83\x8A'/>\n"
          "</db>\n")},
      {"Shift_JIS with a character across the end of the bytes that tell its encoding",
       far + "\x93\xFA<Project name='\x96{'/>\n</db>\n"},
      {"ISO-8859-1 whose declaration ends after the bytes that tell it",
       "<?xml version='1.0'" + std::string(1 << 16, ' ') +
           "encoding='ISO-8859-1'?>\n<db>\n  <Project name='caf\xE9'/>\n</db>\n",
       false},
  };
  const std::string path = kFolder + std::string("/t.xml");
  for (const Case& c : cases) {
    // The bytes read whole and decoded, as a load read them before.
    ReadResult whole;
    ASSERT_TRUE(ReadDocument(c.bytes, path.c_str(), false, whole)) << c.label << whole.error;
    std::string decoded;
    TextFrame frame;
    const std::optional<std::string_view> text =
        DecodeText(c.bytes, whole.encoding, decoded, frame);
    ASSERT_TRUE(text) << c.label;
    for (const std::size_t chunk : {0, 1, 2, 3, 7, 4096}) {
      const std::string label = c.label + (" in chunks of " + std::to_string(chunk));
      files_.SetLargestRead(chunk);
      const CXmlElement root = Load(c.bytes, "t.xml");
      const Document& document = *ElementAccess::DocumentOf(root);
      EXPECT_EQ(document.encoding(), whole.encoding) << label;
      EXPECT_EQ(document.text(), *text) << label;
      EXPECT_EQ(document.frame().raw_prefix, frame.raw_prefix) << label;
      EXPECT_EQ(document.frame().byte_order_mark, frame.byte_order_mark) << label;
      EXPECT_EQ(document.bytes().empty(), !whole.encoding.empty()) << label;
      EXPECT_EQ(document.spans_certified(), c.certified) << label;
      ASSERT_EQ(document.loaded().size(), whole.nodes.size()) << label;
      for (std::size_t i = 0; i < whole.nodes.size(); ++i) {
        const ReadNode& node = whole.nodes[i];
        if (node.key == ReadNode::kNoKey) continue;
        // Written in the file's bytes, between quotes, or kept apart.
        const std::string key =
            node.key_in_text
                ? c.bytes.substr(node.key, c.bytes.find(c.bytes[node.key - 1], node.key) - node.key)
                : std::string(whole.keys.c_str() + node.key);
        EXPECT_EQ(document.Key(document.loaded()[i]), key) << label;
      }
      files_.SetLargestRead(0);
      ASSERT_TRUE(root.Save(path.c_str()).ok()) << label;
      EXPECT_EQ(files_.Content(path), c.bytes) << label;
    }
  }
}

// A file in another encoding that the run did not change is written back as the bytes read, the
// file read again; where that is not what the load read, or cannot be read, the save gives up and
// leaves the file as it stands, with nothing beside it.
TEST_F(SpliceWriterTest, AnUnchangedFileInAnotherEncodingIsWrittenBackOnlyAsItWasRead) {
  const std::string bytes =
      "<?xml version='1.0' encoding='Shift_JIS'?>\n<db>\n  <Project name='\x93\xFA\x96{'/>\n"
      "</db>\n";
  const std::string path = kFolder + std::string("/t.xml");
  std::string other = bytes;
  other[other.find('\x96')] = '\x93';  // another character, the same size
  const struct {
    const char* label;
    std::string rewritten;  // what another program writes in its place meanwhile; empty: none
    const char* failure;    // the read of it that fails; null: none
    std::string cause;      // empty: saved
  } cases[] = {
      {"unchanged", "", nullptr, ""},
      {"another character", other, nullptr,
       "the file changed since it was read, so it is not written back as it was"},
      {"grown", bytes + "<!---->", nullptr,
       "the file changed since it was read, so it is not written back as it was"},
      {"unreadable", "", "Input/output error", "Input/output error"},
  };
  for (const auto& c : cases) {
    const CXmlElement root = Load(bytes, "t.xml");
    if (!c.rewritten.empty()) files_.Rewrite(path, c.rewritten);
    if (c.failure != nullptr) files_.FailCallsNamed("ReadFile", c.failure);
    const std::size_t reads = files_.CallsNamed("ReadFile");
    const Status saved = root.Save(path.c_str());
    files_.ClearFaults();
    EXPECT_EQ(files_.CallsNamed("ReadFile"), reads + 1) << c.label;
    EXPECT_EQ(saved.cause(), c.cause) << c.label;
    if (!c.rewritten.empty()) {
      EXPECT_EQ(saved.code(), Status::Code::kChanged) << c.label;
    }
    EXPECT_EQ(files_.Content(path), c.rewritten.empty() ? bytes : c.rewritten) << c.label;
    EXPECT_EQ(files_.Names(kFolder), std::vector<std::string>{"t.xml"}) << c.label;
  }
}

// Bytes that are no text of the encoding their file declares are refused in the parser's own
// words, as a read of them whole gives them, wherever they stand.
TEST_F(SpliceWriterTest, AFileNotInItsEncodingThroughoutIsRefusedInTheParsersWords) {
  const std::string sjis = "<?xml version='1.0' encoding='Shift_JIS'?>\n";
  const std::string path = kFolder + std::string("/t.xml");
  for (const std::string& bytes : {sjis + "<db>\n  <Project name='\x93\xFA\x80\xA0'/>\n</db>\n",
                                   PaddedTo(sjis + "<db>", 3 << 20) + "\x80\xA0</db>\n"}) {
    ReadResult whole;
    ASSERT_FALSE(ReadDocument(bytes, path.c_str(), false, whole));
    files_.PutFile(path, bytes);
    CXmlElement root;
    const Status loaded = root.LoadRoot(runtime_, path.c_str());
    EXPECT_EQ(loaded.code(), Status::Code::kInvalidData);
    EXPECT_EQ(loaded.cause(), whole.error);
  }
}

// A save hands the system its pieces as they are: the views of one text that follow each other are
// one piece, so what a save copies between two edits is one write.
TEST(PiecesTest, NeighbouringViewsOfOneTextRunTogether) {
  const std::string_view text = "<r><a/><b/></r>";
  Pieces pieces;
  pieces.Verbatim(text.substr(0, 3));
  pieces.Verbatim(text.substr(3, 4));
  pieces.Verbatim("");
  pieces.Made("");
  EXPECT_EQ(pieces.view().size(), 1u);
  pieces.Made("\n");
  pieces.Verbatim(text.substr(7, 4));
  pieces.Verbatim(text.substr(3, 4));  // the same bytes again, elsewhere
  EXPECT_EQ(pieces.view().size(), 4u);
  EXPECT_EQ(pieces.Joined(), "<r><a/>\n<b/><a/>");
  EXPECT_EQ(pieces.size(), pieces.Joined().size());
  EXPECT_EQ(pieces.back(), '>');
}

}  // namespace
}  // namespace tavo::xml
