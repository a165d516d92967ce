// A program that carries raised privileges refuses to start. A copy of the
// built program gets a harmless file capability and is run by an ordinary
// user (for root the kernel does not count a file capability as raised).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "OrdinaryUser.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::OrdinaryUser;
using test_support::Sandbox;
using namespace std::chrono_literals;

// Two copies of the program that the ordinary user may run, one of them
// with a harmless file capability.
class ProgramCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(user_.ok());
    ASSERT_FALSE(plain_.empty());
    ASSERT_FALSE(capable_.empty());
    ChildProcess setcap("/usr/sbin/setcap", {"cap_wake_alarm+ep", capable_}, sandbox_, "setcap");
    ASSERT_EQ(setcap.Wait(), 0) << setcap.Transcript();
  }

  // `copy` run as the ordinary user, with `args`.
  ChildProcess RunAsUser(const std::string& copy, const std::vector<std::string>& args) {
    std::vector<std::string> command{copy};
    command.insert(command.end(), args.begin(), args.end());
    return ChildProcess("/usr/bin/setpriv", OrdinaryUser::Command(command), sandbox_,
                        std::filesystem::path(copy).filename().string());
  }

  Sandbox sandbox_;
  OrdinaryUser user_{sandbox_};
  const std::string plain_ = user_.Copy(TOLVANE_PROGRAM, "plain");
  const std::string capable_ = user_.Copy(TOLVANE_PROGRAM, "capable");
};

TEST_F(ProgramCopies, OneCarryingAFileCapabilityRefusesToStartAndSaysHow) {
  ChildProcess plain = RunAsUser(plain_, {"--version"});
  plain.Drain(Clock::now() + 30s);
  ASSERT_EQ(plain.Wait(), 0) << plain.Transcript();
  EXPECT_EQ(plain.lines(), std::vector<std::string>{"Tolvane 1.0.0.0"});

  for (const auto& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--dry-run"}}) {
    SCOPED_TRACE(args.front());
    ChildProcess capable = RunAsUser(capable_, args);
    capable.Drain(Clock::now() + 30s);
    EXPECT_EQ(capable.Wait(), 1) << capable.Transcript();
    EXPECT_TRUE(capable.lines().empty()) << capable.Transcript();
    const std::string errors = capable.Errors();
    EXPECT_EQ(errors.rfind("Tolvane: refusing to run with raised privileges", 0), 0u) << errors;
    EXPECT_NE(errors.find("polkit"), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
  }
}

}  // namespace
}  // namespace e2e
