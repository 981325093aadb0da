// The in-memory system as the tests of the messages use it, and a presenter that records what it
// was asked to show.
#ifndef TAVO_TESTS_MESSAGE_SYSTEM_H_
#define TAVO_TESTS_MESSAGE_SYSTEM_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/message_window.h"
#include "gtest/gtest.h"
#include "platform/testing/fake_system.h"

namespace tavo::testing {

// The in-memory system as the messages see it, with each run of its programs recorded. The
// messages have no business with files: a file call fails the test.
class MessageSystem {
 public:
  struct Run {
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::string input;
  };

  MessageSystem() = default;
  MessageSystem(const MessageSystem&) = delete;
  MessageSystem& operator=(const MessageSystem&) = delete;
  ~MessageSystem() {
    for (const char* call : {"PathExists", "ReadFile", "ReplaceFile", "LockTarget"}) {
      EXPECT_EQ(fake.CallsNamed(call), 0u) << call << " is no business of messages";
    }
  }

  // The environment is `environment` alone.
  void UseEnvironment(const std::map<std::string, std::string>& environment) {
    fake.ClearEnvironment();
    for (const auto& [name, value] : environment) fake.SetEnvironment(name, value);
  }
  // A program on PATH that ends as outcomes[path] says, or started and exited with 0.
  void AddProgram(const std::string& name, const std::string& path) {
    fake.AddProgram(
        name, path,
        [this, path](const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, std::string_view input) {
          runs.push_back({path, argv, environment, std::string(input)});
          const auto found = outcomes.find(path);
          if (found != outcomes.end()) return found->second;
          return platform::ProgramRun{
              .started = true, .exited = true, .exit_code = 0, .errors = {}};
        });
  }

  platform::FakeSystem fake;
  std::map<std::string, platform::ProgramRun> outcomes;
  std::vector<Run> runs;
};

// Appends to `log` what it was asked to show, and whether it served.
class RecordingPresenter : public MessagePresenter {
 public:
  RecordingPresenter(bool serves, std::string* log) : serves_(serves), log_(log) {}
  bool Present(std::string_view title, std::string_view text) override {
    *log_ += serves_ ? "shown:" : "declined:";
    *log_ += std::string(title) + "|" + std::string(text) + ";";
    return serves_;
  }

 private:
  bool serves_;
  std::string* log_;
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_MESSAGE_SYSTEM_H_
