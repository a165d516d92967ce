// The built program under a real window manager (openbox), which frames its
// window: the two views hold their outer sizes, the compact one sits 10 and
// 30 pixels from the screen's right and bottom edges and ends with the time
// panels, a frame that changes later changes neither, and a user's Ctrl+click
// never takes a list's selection away. Pictures of both views are kept under
// the build tree for a person to look at.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ios>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OnScreen.h"

namespace e2e {
namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// The window's own colour, RGB(255, 223, 223).
constexpr uint32_t kWindowColour = 0xffdfdf;
const Rect kCompact{kScreenWidth - 453 - 10, kScreenHeight - 299 - 30, 453, 299};

std::string Show(const std::optional<Rect>& rect) {
  if (!rect) {
    return "(none)";
  }
  return std::to_string(rect->width) + "x" + std::to_string(rect->height) + " at " +
         std::to_string(rect->x) + "," + std::to_string(rect->y);
}

// A selected row's blue, where the list's own background is RGB(0, 64, 64):
// the style's shade varies a little with focus.
bool Highlighted(uint32_t pixel) { return (pixel & 0xff) > 0x90 && ((pixel >> 16) & 0xff) < 0x80; }

class UnderWindowManager : public OnScreen {
 protected:
  UnderWindowManager() : OnScreen(X11Session::Manager::kOpenbox) {}

  std::string Geometries() {
    return "outer " + Show(x_->display().Outer(window_)) + ", inner " +
           Show(x_->display().Geometry(window_));
  }

  bool WaitForOuter(const Rect& wanted) {
    return WaitForGeometry([&](const Rect&, const Rect& outer) { return outer == wanted; });
  }

  // Waits until the window has painted itself (its left margin, which no
  // control covers, in the window's colour) and takes what the screen shows.
  std::optional<Picture> TakePainted(const Rect& outer) {
    const Rect inner = *x_->display().Geometry(window_);
    std::optional<Picture> picture;
    const auto paintedBy = Clock::now() + kStartPatience;
    while ((picture = x_->display().Take(outer)) &&
           picture->At(inner.x - outer.x + 2, inner.y - outer.y + 100) != kWindowColour &&
           Clock::now() < paintedBy) {
      std::this_thread::sleep_for(50ms);
    }
    return picture;
  }

  // Saved for a person to look at, as TOLVANE_E2E_PICTURES/window-manager/<name>.
  static void Keep(const Picture& picture, const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::path(TOLVANE_E2E_PICTURES) / "window-manager";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    EXPECT_TRUE(picture.SavePng((dir / name).string())) << (dir / name);
  }
};

TEST_F(UnderWindowManager, TheCompactViewIsItsOuterSizeAtTheBottomRightAndEndsWithThePanels) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(WaitForOuter(kCompact)) << Geometries();
  const Rect inner = *x_->display().Geometry(window_);
  const int left = inner.x - kCompact.x;
  const int top = inner.y - kCompact.y;
  EXPECT_GT(top, 10) << "no title bar: " << Geometries();

  // Nothing of the relay controls or of the port list shows; the panels do.
  for (const char* control :
       {"btn_r_on", "btn_r_off", "Edit_mamonaku_file", "BitBtn4", "BitBtn2", "btn_serial_selecr",
        "chk_tenmetu_test", "ListBox1", "btn_gps", "btn_gps_stop", "btn_time_set"}) {
    EXPECT_GE(ControlRect(control)->y, inner.height) << control << "; " << Geometries();
  }
  const Rect panels = *ControlRect("Panel_utc");
  const int panelsEnd = panels.y + panels.height;
  ASSERT_LE(panelsEnd, inner.height) << Geometries();

  // Below the panels only the window's own colour, to the frame's edge.
  const auto picture = TakePainted(kCompact);
  ASSERT_TRUE(picture.has_value());
  Keep(*picture, "compact.png");
  int foreign = 0;
  for (int y = top + panelsEnd; y < top + inner.height; ++y) {
    for (int x = left; x < left + inner.width; ++x) {
      foreign += picture->At(x, y) != kWindowColour ? 1 : 0;
    }
  }
  EXPECT_EQ(foreign, 0) << "pixels of another colour below the panels";

  // The user switches the decoration off and on again (openbox's
  // ToggleDecorations, on F12 here): the window keeps its outer size and
  // place through both frames.
  for (const bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "decorated again" : "undecorated");
    ASSERT_TRUE(x_->display().Key(kKeyF12, true));
    x_->display().Key(kKeyF12, false);
    EXPECT_TRUE(WaitForGeometry([&](const Rect& now, const Rect& outer) {
      return outer == kCompact && (now.y - outer.y > 10) == framed;
    })) << Geometries();
  }
}

TEST_F(UnderWindowManager, TheExpandedViewIsItsOuterSizeWhereverTheWindowIs) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(WaitForOuter(kCompact)) << Geometries();

  // Expanded where it was placed: the same top-left, reaching past the edges.
  ASSERT_NO_FATAL_FAILURE(Expand());
  const Rect expanded{kCompact.x, kCompact.y, 653, 687};
  EXPECT_TRUE(WaitForOuter(expanded)) << Geometries();

  // Dragged to the top left, it keeps its size, and shows all of itself.
  const Rect moved{20, 20, 653, 687};
  x_->display().MoveFramed(window_, moved.x, moved.y);
  ASSERT_TRUE(WaitForOuter(moved)) << Geometries();
  const auto picture = TakePainted(moved);
  ASSERT_TRUE(picture.has_value());
  Keep(*picture, "expanded.png");
  const Rect inner = *x_->display().Geometry(window_);
  const Rect relayOn = *ControlRect("btn_r_on");
  // The ON button is drawn: its middle is not the window's colour.
  EXPECT_NE(picture->At(inner.x - moved.x + relayOn.x + 3, inner.y - moved.y + relayOn.y + 3),
            kWindowColour);
}

TEST_F(UnderWindowManager, CtrlClickMovesAListsSelectionButNeverClearsIt) {
  // Two relays: the program selects the first "Serial" device at start.
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  ChildProcess second(TOLVANE_RELAY_SIM, {}, sandbox_, "relay-sim-2");
  ASSERT_TRUE(second.ReadLine(Clock::now() + kStartPatience).has_value())
      << "the second relay-sim did not register a port";
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  x_->display().MoveFramed(window_, 20, 20);
  ASSERT_TRUE(WaitForGeometry([](const Rect&, const Rect& outer) { return outer.y == 20; }))
      << Geometries();
  ASSERT_NO_FATAL_FAILURE(Expand());

  // Ctrl+click on the selected port: OFF still goes to it.
  ASSERT_NO_FATAL_FAILURE(Press("ListBox1", 1, true, 0));
  ASSERT_NO_FATAL_FAILURE(Press("btn_r_off"));
  EXPECT_EQ(NextCommand(Clock::now() + kStartPatience), "OFF");

  // Ctrl+click on the other port selects it, a second one leaves it selected.
  ASSERT_NO_FATAL_FAILURE(Press("ListBox1", 1, true, 1));
  ASSERT_NO_FATAL_FAILURE(Press("ListBox1", 1, true, 1));
  ASSERT_NO_FATAL_FAILURE(Press("btn_r_on"));
  EXPECT_EQ(ReadCommand(second, Clock::now() + kStartPatience).value_or(RelayLine{}).command, "ON");

  // The device list in the compact part too: its selection stays where the
  // program put it, which the picture shows as the highlighted first row.
  const Rect list = *ControlRect("ListBox2");
  const Rect shown = *x_->display().Geometry(window_);
  const Rect firstRow{shown.x + list.x + list.width - 20, shown.y + list.y + 4, 8, 8};
  const auto before = x_->display().Take(firstRow);
  ASSERT_NO_FATAL_FAILURE(Press("ListBox2", 1, true, 0));
  // The pointer off the list again, so that the row is drawn without hover.
  x_->display().PointAt(shown.x + 2, shown.y + 100);
  std::this_thread::sleep_for(500ms);
  const auto after = x_->display().Take(firstRow);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(Highlighted(before->At(4, 4))) << std::hex << before->At(4, 4);
  EXPECT_TRUE(Highlighted(after->At(4, 4)))
      << "the first row lost its highlight: " << std::hex << after->At(4, 4);

  x_->display().Close(window_);
  EXPECT_EQ(ReadCommand(second, Clock::now() + kStartPatience).value_or(RelayLine{}).command,
            "OFF");
  EXPECT_EQ(program_->Wait(Clock::now() + kStartPatience), 0);
  second.Terminate();
}

}  // namespace
}  // namespace e2e
