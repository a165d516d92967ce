// The record file: its header once, its limit, and a place that cannot
// take it. Each test writes in a fresh temporary folder of its own.
#include "platform/ClockRecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char kHeader[] = "utc,result";

class ClockRecordTest : public ::testing::Test {
 protected:
  ClockRecordTest() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("tolvane-record-" + std::to_string(random()));
  }
  ~ClockRecordTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::vector<std::string> Lines(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  fs::path dir_;
};

TEST_F(ClockRecordTest, MakesItsFolderAndWritesTheHeaderOnce) {
  const fs::path file = dir_ / "state" / "tolvane" / "clock.csv";
  EXPECT_EQ(AppendToRecord(file, kHeader, "a,set"), "");
  EXPECT_EQ(AppendToRecord(file, kHeader, "b,no fix"), "");
  EXPECT_EQ(Lines(file), (std::vector<std::string>{kHeader, "a,set", "b,no fix"}));
}

// Lines of 20 bytes with their line feed, 49 of them after the header: the
// next one would pass 1000 bytes.
TEST_F(ClockRecordTest, AFullFileKeepsItsHeaderAndTheNewerHalf) {
  constexpr std::uintmax_t kLimit = 1000;
  const fs::path file = dir_ / "clock.csv";
  const auto line = [](int n) {
    std::string text = "line " + std::to_string(n);
    return text + std::string(19 - text.size(), '.');
  };
  for (int n = 1; n <= 49; ++n) {
    ASSERT_EQ(AppendToRecord(file, kHeader, line(n), kLimit), "");
  }
  ASSERT_EQ(Lines(file).size(), 50u) << "the limit was reached before the file was full";

  ASSERT_EQ(AppendToRecord(file, kHeader, line(50), kLimit), "");
  const std::vector<std::string> kept = Lines(file);
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ(kept.front(), kHeader);
  EXPECT_EQ(kept.back(), line(50));
  // Half of the limit's worth of the newest lines before it, in order.
  std::vector<std::string> newest;
  for (int n = 50 - 25; n <= 50; ++n) {
    newest.push_back(line(n));
  }
  EXPECT_EQ(std::vector<std::string>(kept.begin() + 1, kept.end()), newest);
  EXPECT_LE(fs::file_size(file), kLimit);
  EXPECT_FALSE(fs::exists(dir_ / "clock.csv.tmp"));
}

TEST_F(ClockRecordTest, APlaceThatCannotTakeItIsOneLineNamingIt) {
  ASSERT_TRUE(fs::create_directories(dir_));
  std::ofstream(dir_ / "blocked") << "a file where a folder should be\n";
  const fs::path file = dir_ / "blocked" / "tolvane" / "clock.csv";
  const std::string why = AppendToRecord(file, kHeader, "a,set");
  EXPECT_NE(why.find((dir_ / "blocked").string()), std::string::npos) << why;
  EXPECT_EQ(why.find('\n'), std::string::npos) << why;
}

}  // namespace
}  // namespace platform
