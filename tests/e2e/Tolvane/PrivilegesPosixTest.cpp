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

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::Sandbox;
using namespace std::chrono_literals;

// A folder that the ordinary user may enter, with two copies of the program.
class ProgramCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-copy-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    for (const char* name : {"plain", "capable"}) {
      std::filesystem::copy_file(TOLVANE_PROGRAM, dir_ + "/" + name);
      ASSERT_EQ(::chmod((dir_ + "/" + name).c_str(), 0755), 0);
    }
    ChildProcess setcap("/usr/sbin/setcap", {"cap_wake_alarm+ep", dir_ + "/capable"}, sandbox_,
                        "setcap");
    ASSERT_EQ(setcap.Wait(), 0) << setcap.Transcript();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The copy run as nobody, with `args`.
  ChildProcess RunAsNobody(const std::string& copy, const std::vector<std::string>& args) {
    std::vector<std::string> command{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                     dir_ + "/" + copy};
    command.insert(command.end(), args.begin(), args.end());
    return ChildProcess("/usr/bin/setpriv", command, sandbox_, copy);
  }

  Sandbox sandbox_;
  std::string dir_;
};

TEST_F(ProgramCopies, OneCarryingAFileCapabilityRefusesToStartAndSaysHow) {
  ChildProcess plain = RunAsNobody("plain", {"--version"});
  plain.Drain(Clock::now() + 30s);
  ASSERT_EQ(plain.Wait(), 0) << plain.Transcript();
  EXPECT_EQ(plain.lines(), std::vector<std::string>{"Tolvane 1.0.0.0"});

  for (const auto& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--dry-run"}}) {
    SCOPED_TRACE(args.front());
    ChildProcess capable = RunAsNobody("capable", args);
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
