// Pictures of the window taken offscreen, as the demonstration shows them to
// a newcomer (--screenshots) and as scripts/screenshot saves them
// (tolvane-screenshot): each shows what a user sees on the screen, the
// window inside a frame like a window manager's at the view's outer size,
// the compact view ending with the time panels.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "OnScreen.h"

namespace e2e {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::Sandbox;
using namespace std::chrono_literals;

// The window's own colour, RGB(255, 223, 223).
constexpr QRgb kWindowColour = 0xffdfdf;

bool WindowColoured(const QImage& image, int x, int y) {
  return (image.pixel(x, y) & 0xffffffU) == kWindowColour;
}

// The picture at `path` is the view of outer size `outer` as a user sees it:
// a frame with a title bar around the window's area, and for the compact
// view nothing below the panels but the window's colour, down to the frame.
void ExpectAsAUserSeesIt(const std::filesystem::path& path, int width, int height, bool compact) {
  SCOPED_TRACE(path.filename().string());
  const QImage image(QString::fromStdString(path.string()));
  ASSERT_FALSE(image.isNull()) << "missing or no picture";
  ASSERT_EQ(image.width(), width);
  ASSERT_EQ(image.height(), height);

  // The window's area, found from its left margin (which no control covers)
  // down a column just inside the frame.
  constexpr int kColumn = 4;
  int top = 0;
  while (top < height && !WindowColoured(image, kColumn, top)) {
    ++top;
  }
  int bottom = height - 1;
  while (bottom > top && !WindowColoured(image, kColumn, bottom)) {
    --bottom;
  }
  EXPECT_GE(top, 15) << "no title bar";
  EXPECT_LE(top, 40) << "no window";
  EXPECT_GE(bottom, height - 4) << "a frame thicker at the bottom than a window manager's";
  EXPECT_FALSE(WindowColoured(image, 0, height / 2)) << "no frame at the side";
  if (!compact) {
    return;
  }
  const auto panels = ControlRect("Panel_utc");
  ASSERT_TRUE(panels.has_value());
  int foreign = 0;
  for (int y = top + panels->y + panels->height; y <= bottom; ++y) {
    for (int x = kColumn; x < width - kColumn; ++x) {
      foreign += WindowColoured(image, x, y) ? 0 : 1;
    }
  }
  EXPECT_EQ(foreign, 0) << "pixels of another colour below the panels (the relay's row?)";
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
    ExpectAsAUserSeesIt(dir / name, 453, 299, true);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "failure.png"));
  EXPECT_LE(std::filesystem::last_write_time(dir / "waiting.png"),
            std::filesystem::last_write_time(dir / "success.png"));
  gps.Signal(SIGTERM);
  gps.Wait(Clock::now() + 10s);
}

TEST(Screenshots, OfBothViewsAsScriptsScreenshotSavesThem) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::filesystem::path dir = std::filesystem::path(sandbox.base()) / "screenshots";
  ChildProcess screenshot(TOLVANE_SCREENSHOT, {dir.string()}, sandbox, "tolvane-screenshot");
  EXPECT_EQ(screenshot.Wait(Clock::now() + 60s), 0) << screenshot.Transcript();
  ExpectAsAUserSeesIt(dir / "compact.png", 453, 299, true);
  ExpectAsAUserSeesIt(dir / "expanded.png", 653, 687, false);
  ExpectAsAUserSeesIt(dir / "example.png", 653, 687, false);
}

}  // namespace
}  // namespace e2e
