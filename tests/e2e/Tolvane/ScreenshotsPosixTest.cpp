// --screenshots: pictures of the window when reception starts and when the
// clock is set, as the demonstration shows them to a newcomer.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::Sandbox;
using namespace std::chrono_literals;

struct PngSize {
  uint32_t width;
  uint32_t height;
};

// Width and height from a PNG's header; nothing when the file is no PNG.
std::optional<PngSize> ReadPngSize(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::array<unsigned char, 24> head{};
  if (!file.read(reinterpret_cast<char*>(head.data()), head.size())) {
    return std::nullopt;
  }
  static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1A, '\n'};
  if (!std::equal(kSignature.begin(), kSignature.end(), head.begin()) ||
      std::string(head.begin() + 12, head.begin() + 16) != "IHDR") {
    return std::nullopt;
  }
  const auto be32 = [&](size_t at) {
    return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 |
           uint32_t{head[at + 3]};
  };
  return PngSize{be32(16), be32(20)};
}

TEST(Screenshots, TakenWhenReceptionStartsAndWhenTheClockIsSet) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  ChildProcess gps(TOLVANE_GPS_SIM, {"--rate", "9600", "--count", "30"}, sandbox, "gps-sim");
  ASSERT_TRUE(gps.ReadLine(Clock::now() + 30s).has_value()) << "gps-sim did not register a port";

  // Not there yet: the program makes it.
  const std::filesystem::path dir = std::filesystem::path(sandbox.base()) / "pictures" / "run";
  ChildProcess program(TOLVANE_PROGRAM, {"--dry-run", "--screenshots", dir.string()}, sandbox,
                       "Tolvane");
  ASSERT_TRUE(program.ReadUntil("Panel_start 成功", Clock::now() + 60s)) << program.Transcript();
  EXPECT_EQ(program.Wait(Clock::now() + 60s), 0) << program.Transcript();

  for (const char* name : {"waiting.png", "success.png"}) {
    const auto size = ReadPngSize(dir / name);
    ASSERT_TRUE(size.has_value()) << name << " is missing or no PNG";
    // The compact view: the whole width, the top of the expanded layout.
    EXPECT_GT(size->width, 400u) << name;
    EXPECT_GT(size->height, 250u) << name;
    EXPECT_LT(size->height, 400u) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "failure.png"));
  EXPECT_LE(std::filesystem::last_write_time(dir / "waiting.png"),
            std::filesystem::last_write_time(dir / "success.png"));
  gps.Signal(SIGTERM);
  gps.Wait(Clock::now() + 10s);
}

}  // namespace
}  // namespace e2e
