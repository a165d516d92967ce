// The framework's standard exception report, for real: every other test
// replaces the message box. The receiver's port is held by another process
// (this test), so the GPS start's open fails and the program shows its
// message box, under a window manager, as a user would see it; its picture
// is kept under the build tree for a person to look at. A closing signal
// then still closes the window through its close handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "OnScreen.h"
#include "tools/PortRegistration.h"

namespace e2e {
namespace {

class ExceptionReport : public OnScreen {
 protected:
  ExceptionReport() : OnScreen(X11Session::Manager::kOpenbox) {}

  ~ExceptionReport() override {
    for (const int fd : {holder_, master_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  // The receiver's port, a pty registered as a "Prolific" device, and a
  // descriptor of it held with the lock that every opener of a port takes.
  void HoldTheReceiversPort() {
    ASSERT_EQ(::mkdir(sandbox_.portsDir().c_str(), 0700), 0);
    termios raw{};
    ::cfmakeraw(&raw);
    char slave[128] = {};
    int slaveFd = -1;
    ASSERT_EQ(::openpty(&master_, &slaveFd, slave, &raw, nullptr), 0);
    ::close(slaveFd);
    std::string error;
    ASSERT_TRUE(tools::WritePortEntry(sandbox_.portsDir(), "COM5", slave,
                                      "Prolific USB-to-Serial Comm Port (test)", error))
        << error;
    holder_ = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder_, 0);
    ASSERT_EQ(::flock(holder_, LOCK_EX | LOCK_NB), 0);
  }

  // The bytes the program writes to the receiver's port before `deadline`.
  std::string ReadReceiversPort(std::size_t count, Clock::time_point deadline) {
    std::string bytes;
    while (bytes.size() < count && Clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        char chunk[64];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n > 0) {
          bytes.append(chunk, static_cast<std::size_t>(n));
        }
      }
    }
    return bytes;
  }

  int master_ = -1;
  int holder_ = -1;
};

TEST_F(ExceptionReport, AFailedOpenShowsTheMessageBoxAndASignalStillClosesNormally) {
  ASSERT_NO_FATAL_FAILURE(HoldTheReceiversPort());
  ASSERT_NO_FATAL_FAILURE(StartProgram());

  // The GPS start runs a second after start and waits a second before it
  // opens: the report is a second window of the program, a dialog of the
  // main one, titled with the program's name.
  std::optional<xcb_window_t> box;
  const auto shownBy = Clock::now() + kStartPatience;
  while (!box && Clock::now() < shownBy) {
    for (const xcb_window_t window : x_->display().WindowsOf(program_->pid())) {
      if (window != window_ && x_->display().Title(window) == "Tolvane") {
        box = window;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(box.has_value()) << "no message box\n" << program_->Transcript();
  EXPECT_EQ(x_->display().TransientFor(*box), window_);

  // Its picture, frame and all, once it has painted its error sign (red).
  std::optional<Picture> picture;
  bool painted = false;
  const auto paintedBy = Clock::now() + kStartPatience;
  while (!painted && Clock::now() < paintedBy) {
    std::this_thread::sleep_for(100ms);
    const auto outer = x_->display().Outer(*box);
    ASSERT_TRUE(outer.has_value());
    picture = x_->display().Take(*outer);
    ASSERT_TRUE(picture.has_value());
    for (const uint32_t pixel : picture->pixels) {
      painted =
          painted || (pixel >> 16 > 0xc0 && ((pixel >> 8) & 0xff) < 0x60 && (pixel & 0xff) < 0x60);
    }
  }
  EXPECT_TRUE(painted) << "no error sign in the report";
  const std::filesystem::path dir =
      std::filesystem::path(TOLVANE_E2E_PICTURES) / "exception-report";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(picture->SavePng((dir / "open-failed.png").string()));
  // The report is shown and waits: the port never opened, and the program
  // goes on.
  program_->Drain(Clock::now() + 1s);
  EXPECT_TRUE(program_->LinesWith("Panel_start").empty()) << program_->Transcript();
  ASSERT_TRUE(program_->Running());

  // The other process lets go of the port; a closing signal closes the
  // window through its close handler, message box and all, whose OFF goes
  // to the receiver's port (the one selected since the GPS start).
  ::close(holder_);
  holder_ = -1;
  program_->Signal(SIGTERM);
  EXPECT_EQ(ReadReceiversPort(4, Clock::now() + kStartPatience),
            std::string("\xA0\x01\x00\xA1", 4));
  EXPECT_EQ(program_->Wait(Clock::now() + kStartPatience), 0) << program_->Transcript();
}

}  // namespace
}  // namespace e2e
