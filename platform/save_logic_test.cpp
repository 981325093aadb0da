// The save and the lock of both platforms, on the in-memory fake: a power cut at every call, every
// call failing in turn, Windows's rename over the target and its replace in steps, its sharing
// rules and what its lock does with what killed saves left, and two runs taking turns on one
// target.
#include "platform/save_logic.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/testing/fake_system.h"

namespace tavo::platform {
namespace {

using Flavor = FakeSystem::Flavor;
using Directories = FakeSystem::Directories;

constexpr const char* kFolder = "/data";
constexpr const char* kTarget = "/data/db.xml";
const std::string kOld = "<projects/>\n";
const std::string kNew = "<projects><project name=\"a\"/><project name=\"b\"/></projects>\n";
const std::string kNewer = "<projects><project name=\"c\"/></projects>\n";

struct Platform {
  const char* name;
  Flavor flavor;
  bool unnamed_temporaries;
  bool one_step_replace;  // Windows: the file system renames over a file in one step
};
constexpr Platform kPlatforms[] = {
    {"POSIX with unnamed temporaries", Flavor::kPosix, true, true},
    {"POSIX with named temporaries only", Flavor::kPosix, false, true},
    {"Windows", Flavor::kWindows, false, true},
    {"Windows without a rename over a file", Flavor::kWindows, false, false},
};
const Platform& kWindows = kPlatforms[2];
const Platform& kWindowsInSteps = kPlatforms[3];

// A target with a mode and an attribute that a save must keep, on a disk that takes at most a
// few bytes at a time.
std::unique_ptr<FakeSystem> Prepared(const Platform& platform) {
  auto fake = std::make_unique<FakeSystem>(platform.flavor);
  fake->MakeDirectory(kFolder);
  fake->PutFile(kTarget, kOld, 0640);
  fake->SetAttribute(kTarget, "user.kept", "yes");
  fake->SetUnnamedTemporaries(platform.unnamed_temporaries);
  fake->SetOneStepReplace(platform.one_step_replace);
  fake->SetLargestWrite(16);
  return fake;
}

Status Save(FakeSystem& fake, std::string_view bytes) {
  const std::string_view pieces[] = {bytes.substr(0, 5), bytes.substr(5)};
  HeldContent content(pieces);
  return fake.ReplaceFile(kTarget, content, nullptr);
}

// Content made as it is written, a few bytes at a time, each chunk in the one buffer that the
// next overwrites: a save that kept a chunk past its write would write other bytes. Where
// `given_up_at` is set, it stops before that chunk with a cause of its own.
class MadeContent final : public FileContent {
 public:
  explicit MadeContent(std::string_view bytes, std::size_t given_up_at = SIZE_MAX)
      : bytes_(bytes), given_up_at_(given_up_at) {}
  Status WriteTo(const std::function<bool(std::string_view)>& write) override {
    ++made_;
    for (std::size_t at = 0, chunk = 0; at < bytes_.size(); at += sizeof buffer_, ++chunk) {
      if (chunk == given_up_at_) return Status::Refused("the content could not be made");
      const std::size_t n = bytes_.copy(buffer_, sizeof buffer_, at);
      if (!write(std::string_view(buffer_, n))) return Status::Ok();
    }
    return Status::Ok();
  }
  int made() const { return made_; }

 private:
  std::string_view bytes_;
  std::size_t given_up_at_;
  char buffer_[7];
  int made_ = 0;
};

Status SaveMade(FakeSystem& fake, std::string_view bytes) {
  MadeContent content(bytes);
  return fake.ReplaceFile(kTarget, content, nullptr);
}

// The two ways a save is given its content: held as pieces, and made as it is written.
const struct ContentKind {
  const char* name;
  Status (*save)(FakeSystem&, std::string_view);
} kContents[] = {{"held", Save}, {"made as written", SaveMade}};

using SaveFunction = std::function<Status(FakeSystem&)>;

Status SaveNew(FakeSystem& fake) { return Save(fake, kNew); }

// Whether a save failed with the words of a call that failed, rather than because the path led
// to another file than the one that was read.
bool FailedAtACall(const Status& saved) {
  return !saved.ok() && saved.code() != Status::Code::kChanged;
}

// Cuts the power at each call of `save` in turn and once after it, reboots, runs the next run's
// lock (which completes what a Windows save left between its steps), and gives what is wrong:
// a moment without a target where the replace is one step, a target that is neither the old
// file nor the new one, a save that returned done and did not last, or leftovers that the next
// run does not clear.
std::vector<std::string> PowerCutFaults(const Platform& platform, Directories directories,
                                        const SaveFunction& save) {
  std::size_t calls = 0;
  {
    const auto fake = Prepared(platform);
    (void)save(*fake);  // counted, not judged
    calls = fake->CallCount();
  }
  std::vector<std::string> faults;
  for (std::size_t cut = 1; cut <= calls + 1; ++cut) {
    const auto fake = Prepared(platform);
    fake->CutPowerAtCall(cut);
    const Status result = save(*fake);
    const std::string at =
        cut <= calls ? "cut at call " + std::to_string(cut) + " (" + fake->Calls()[cut - 1] + ")"
                     : "cut after the save";
    fake->Reboot(directories);
    if (platform.one_step_replace && fake->Content(kTarget) != kOld &&
        fake->Content(kTarget) != kNew) {
      faults.push_back(at + ": before the next run, no old or new target");
    }
    fake->LockTarget(kTarget).reset();
    const std::optional<std::string> content = fake->Content(kTarget);
    if (content != kOld && content != kNew) {
      faults.push_back(at + ": the target is " + (content ? "\"" + *content + "\"" : "missing"));
      continue;
    }
    if (cut > calls && (!result.ok() || content != kNew)) {
      faults.push_back(at + ": the save that was done did not last");
    }
    if (content == kNew && (fake->Mode(kTarget) != 0640u ||
                            fake->Attribute(kTarget, "user.kept") != std::string("yes"))) {
      faults.push_back(at + ": the new file lost the old one's mode or attributes");
    }
    const std::unique_ptr<FileLock> next = fake->LockTarget(kTarget);
    if (const Status saved = Save(*fake, kNewer); !saved.ok()) {
      faults.push_back(at + ": the next save failed: " + saved.cause());
    }
    if (fake->NamesBesideLockFiles(kFolder) != std::vector<std::string>{"db.xml"}) {
      std::string names;
      for (const std::string& name : fake->NamesBesideLockFiles(kFolder)) names += " " + name;
      faults.push_back(at + ": after the next save the folder holds" + names);
    }
  }
  return faults;
}

// Each way of giving the content on each platform.
std::vector<std::pair<const ContentKind&, const Platform&>> Combinations() {
  std::vector<std::pair<const ContentKind&, const Platform&>> all;
  for (const ContentKind& content : kContents) {
    for (const Platform& platform : kPlatforms) all.emplace_back(content, platform);
  }
  return all;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(SaveLogicTest, APowerCutAtAnyCallLeavesTheOldFileOrTheNew) {
  for (const ContentKind& content : kContents) {
    const SaveFunction save = [&](FakeSystem& fake) { return content.save(fake, kNew); };
    for (const Platform& platform : kPlatforms) {
      for (const Directories directories : {Directories::kUnflushedLost, Directories::kAllKept}) {
        const std::vector<std::string> faults = PowerCutFaults(platform, directories, save);
        EXPECT_TRUE(faults.empty())
            << platform.name << ", content " << content.name
            << (directories == Directories::kAllKept ? ", folder changes kept" : "") << ":\n"
            << Joined(faults);
      }
    }
  }
}

// The check above would see the faults it is there for: a POSIX save that renames before it
// flushes the new file, a Windows save that replaces from its temporary directly, so that a
// crash between the steps of the replace leaves no target and nothing the next run may take,
// and one that goes through ReplaceFileW's steps where a rename over the target was there.
TEST(SaveLogicTest, ThePowerCutCheckCatchesSavesWithoutTheirSafeguards) {
  const SaveFunction rename_unflushed = [](FakeSystem& fake) {
    PosixFileOperations& calls = fake.posix_calls();
    FileHandle file = kNoHandle;
    std::string named;
    std::size_t written = 0;
    if (!calls.OpenTemporary(kFolder, ".db.xml.tavo-save-", false, file, named).ok() ||
        !calls.Write(file, kNew, written).ok() || !calls.Close(file).ok() ||
        !calls.Rename(named, kTarget).ok() || !calls.SyncDirectory(kFolder).ok()) {
      return Status::IoError("failed");
    }
    return Status::Ok();
  };
  const SaveFunction replace_from_temporary = [](FakeSystem& fake) {
    WindowsFileOperations& calls = fake.windows_calls();
    const std::string temporary = "/data/.db.xml.tavo-save-00000A";
    FileHandle file = kNoHandle;
    std::size_t written = 0;
    if (!calls.CreateNew(temporary, file).ok() || !calls.Write(file, kNew, written).ok() ||
        !calls.Flush(file).ok() || !calls.Close(file).ok() ||
        (!calls.Replace(kTarget, temporary).ok() && !calls.Move(temporary, kTarget).ok())) {
      return Status::IoError("failed");
    }
    return Status::Ok();
  };
  const SaveFunction replace_in_steps = [](FakeSystem& fake) {
    WindowsFileOperations& calls = fake.windows_calls();
    const std::string ready = "/data/.db.xml.tavo-ready";
    FileHandle file = kNoHandle;
    std::size_t written = 0;
    if (!calls.CreateNew(ready, file).ok() || !calls.Write(file, kNew, written).ok() ||
        !calls.Flush(file).ok() || !calls.Close(file).ok() || !calls.Replace(kTarget, ready).ok()) {
      return Status::IoError("failed");
    }
    return Status::Ok();
  };
  struct Case {
    const char* name;
    const Platform& platform;
    Directories directories;
    const SaveFunction& save;
  } const cases[] = {
      {"replaces in steps", kWindows, Directories::kAllKept, replace_in_steps},
      {"renames before it flushes", kPlatforms[1], Directories::kAllKept, rename_unflushed},
      {"replaces from its temporary", kWindowsInSteps, Directories::kAllKept,
       replace_from_temporary},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PowerCutFaults(c.platform, c.directories, c.save).empty()) << c.name;
  }
}

// Whatever single call fails, the save fails with that call's words and leaves the old file as it
// was and nothing beside it, or gets around the failure and saves.
TEST(SaveLogicTest, EveryCallFailingInTurnFailsCleanlyOrIsGotAround) {
  for (const auto& [content, platform] : Combinations()) {
    std::size_t calls = 0;
    {
      const auto fake = Prepared(platform);
      ASSERT_TRUE(content.save(*fake, kNew).ok()) << platform.name;
      calls = fake->CallCount();
    }
    for (std::size_t failing = 1; failing <= calls; ++failing) {
      const auto fake = Prepared(platform);
      fake->FailCall(failing, "No space left on device");
      const Status result = content.save(*fake, kNew);
      const std::string at = std::string(platform.name) + ", content " + content.name + ", call " +
                             std::to_string(failing) + " (" + fake->Calls()[failing - 1] +
                             ") failing";
      if (result.ok()) {
        EXPECT_EQ(fake->Content(kTarget), kNew) << at;
        // Where ReplaceFileW fails, MoveFileExW puts the file in place with attributes of its own.
        if (platform.flavor == Flavor::kPosix) {
          EXPECT_EQ(fake->Mode(kTarget), 0640u) << at;
        }
      } else {
        EXPECT_EQ(fake->Content(kTarget), kOld) << at;
        if (FailedAtACall(result)) {
          EXPECT_EQ(result.cause(), "No space left on device") << at;
        }
      }
      EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"}) << at;
    }
  }
}

// The same with every call of one name failing, as a file system that lacks a call does: only
// where the removal itself fails may a file stay behind, for the next save to remove.
TEST(SaveLogicTest, EveryCallOfANameFailingFailsCleanlyOrIsGotAround) {
  for (const auto& [content, platform] : Combinations()) {
    std::vector<std::string> names;
    {
      const auto fake = Prepared(platform);
      ASSERT_TRUE(content.save(*fake, kNew).ok()) << platform.name;
      names = fake->Calls();
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) {
      const auto fake = Prepared(platform);
      fake->FailCallsNamed(name, "Input/output error");
      const Status result = content.save(*fake, kNew);
      const std::string at =
          std::string(platform.name) + ", content " + content.name + ", every " + name + " failing";
      EXPECT_EQ(fake->Content(kTarget), result.ok() ? kNew : kOld) << at;
      if (FailedAtACall(result)) {
        EXPECT_EQ(result.cause(), "Input/output error") << at;
      }
      if (name != "Unlink" && name != "Delete") {
        EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"}) << at;
      }
      // The next run clears what the removal could not, once it holds the lock.
      fake->ClearFaults();
      const std::unique_ptr<FileLock> lock = fake->LockTarget(kTarget);
      EXPECT_TRUE(Save(*fake, kNewer).ok()) << at;
      EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"}) << at;
    }
  }
}

// A content that cannot be made whole fails the save with its own cause, wherever it stops, and
// leaves the old file and nothing beside it; one that is made again, into a second file where the
// first could not be named, is written whole the second time.
TEST(SaveLogicTest, AContentThatCannotBeMadeLeavesTheOldFileAndOneMadeAgainIsWhole) {
  for (const Platform& platform : kPlatforms) {
    for (const std::size_t given_up_at : {0, 1, 5}) {
      const auto fake = Prepared(platform);
      MadeContent content(kNew, given_up_at);
      const Status result = fake->ReplaceFile(kTarget, content, nullptr);
      const std::string at =
          std::string(platform.name) + ", given up at chunk " + std::to_string(given_up_at);
      EXPECT_EQ(result.code(), Status::Code::kRefused) << at;
      EXPECT_EQ(result.cause(), "the content could not be made") << at;
      EXPECT_EQ(fake->Content(kTarget), kOld) << at;
      EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"}) << at;
    }
  }
  const auto fake = Prepared(kPlatforms[0]);
  fake->FailCallsNamed("Link", "No such file or directory");
  MadeContent content(kNew);
  EXPECT_TRUE(fake->ReplaceFile(kTarget, content, nullptr).ok());
  EXPECT_EQ(content.made(), 2);
  EXPECT_EQ(fake->Content(kTarget), kNew);
  EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"});
}

// Where the file system has no rename over a file, Windows replaces in steps: a crash between
// them leaves no target, which the next run's lock puts back from the whole new file; a failure
// between them is completed by MoveFileExW.
TEST(SaveLogicTest, AWindowsReplaceStoppedBetweenItsStepsIsCompleted) {
  {
    const auto fake = Prepared(kWindowsInSteps);
    fake->CutPowerAtCallNamed("Replace:rename");
    (void)SaveNew(*fake);  // cut short by the power cut
    fake->Reboot();
    EXPECT_EQ(fake->Content(kTarget), std::nullopt) << "the replace made no step";
    const std::unique_ptr<FileLock> lock = fake->LockTarget(kTarget);
    EXPECT_EQ(fake->Content(kTarget), kNew);
    EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"});
    ASSERT_EQ(lock->notes().size(), 1u);
    EXPECT_TRUE(lock->notes()[0].starts_with("put back \"/data/.db.xml.tavo-ready-"))
        << lock->notes()[0];
  }
  {
    const auto fake = Prepared(kWindowsInSteps);
    fake->FailCallsNamed("Replace:rename", "Unable to move the replacement file");
    EXPECT_TRUE(SaveNew(*fake).ok());
    EXPECT_EQ(fake->Content(kTarget), kNew);
    EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"});
  }
}

// Where a rename over the target is there, the save takes it, after giving the new file what
// ReplaceFileW would have kept; where that cannot be given, it goes through ReplaceFileW.
TEST(SaveLogicTest, AWindowsSaveRenamesOverTheTargetWithWhatTheTargetHad) {
  struct Case {
    const char* failing;  // every call of this name fails
    bool in_steps;
  } const cases[] = {{nullptr, false}, {"CopyAccessControl", true}, {"CopyAttributes", true}};
  for (const Case& c : cases) {
    const auto fake = Prepared(kWindows);
    if (c.failing != nullptr) fake->FailCallsNamed(c.failing, "Access is denied");
    EXPECT_TRUE(SaveNew(*fake).ok());
    EXPECT_EQ(fake->CallsNamed("Replace") == 1, c.in_steps) << (c.failing ? c.failing : "none");
    EXPECT_EQ(fake->Content(kTarget), kNew);
    EXPECT_EQ(fake->Mode(kTarget), 0640u);
    EXPECT_EQ(fake->Attribute(kTarget, "user.kept"), std::string("yes"));
    EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"});
  }
}

// What a Windows lock finds beside the target: a ready file is put back where the target is
// missing, before anything looks for the target; it goes where it was written to replace the
// very file that is there (a save that never took effect); any other is kept under a name of its
// own and named in a note, never deleted, never overwritten by what comes after.
TEST(SaveLogicTest, AWindowsLockPutsBackKeepsOrRemovesWhatKilledSavesLeft) {
  const std::string kOther = "<projects><project name=\"other\"/></projects>\n";
  // The identity of the file at kTarget as Prepared makes it, as a ready name records it.
  std::string recorded;
  {
    const auto fake = Prepared(kWindows);
    FileBytes bytes;
    ASSERT_TRUE(fake->ReadFile(kTarget, 1 << 20, bytes).ok());
    const FileIdentity& identity = bytes.identity();
    recorded = "-" + std::to_string(identity.device) + "-" + std::to_string(identity.inode);
    ASSERT_LT(identity.inode, 10u) << "written in hexadecimal, the same here";
  }
  struct Case {
    const char* label;
    bool target_there;
    std::string ready;               // the name after "/data/.db.xml.tavo-ready"
    std::vector<std::string> names;  // in the folder after the lock
    const char* content;             // of the target after the lock
    const char* note;                // how the note begins; null: no note
  } const cases[] = {
      {"missing target, ready file of this target",
       false,
       recorded,
       {"db.xml"},
       "ready",
       "put back"},
      {"missing target, ready file of an older save", false, "", {"db.xml"}, "ready", "put back"},
      {"the very file it was to replace", true, recorded, {"db.xml"}, "old", nullptr},
      {"another file than it was to replace",
       true,
       "-1-ff",
       {".db.xml.tavo-recovered-", "db.xml"},
       "old",
       "kept \"/data/.db.xml.tavo-recovered-"},
      {"a ready file that records nothing",
       true,
       "",
       {".db.xml.tavo-recovered-", "db.xml"},
       "old",
       "kept \"/data/.db.xml.tavo-recovered-"},
      {"not a ready name of this target",
       true,
       "-x",
       {".db.xml.tavo-ready-x", "db.xml"},
       "old",
       nullptr},
  };
  for (const Case& c : cases) {
    const auto fake = Prepared(kWindows);
    if (!c.target_there) fake->windows_calls().Delete(kTarget).ok();
    fake->PutFile(std::string("/data/.db.xml.tavo-ready") + c.ready, kOther);
    fake->PutFile("/data/.db.xml.tavo-save-00000A", "a temporary");
    const std::unique_ptr<FileLock> lock = fake->LockTarget(kTarget);
    std::vector<std::string> names = fake->NamesBesideLockFiles(kFolder);
    for (std::string& name : names) {
      if (name.starts_with(".db.xml.tavo-recovered-")) {
        EXPECT_EQ(fake->Content("/data/" + name), kOther) << c.label;
        name = ".db.xml.tavo-recovered-";
      }
    }
    EXPECT_EQ(names, c.names) << c.label;
    EXPECT_EQ(fake->Content(kTarget), std::string(c.content) == "old" ? kOld : kOther) << c.label;
    if (c.note == nullptr) {
      EXPECT_TRUE(lock->notes().empty()) << c.label << ": " << lock->notes()[0];
    } else {
      ASSERT_EQ(lock->notes().size(), 1u) << c.label;
      EXPECT_TRUE(lock->notes()[0].starts_with(c.note)) << c.label << ": " << lock->notes()[0];
    }
  }
  // Two ready files beside a missing target: one is put back, and the other, which nothing says
  // is older, is kept.
  const auto fake = Prepared(kWindows);
  ASSERT_TRUE(fake->windows_calls().Delete(kTarget).ok());
  fake->PutFile("/data/.db.xml.tavo-ready-1-ff", kNew);
  fake->PutFile("/data/.db.xml.tavo-ready" + recorded, kOther);
  const std::unique_ptr<FileLock> lock = fake->LockTarget(kTarget);
  const std::vector<std::string> names = fake->NamesBesideLockFiles(kFolder);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with(".db.xml.tavo-recovered-")) << names[0];
  const std::set<std::optional<std::string>> contents = {fake->Content(kTarget),
                                                         fake->Content("/data/" + names[0])};
  EXPECT_EQ(contents, (std::set<std::optional<std::string>>{kNew, kOther}));
  ASSERT_EQ(lock->notes().size(), 2u);
  EXPECT_TRUE(lock->notes()[0].starts_with("put back")) << lock->notes()[0];
  EXPECT_TRUE(lock->notes()[1].starts_with("kept")) << lock->notes()[1];
}

// Another program holding the target open without sharing its deletion keeps Windows from
// replacing it. The save waits a few seconds for it to let go (the calls sleep; the fake counts
// the time): a program that lets go meanwhile sees the save go through, one that does not gets a
// cause that says so, with the old file as it was. A handle that shares deletion, as readers'
// do, is no obstacle; nor is the target's own lock, which is no handle on the file. Both ways
// of replacing meet the held file: the one-step rename and ReplaceFileW in steps.
TEST(SaveLogicTest, AWindowsTargetHeldOpenIsWaitedForAFewSecondsThenRefusedWithTheCause) {
  constexpr unsigned kNever = ~0u;
  struct Case {
    const Platform* platform;
    bool share_delete;
    unsigned lets_go_after;  // milliseconds of the save's sleeping
    bool saved;
    unsigned long long slept_at_least;
    unsigned long long slept_at_most;
  } const cases[] = {
      {&kWindows, true, kNever, true, 0, 0},
      {&kWindows, false, 0, true, 0, 0},
      {&kWindows, false, 300, true, 300, 400},
      {&kWindows, false, 4900, true, 4900, 5000},
      {&kWindows, false, 5100, false, 5000, 5000},
      {&kWindows, false, kNever, false, 5000, 5000},
      {&kWindowsInSteps, false, 300, true, 300, 400},
      {&kWindowsInSteps, false, kNever, false, 5000, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.platform->name << " share_delete=" << c.share_delete
                                    << " lets go after " << c.lets_go_after);
    const auto fake = Prepared(*c.platform);
    const auto lock = fake->LockTarget(kTarget);
    const FileHandle held = fake->HoldOpen(kTarget, c.share_delete);
    if (c.lets_go_after == 0) {
      fake->Release(held);
    } else if (c.lets_go_after != kNever) {
      fake->ReleaseAfterSleeping(held, c.lets_go_after);
    }
    const Status result = Save(*fake, kNew);
    EXPECT_EQ(result.ok(), c.saved) << result.cause();
    EXPECT_GE(fake->Slept(), c.slept_at_least);
    EXPECT_LE(fake->Slept(), c.slept_at_most);
    EXPECT_EQ(fake->Content(kTarget), c.saved ? kNew : kOld);
    EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"});
    if (!c.saved) {
      EXPECT_EQ(result.cause(),
                "another program has the file open (The process cannot access the file because it "
                "is being used by another process); close it and run again");
      // Where the one-step rename met the held file, ReplaceFileW would too: it is not tried.
      if (c.platform == &kWindows) {
        const std::vector<std::string>& calls = fake->Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Replace"), 0);
      }
      fake->Release(held);
      const Status again = Save(*fake, kNewer);
      EXPECT_TRUE(again.ok()) << again.cause();
      EXPECT_EQ(fake->Content(kTarget), kNewer);
    }
  }
}

// The Windows lock is the lock file's range, taken after the mutex: each alone still orders
// runs (a refused mutex is another session's or machine's; a folder that may not be written
// holds no lock file), and with neither the lock holds nothing and recovers nothing. The lock
// file is made empty, never written, and stays after saves; a second run waits on its range
// until the first lets go, and a power cut lets go of it too.
TEST(SaveLogicTest, AWindowsLockIsTheLockFilesRangeAfterTheMutex) {
  const std::string lock_file = std::string(kFolder) + "/.db.xml.tavo-lock";
  struct Case {
    const char* label;
    bool mutex_refused;
    bool lock_file_refused;
    bool holds;
  } const cases[] = {
      {"both", false, false, true},
      {"the lock file alone", true, false, true},
      {"the mutex alone", false, true, true},
      {"neither", true, true, false},
  };
  for (const Case& c : cases) {
    const auto fake = Prepared(kWindows);
    fake->PutFile("/data/.db.xml.tavo-ready", kNew);
    if (c.mutex_refused) fake->FailCallsNamed("OpenMutex", "Access is denied");
    if (c.lock_file_refused) {
      fake->FailCallsNamed("OpenLockFile", "Access is denied", Status::Code::kAccessDenied);
    }
    std::unique_ptr<FileLock> first = fake->LockTarget(kTarget);
    EXPECT_EQ(first->Holds(), c.holds) << c.label;
    // Only a lock that holds deals with what killed saves left.
    EXPECT_EQ(first->notes().size(), c.holds ? 1u : 0u) << c.label;
    EXPECT_EQ(fake->Content(lock_file),
              c.lock_file_refused ? std::nullopt : std::optional<std::string>(""))
        << c.label;
    const Status saved = Save(*fake, kNewer);
    EXPECT_TRUE(saved.ok()) << c.label << ": " << saved.cause();
    bool waited = false;
    fake->WhileLockIsHeld([&] {
      waited = true;
      first.reset();
    });
    const std::unique_ptr<FileLock> second = fake->LockTarget(kTarget);
    EXPECT_EQ(waited, c.holds) << c.label;
    EXPECT_EQ(fake->Content(lock_file),
              c.lock_file_refused ? std::nullopt : std::optional<std::string>(""))
        << c.label;
  }
  // A power cut while a run holds the range: after the reboot, nothing holds it.
  const auto fake = Prepared(kWindows);
  fake->FailCallsNamed("OpenMutex", "Access is denied");
  const std::unique_ptr<FileLock> held = fake->LockTarget(kTarget);
  fake->Reboot();
  fake->FailCallsNamed("OpenMutex", "Access is denied");
  bool waited = false;
  fake->WhileLockIsHeld([&] { waited = true; });
  EXPECT_TRUE(fake->LockTarget(kTarget)->Holds());
  EXPECT_FALSE(waited);
}

// The file written is the one that was read: if the path names another file by now, nothing is
// written.
TEST(SaveLogicTest, APathThatNamesAnotherFileByNowIsNotWritten) {
  for (const Platform& platform : kPlatforms) {
    const auto fake = Prepared(platform);
    FileBytes bytes;
    const Status loaded = fake->ReadFile(kTarget, 1 << 20, bytes);
    const FileIdentity& read = bytes.identity();
    ASSERT_TRUE(loaded.ok()) << loaded.cause();
    fake->PutFile(kTarget, "another file");
    const std::string_view pieces[] = {kNew};
    HeldContent content(pieces);
    const Status saved = fake->ReplaceFile(kTarget, content, &read);
    EXPECT_EQ(saved.code(), Status::Code::kChanged) << platform.name;
    EXPECT_EQ(saved.cause(), "the file there is no longer the one that was read") << platform.name;
    EXPECT_EQ(fake->Content(kTarget), "another file") << platform.name;
    EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"})
        << platform.name;
  }
}

// A program that takes no lock may put another file at the path while a POSIX save writes: the
// save looks again just before its rename, and that file stays.
TEST(SaveLogicTest, AFilePutAtThePathWhileAPosixSaveWritesIsNotReplaced) {
  for (const Platform& platform : kPlatforms) {
    if (platform.flavor != Flavor::kPosix) continue;
    std::size_t before_rename = 0;  // how many calls come before the save's last look
    {
      const auto clean = Prepared(platform);
      ASSERT_TRUE(SaveNew(*clean).ok()) << platform.name;
      const std::vector<std::string>& calls = clean->Calls();
      const auto rename = std::find(calls.begin(), calls.end(), "Rename");
      ASSERT_NE(rename, calls.end()) << platform.name;
      before_rename = static_cast<std::size_t>(
          std::find(std::make_reverse_iterator(rename), calls.rend(), "StatusOf").base() -
          calls.begin() - 1);
    }
    const auto fake = Prepared(platform);
    Status saved;
    fake->RunInTurns(
        {[&] { saved = Save(*fake, kNew); },
         [&] {
           PosixFileOperations& calls = fake->posix_calls();
           FileHandle file = kNoHandle;
           std::string named;
           std::size_t written = 0;
           ASSERT_TRUE(calls.OpenTemporary(kFolder, ".other-", false, file, named).ok());
           ASSERT_TRUE(calls.Write(file, "another file", written).ok());
           ASSERT_TRUE(calls.Close(file).ok());
           ASSERT_TRUE(calls.Rename(named, kTarget).ok());
         }},
        // Once: the other program's first call would see the same count.
        [&, switched = false](std::size_t made) mutable {
          if (switched || made != before_rename) return false;
          switched = true;
          return true;
        });
    EXPECT_EQ(saved.code(), Status::Code::kChanged) << platform.name;
    EXPECT_EQ(fake->Content(kTarget), "another file") << platform.name;
    EXPECT_EQ(fake->NamesBesideLockFiles(kFolder), std::vector<std::string>{"db.xml"})
        << platform.name;
  }
}

// Two runs on one target take turns: the second waits until the first, which saves while it holds
// the lock, lets go; and it then holds the lock of the file that is there now, not of the one the
// first run replaced, so that a third run waits for it in turn.
TEST(SaveLogicTest, TwoRunsOnATargetTakeTurnsAcrossAReplace) {
  for (const Platform& platform : kPlatforms) {
    const auto fake = Prepared(platform);
    std::vector<std::string> order;
    std::unique_ptr<FileLock> first = fake->LockTarget(kTarget);
    fake->WhileLockIsHeld([&] {
      const Status saved = Save(*fake, kNew);
      EXPECT_TRUE(saved.ok()) << platform.name << ": " << saved.cause();
      order.push_back("first saved");
      first.reset();
      order.push_back("first let go");
    });
    std::unique_ptr<FileLock> second = fake->LockTarget(kTarget);
    order.push_back("second holds");
    EXPECT_EQ(order, (std::vector<std::string>{"first saved", "first let go", "second holds"}))
        << platform.name;
    bool third_waited = false;
    fake->WhileLockIsHeld([&] {
      third_waited = true;
      second.reset();
    });
    const std::unique_ptr<FileLock> third = fake->LockTarget(kTarget);
    EXPECT_TRUE(third_waited) << platform.name;
  }
}

}  // namespace
}  // namespace tavo::platform
