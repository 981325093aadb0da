// A saved target means what the run intended: each moved project what it meant in the source,
// every other child of the root what it meant before; where no bytes can say that, the save is
// refused and the target stays as it was.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "projects/project_edit.h"
#include "tests/encode.h"
#include "tests/model/model_check.h"
#include "tests/model/pair_builder.h"
#include "tests/process.h"
#include "xml/xml_element.h"
#include "xml/xml_runtime.h"

namespace tavo::model {
namespace {

using testing::Encode;
using testing::TempDir;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

enum class Expect {
  kMeansWhatTheModelSays,  // saved, and the saved target means what the model says
  kRefused,                // the save is refused and the target keeps its bytes
  kSameBytes,              // saved as the very bytes that were read
};

struct Case {
  const char* name;
  std::string target;
  std::string source;
  Mode mode;
  Expect expect;
  std::string saved_holds = "";  // bytes the saved target must contain, if any
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SavedMeaningTest : public ::testing::TestWithParam<Case> {
 protected:
};

TEST_P(SavedMeaningTest, EndsAsTheRuleSays) {
  const Case& c = GetParam();
  TempDir dir;
  const Checked checked = CompareWithModel(c.target, c.source, c.mode, dir.path());
  EXPECT_EQ(checked.fault, "");
  switch (c.expect) {
    case Expect::kMeansWhatTheModelSays:
      EXPECT_TRUE(checked.saved);
      ASSERT_TRUE(Predict(c.target, c.source, c.mode).prediction)
          << "the model must be able to tell";
      break;
    case Expect::kRefused:
      EXPECT_FALSE(checked.saved);
      EXPECT_EQ(checked.bytes, c.target);
      break;
    case Expect::kSameBytes:
      EXPECT_TRUE(checked.saved);
      EXPECT_EQ(checked.bytes, c.target);
      break;
  }
  if (!c.saved_holds.empty()) {
    EXPECT_NE(checked.bytes.find(c.saved_holds), std::string::npos) << checked.bytes;
  }
}

const std::string kBigEntity = "<!ENTITY big '" + std::string(100000, 'x') + "'>";

INSTANTIATE_TEST_SUITE_P(
    Reproductions, SavedMeaningTest,
    ::testing::Values(
        // Names are read where the project was read, and the index keeps what it read.
        Case{"NameFromAnEntityBothDeclare", "<!DOCTYPE db [<!ENTITY e 'y'>]><db></db>",
             "<!DOCTYPE s [<!ENTITY e 'x'>]><s><Project name='&e;'/><Project name='x'/></s>",
             Mode::kAdd, Expect::kMeansWhatTheModelSays},
        Case{"NameFromAnEntityMeansTheSourceValue", "<!DOCTYPE db [<!ENTITY e 'y'>]><db></db>",
             "<!DOCTYPE s [<!ENTITY e 'x'>]><s><Project name='&e;'/><Project name='y'/></s>",
             Mode::kAdd, Expect::kMeansWhatTheModelSays, "name=\"x\""},
        Case{"NameWithAnEscapedAmpersandTwice", "<db/>",
             "<!DOCTYPE s [<!ENTITY n 'R&#38;amp;D'>]>"
             "<s><Project name='&n;'/><Project name='&n;'/></s>",
             Mode::kAdd, Expect::kMeansWhatTheModelSays},
        // Expansion that the tool does itself keeps limits, and fails cleanly beyond them.
        Case{"TextOfManyReferencesToALargeEntity", "<db/>",
             "<!DOCTYPE s [" + kBigEntity + "]><s><Project name='a'>" + Repeat("&big;", 22000) +
                 "</Project></s>",
             Mode::kAdd, Expect::kRefused},
        Case{"AttributeOfManyReferencesToALargeEntity", "<db/>",
             "<!DOCTYPE s [" + kBigEntity + "]><s><Project name='a' v='" + Repeat("&big;", 2000) +
                 "'/></s>",
             Mode::kAdd, Expect::kRefused},
        // Nothing in the target can say what these mean.
        Case{"ExternalEntityInAMovedProject", "<db/>",
             "<!DOCTYPE s [<!ENTITY ext SYSTEM 'x'>]><s><Project name='X'>&ext;</Project></s>",
             Mode::kAdd, Expect::kRefused},
        Case{"ExternalEntityBehindAnInternalOne", "<db/>",
             "<!DOCTYPE s [<!ENTITY ext SYSTEM 'x'><!ENTITY in 'a&ext;'>]>"
             "<s><Project name='X'>&in;</Project></s>",
             Mode::kAdd, Expect::kRefused},
        Case{"NamesALatin1TargetCannotHold",
             "<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n</db>\n",
             "<s><\xCE\xA9 name='X' \xCE\xB2='1'/></s>", Mode::kAdd, Expect::kRefused},
        // The scanner describes what the parser reads; a run that changes nothing writes the
        // bytes it read, in every encoding.
        Case{"AdjacentCDataChangingNothing",
             "<db><![CDATA[a]]><![CDATA[b]]><Project name='p'/></db>",
             "<s><Project name='none'/></s>", Mode::kRemove, Expect::kSameBytes},
        Case{"AdjacentCDataEdited", "<db><![CDATA[a]]><![CDATA[b]]><Project name='p'/></db>",
             "<s><Project name='p'/></s>", Mode::kRemove, Expect::kMeansWhatTheModelSays,
             "<![CDATA[a]]><![CDATA[b]]>"},
        Case{"Utf7ChangingNothing",
             "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<db><Project name=\"a\"/></db>\n",
             "<s><Project name='none'/></s>", Mode::kRemove, Expect::kSameBytes},
        // A stateful encoding cannot be spliced: its encoder writes '<' as a shifted sequence, so
        // the declaration would no longer be found.
        Case{"Utf7Edited",
             "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<db><Project name=\"a\"/></db>\n",
             "<s><Project name='b'/></s>", Mode::kAdd, Expect::kRefused},
        Case{"ByteOrderMarkBeforeLatin1ChangingNothing",
             "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\xE9</db>\n", "<s/>",
             Mode::kRemove, Expect::kSameBytes},
        Case{"ByteOrderMarkBeforeLatin1Edited",
             "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\xE9</db>\n",
             "<s><Project name='b'/></s>", Mode::kAdd, Expect::kMeansWhatTheModelSays,
             "\xEF\xBB\xBF<?xml"},
        // A carriage return that ends text the run keeps never pairs with a line feed it writes.
        Case{"CarriageReturnBeforeNewLayout", "<db>\n  <Project name='a'/>x\r</db>",
             "<s><Project name='b'/></s>", Mode::kAdd, Expect::kMeansWhatTheModelSays},
        Case{"CarriageReturnBeforeARemovedProject", "<db>a\r<Project name='p'/>\nb</db>",
             "<s><Project name='p'/></s>", Mode::kRemove, Expect::kMeansWhatTheModelSays},
        // Meaning is kept across namespaces, entity declarations and encodings.
        Case{"UnprefixedContentUnderADefaultNamespace", "<db xmlns='urn:t'>\n</db>\n",
             "<r xmlns:p='urn:p'><p:Project name='X'><sub/></p:Project></r>", Mode::kAdd,
             Expect::kMeansWhatTheModelSays},
        Case{"ProjectInTheSourceDefaultNamespace", "<db>\n</db>\n",
             "<r xmlns='urn:s'><Project name='X'><sub/></Project></r>", Mode::kAdd,
             Expect::kMeansWhatTheModelSays, "<Project xmlns=\"urn:s\" name='X'>"},
        Case{"EntityDeclaredOnBothSidesWithOtherValues",
             "<!DOCTYPE db [<!ENTITY e 'target'>]><db/>",
             "<!DOCTYPE s [<!ENTITY e 'source'>]><s><Project name='X' a='&e;'>&e;</Project></s>",
             Mode::kAdd, Expect::kMeansWhatTheModelSays},
        Case{"CDataWithAEuroIntoLatin1",
             "<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n</db>\n",
             "<s><Project name='X'><![CDATA[5 \xE2\x82\xAC]]></Project></s>", Mode::kAdd,
             Expect::kMeansWhatTheModelSays},
        Case{"CDataWithAEuroIntoEbcdic",
             Encode("<?xml version='1.0' encoding='IBM037'?>\n<db>\n</db>\n", "IBM037"),
             "<s><Project name='X'><![CDATA[5 \xE2\x82\xAC]]></Project></s>", Mode::kAdd,
             Expect::kMeansWhatTheModelSays}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

#ifndef TAVO_MODEL_PAIRS_PER_SHARD
#define TAVO_MODEL_PAIRS_PER_SHARD 5000
#endif
constexpr int kShards = 4;
constexpr int kFullPairsPerShard = 5000;
constexpr int kPairsPerShard = TAVO_MODEL_PAIRS_PER_SHARD;

// Bytes as a C string literal would write them, so that a UTF-16 file can be read in a report.
std::string Printable(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// With TAVO_MODEL_ISOLATE=1 each pair runs in a process of its own, so that a pair that crashes
// the tool is counted as a fault and the check goes on to list every other one.
Checked CheckIsolated(const Pair& pair, const std::string& dir) {
  int fds[2];
  Checked checked;
  if (pipe(fds) != 0) {
    checked.fault = "no pipe";
    return checked;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string message;
    try {
      const Checked run = CompareWithModel(pair.target, pair.source, pair.mode, dir);
      message = std::string(run.predicted ? "1" : "0") + run.reason + '\0' + run.fault;
    } catch (const std::exception& error) {
      message = std::string("1") + '\0' + "the tool threw\n" + error.what();
    }
    for (std::size_t done = 0; done < message.size();) {
      const ssize_t written = write(fds[1], message.data() + done, message.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) || message.empty()) {
    checked.predicted = true;
    checked.fault = "the tool crashed\nsignal " + std::to_string(WTERMSIG(status));
    return checked;
  }
  const std::size_t split = message.find('\0');
  checked.predicted = message[0] == '1';
  checked.reason = message.substr(1, split - 1);
  checked.fault = message.substr(split + 1);
  return checked;
}

// Generated pairs, each shard from a seed of its own, held against the expat model.
class GeneratedPairsTest : public ::testing::TestWithParam<int> {
 protected:
};

TEST_P(GeneratedPairsTest, MeanWhatTheModelSays) {
  const int shard = GetParam();
  TempDir dir;
  RandomChooser choose(20261218u + static_cast<unsigned>(shard));
  int predicted = 0;
  std::map<std::string, int> reasons;
  std::map<std::string, int> fault_kinds;
  std::vector<std::string> faults;
  const char* isolate = std::getenv("TAVO_MODEL_ISOLATE");
  const bool isolated = isolate != nullptr && std::string(isolate) == "1";
  for (int i = 0; i < kPairsPerShard; ++i) {
    const Pair pair = BuildPair(choose);
    const Checked checked = isolated
                                ? CheckIsolated(pair, dir.path())
                                : CompareWithModel(pair.target, pair.source, pair.mode, dir.path());
    if (checked.predicted) {
      ++predicted;
    } else {
      ++reasons[checked.reason];
    }
    if (!checked.fault.empty()) {
      // The first pair of each kind of fault is shown whole.
      if (++fault_kinds[checked.fault.substr(0, checked.fault.find('\n'))] == 1) {
        faults.push_back(
            checked.fault + "\nmode:   " + (pair.mode == Mode::kAdd ? "add" : "remove") +
            "\ntarget: " + Printable(pair.target) + "\nsource: " + Printable(pair.source));
      }
    }
  }
  if (kPairsPerShard != kFullPairsPerShard) {
    std::printf("model check, shard %d: %d pairs, not %d: this build runs under the sanitizers\n",
                shard, kPairsPerShard, kFullPairsPerShard);
  }
  std::printf("model check, shard %d: %d of %d generated pairs predicted (%.1f%%)\n", shard,
              predicted, kPairsPerShard, 100.0 * predicted / kPairsPerShard);
  for (const auto& [reason, count] : reasons) {
    std::printf("  not predicted, %d: %s\n", count, reason.c_str());
  }
  for (const auto& [kind, count] : fault_kinds) {
    std::printf("  FAULT, %d: %s\n", count, kind.c_str());
  }
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  // The generator must give the model something to tell in nearly every pair.
  EXPECT_GE(predicted * 100, kPairsPerShard * 95);
}

INSTANTIATE_TEST_SUITE_P(Shards, GeneratedPairsTest, ::testing::Range(0, kShards));

}  // namespace
}  // namespace tavo::model
