// A window under test: its seams replaced by a fake clock, a chosen screen
// size, a port map the test controls, a recorded exception report and a
// recorded (real, but shortened) blocking wait.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QListWidget>
#include <QMargins>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fstream>
#include <utility>

#include "CountingSerialApi.h"
#include "FakeClock.h"
#include "PtyPort.h"
#include "frm_main_form.h"
#include "platform/SerialPortMap.h"

namespace ui_test {

// Handles Qt's events and the components' messages until `done` holds or
// the time is up; the last answer of `done`.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    QCoreApplication::processEvents();
    platform::DefaultMainLoop().ProcessMessages();
    if (done()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The selected row of a list, -1 for none.
inline int Selected(const QListWidget* list) {
  const QListWidgetItem* item = list->currentItem();
  return (item != nullptr && item->isSelected()) ? list->currentRow() : -1;
}

inline QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) {
    items << list->item(i)->text();
  }
  return items;
}

// The colour the widget shows at (x, y) of its own area.
inline QColor PixelOf(QWidget* widget, int x, int y) {
  return widget->grab().toImage().pixelColor(x, y);
}

// Pseudo-terminals registered as virtual ports COM<n> with device names, all
// in one private ports directory (the machine's real ports hidden).
class VirtualPorts {
 public:
  explicit VirtualPorts(const std::vector<std::pair<int, std::string>>& ports) {
    for (const auto& [number, name] : ports) {
      ptys_.push_back(std::make_unique<platform::test::PtyPort>(number, name));
      numbers_.push_back(number);
      if (!ptys_.back()->ok()) {
        error_ = ptys_.back()->error();
        return;
      }
    }
    // The last pty made owns the directory the map reads; the others join it.
    platform::test::PtyPort& home = *ptys_.back();
    for (std::size_t i = 0; i + 1 < ptys_.size(); ++i) {
      if (!home.Link(ptys_[i]->portName(), ptys_[i]->slavePath(), ports[i].second)) {
        error_ = home.error();
        return;
      }
    }
  }

  VirtualPorts(const VirtualPorts&) = delete;
  VirtualPorts& operator=(const VirtualPorts&) = delete;

  ~VirtualPorts() {
    // Each pty restores the environment the one before it found.
    while (!ptys_.empty()) {
      ptys_.pop_back();
    }
  }

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }

  platform::test::PtyPort& Pty(int number) {
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
      if (numbers_[i] == number) {
        return *ptys_[i];
      }
    }
    throw std::out_of_range("no such port");
  }

 private:
  std::vector<std::unique_ptr<platform::test::PtyPort>> ptys_;
  std::vector<int> numbers_;
  std::string error_;
};

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetUnitVariables(); }

  void TearDown() override {
    form.reset();
    // A closed port's workers finish on their own, still calling `api`.
    EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; }));
    ports.reset();
    ResetUnitVariables();
  }

  // Registers ptys as virtual ports; the window's map then reads them.
  VirtualPorts& Register(const std::vector<std::pair<int, std::string>>& devices) {
    ports = std::make_unique<VirtualPorts>(devices);
    EXPECT_TRUE(ports->ok()) << ports->error();
    portMap = RealMap;
    return *ports;
  }

  // The window as the program makes it, but with the seams below.
  Tform_main& MakeForm() {
    FormSeams seams;
    seams.serialApi = apiSeam != nullptr ? apiSeam : &api;
    seams.clock = clockSeam != nullptr ? clockSeam : &clock;
    seams.screenSize = [this] { return screen; };
    seams.readPortMap = [this] { return portMap ? portMap() : platform::SerialPortList{}; };
    seams.showException = [this](QWidget* /*parent*/, const QString& message) {
      reports.push_back(message);
    };
    seams.sleep = [this](std::uint32_t milliseconds) {
      sleeps.push_back(milliseconds);
      // Unless a test times the waits, they are real but short: what matters
      // is that they were asked for.
      std::this_thread::sleep_for(
          std::chrono::milliseconds(realSleeps ? milliseconds : milliseconds / 100));
    };
    seams.frameExtents = frameExtents;
    seams.closing = closing;
    form = std::make_unique<Tform_main>(std::move(seams));
    form_main = form.get();
    return *form;
  }

  // Made and shown, with the two running timers held so that nothing starts
  // on its own while a test drives the handlers.
  Tform_main& ShownForm() {
    Tform_main& window = MakeForm();
    window.Timer_start->stop();
    window.Timer_hanyou->stop();
    window.show();
    return window;
  }

  template <typename T>
  T* Control(const char* name) {
    T* control = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // The real map of the private ports directory that a test registers.
  static platform::SerialPortList RealMap() { return platform::ReadSerialPortMap(); }

  CountingSerialApi api;
  platform::SerialApi* apiSeam = nullptr;  // another SerialApi than `api`, when set
  platform::FakeClock clock;
  platform::Clock* clockSeam = nullptr;  // another clock than `clock`, when set
  QSize screen{1920, 1080};
  std::function<platform::SerialPortList()> portMap;
  std::unique_ptr<VirtualPorts> ports;
  std::vector<QString> reports;
  std::vector<std::uint32_t> sleeps;
  bool realSleeps = false;
  // Whether a close was asked from outside; empty: never.
  std::function<bool()> closing;
  // The window manager's word on the frame; offscreen, by default, none.
  std::function<std::optional<QMargins>(QWidget&)> frameExtents = [](QWidget&) {
    return std::optional<QMargins>();
  };
  std::unique_ptr<Tform_main> form;
};

}  // namespace ui_test
