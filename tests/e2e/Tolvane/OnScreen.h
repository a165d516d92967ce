// The built program on a private X server, with or without a window
// manager, and the simulated devices beside it: starts them, finds the
// window, presses its controls where the stored layout puts them, and reads
// what the relay received.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "X11Session.h"

namespace e2e {

using namespace std::chrono_literals;

inline constexpr auto kStartPatience = 30s;

// A control's place in the window, from the stored layout: the first
// geometry after the control's name.
inline std::optional<Rect> ControlRect(const std::string& name) {
  std::ifstream file(TOLVANE_FORM_UI);
  std::stringstream text;
  text << file.rdbuf();
  const std::string layout = text.str();
  const auto at = layout.find("name=\"" + name + "\"");
  const auto rect = layout.find("<rect>", at);
  Rect r;
  if (at == std::string::npos || rect == std::string::npos ||
      std::sscanf(layout.c_str() + rect,
                  "<rect><x>%d</x><y>%d</y><width>%d</width><height>%d</height>", &r.x, &r.y,
                  &r.width, &r.height) != 4) {
    return std::nullopt;
  }
  return r;
}

// "12:34:56.789 ON" -> milliseconds of the day and the command.
struct RelayLine {
  long ms;
  std::string command;
};

inline std::optional<RelayLine> ParseRelayLine(const std::string& line) {
  int h = 0;
  int m = 0;
  int s = 0;
  int ms = 0;
  char command[64] = {};
  if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d %63[^\n]", &h, &m, &s, &ms, command) != 5) {
    return std::nullopt;
  }
  return RelayLine{((h * 60L + m) * 60 + s) * 1000 + ms, command};
}

// The next command a relay-sim reports, or none in time.
inline std::optional<RelayLine> ReadCommand(ChildProcess& relay, Clock::time_point deadline) {
  const auto line = relay.ReadLine(deadline);
  if (!line) {
    return std::nullopt;
  }
  if (auto parsed = ParseRelayLine(*line)) {
    return parsed;
  }
  return RelayLine{-1, "unparsed: " + *line};
}

class OnScreen : public ::testing::Test {
 protected:
  explicit OnScreen(X11Session::Manager manager = X11Session::Manager::kNone) : manager_(manager) {}

  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    x_.emplace(sandbox_, 1920, 1080, manager_);
    ASSERT_TRUE(x_->ok()) << "Xvfb (or its window manager) did not start";
  }

  void TearDown() override {
    if (program_) {
      if (HasFailure()) {
        program_->Drain(Clock::now() + 1s);
        std::cerr << program_->Transcript();
      }
      program_->Kill();
    }
    for (auto* device : {&relay_, &gps_}) {
      if (*device) {
        (*device)->Terminate();
      }
    }
  }

  // relay-sim on a port of its own, which the program selects at start: the
  // only device named "Serial".
  void StartRelay() {
    relay_.emplace(TOLVANE_RELAY_SIM, std::vector<std::string>{}, sandbox_, "relay-sim");
    ASSERT_TRUE(relay_->ReadLine(Clock::now() + kStartPatience).has_value())
        << "relay-sim did not register a port";
  }

  // Starts the program on the X server and waits for its window.
  void StartProgram() {
    sandbox_.Set("QT_QPA_PLATFORM", "xcb");
    // Read only by the sanitizers' builds: see the files.
    sandbox_.Set("LSAN_OPTIONS", "suppressions=" TOLVANE_E2E_SUPPRESSIONS "/lsan.supp");
    const char* tsan = std::getenv("TSAN_OPTIONS");
    sandbox_.Set("TSAN_OPTIONS",
                 std::string(tsan != nullptr ? tsan : "") +
                     ":report_destroy_locked=0:suppressions=" TOLVANE_E2E_SUPPRESSIONS
                     "/tsan.supp");
    program_.emplace(TOLVANE_PROGRAM, std::vector<std::string>{"--dry-run"}, sandbox_, "Tolvane");
    ASSERT_TRUE(program_->started());
    const auto shownBy = Clock::now() + kStartPatience;
    std::optional<xcb_window_t> window;
    while (!(window = x_->display().WindowOf(program_->pid())) && Clock::now() < shownBy) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(window.has_value()) << "the window never showed";
    window_ = *window;
  }

  // Waits until `done` holds for the window's geometry, or the time is up.
  template <typename Done>
  bool WaitForGeometry(Done done, std::chrono::milliseconds patience = kStartPatience) {
    const auto by = Clock::now() + patience;
    for (;;) {
      const auto inner = x_->display().Geometry(window_);
      const auto outer = x_->display().Outer(window_);
      if (inner && outer && done(*inner, *outer)) {
        return true;
      }
      if (Clock::now() >= by) {
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  // The next command the relay reports, or "" when none came in time.
  std::string NextCommand(Clock::time_point deadline) {
    const auto command = ReadCommand(*relay_, deadline);
    if (!command) {
      return "";
    }
    commands_.push_back(*command);
    return command->command;
  }

  // A click in the middle of the control (`row` rows of 17 pixels into it,
  // for a list box), with Ctrl held when asked.
  void Press(const std::string& control, int clicks = 1, bool withCtrl = false, int row = -1) {
    const auto rect = ControlRect(control);
    ASSERT_TRUE(rect.has_value()) << control << " is not in the stored layout";
    const auto window = x_->display().Geometry(window_);
    ASSERT_TRUE(window.has_value());
    const int y = row < 0 ? rect->y + rect->height / 2 : rect->y + 2 + row * 17 + 8;
    if (withCtrl) {
      ASSERT_TRUE(x_->display().Key(kKeyControlL, true)) << "no Ctrl key on the keyboard";
    }
    x_->display().Click(window->x + rect->x + rect->width / 2, window->y + y, clicks);
    if (withCtrl) {
      x_->display().Key(kKeyControlL, false);
    }
  }

  // The double-click on Label1 that opens the expanded view.
  void Expand() {
    ASSERT_NO_FATAL_FAILURE(Press("Label1", 2));
    ASSERT_TRUE(WaitForGeometry([](const Rect& inner, const Rect&) { return inner.height > 600; }))
        << "no expanded view";
  }

  X11Session::Manager manager_;
  Sandbox sandbox_;
  std::optional<X11Session> x_;
  std::optional<ChildProcess> relay_;
  std::optional<ChildProcess> gps_;
  std::optional<ChildProcess> program_;
  xcb_window_t window_ = 0;
  std::vector<RelayLine> commands_;
};

}  // namespace e2e
