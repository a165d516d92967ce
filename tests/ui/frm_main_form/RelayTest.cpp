// Relay control on pseudo-terminals registered as virtual ports: the two
// commands, the port they go to, the cycling, the blink step and the OFF
// command at every close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FormFixture.h"

namespace ui_test {
namespace {

const std::string kOn("\xA0\x01\x01\xA2", 4);
const std::string kOff("\xA0\x01\x00\xA1", 4);

constexpr int kRelay = 20;     // "USB Serial Port": selected by the show handler
constexpr int kReceiver = 21;  // "Prolific ...": opened by the GPS start

// Both devices, in the map's order: the relay first, so the automatic
// selection picks it although the receiver's name holds "Serial" too.
const std::vector<std::pair<int, std::string>> kDevices = {
    {kRelay, "USB Serial Port (relay)"}, {kReceiver, "Prolific USB-to-Serial Comm Port"}};

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
    text += ' ';
  }
  return text;
}

class RelayTest : public FormTest {
 protected:
  // Everything the device on `port` has been sent so far, as hex.
  std::string SentTo(int port) { return Hex(ports->Pty(port).DrainMaster()); }

  void SelectPort(Tform_main& window, int row) {
    window.ListBox1->setCurrentRow(row);
    ASSERT_EQ(Selected(window.ListBox1), row);
  }
};

struct CommandCase {
  const char* button;
  std::string bytes;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.button; }

class CommandTest : public RelayTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, PutsExactlyItsFourBytesOnTheLineAt9600_8N1) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  ASSERT_EQ(Selected(window.ListBox1), 0);
  Control<QPushButton>(GetParam().button)->click();
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(SentTo(kRelay), Hex(GetParam().bytes));
  EXPECT_EQ(SentTo(kReceiver), "");
  const auto tio = ports->Pty(kRelay).SlaveTermios();
  ASSERT_TRUE(tio.has_value());
  EXPECT_EQ(cfgetospeed(&*tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio->c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(api.Opens(), 1);
  EXPECT_EQ(api.Closes(), 1);
  EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, CommandTest,
                         ::testing::Values(CommandCase{"btn_r_on", kOn},
                                           CommandCase{"btn_r_off", kOff}));

// Port names that lead nowhere: nothing is sent, nothing is shown.
class UnreachableTest : public RelayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreachableTest, SendsNothingAndRaisesNothing) {
  const std::string portName = GetParam();
  Register(kDevices);
  portMap = [portName] {
    platform::SerialPortList map = platform::ReadSerialPortMap();
    map.entries.insert(map.entries.begin(), {"USB Serial Port (elsewhere)", portName});
    return map;
  };
  Tform_main& window = ShownForm();
  ASSERT_EQ(Selected(window.ListBox1), 0);
  window.btn_r_on->click();
  window.btn_r_off->click();
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(api.Opens(), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(SentTo(kRelay), "");
  EXPECT_EQ(SentTo(kReceiver), "");
}

INSTANTIATE_TEST_SUITE_P(Names, UnreachableTest,
                         ::testing::Values("COM250",  // no such port
                                           "COM",     // no number: port 0
                                           "COMX1",   // no number: port 0
                                           "COM0"));

TEST_F(RelayTest, APortInUseSendsNothing) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  // Someone else holds the relay's port.
  TCommX other(nullptr);
  other.SetPortNo(kRelay);
  other.SetFlowCtrl(cfcNone);
  other.PortOpen();
  ASSERT_NE(other.Handle(), INVALID_HANDLE_VALUE);
  window.btn_r_on->click();
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(reports.empty());
  other.PortClose();
  EXPECT_EQ(SentTo(kRelay), "");
}

// --- Com1 busy with GPS reception ---------------------------------------------

TEST_F(RelayTest, OnWhileReceivingOnTheSelectedPortLeavesReceptionRunning) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  window.btn_gps->click();
  ASSERT_EQ(Selected(window.ListBox1), 1);  // the receiver's port
  ASSERT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  const int opens = api.Opens();
  const int closes = api.Closes();

  window.btn_r_on->click();
  EXPECT_EQ(api.Opens(), opens + 1);  // closed and opened again, once
  EXPECT_EQ(api.Closes(), closes + 1);
  EXPECT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(window.Com1->PortNo(), kReceiver);
  EXPECT_EQ(SentTo(kReceiver), "");
  EXPECT_TRUE(reports.empty());

  ASSERT_TRUE(ports->Pty(kReceiver).WriteMaster("$GNGGA,031522.00\r\n"));
  EXPECT_TRUE(WaitFor([&] { return window.reception.recive_co == 1; }));
}

TEST_F(RelayTest, OnWhileReceivingMovesReceptionToAnotherOpenablePort) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  window.btn_gps->click();
  ASSERT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  SelectPort(window, 0);  // the relay, by hand

  window.btn_r_on->click();
  EXPECT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(window.Com1->PortNo(), kRelay);
  EXPECT_EQ(SentTo(kRelay), "");
  EXPECT_EQ(SentTo(kReceiver), "");
  // Reception goes on, from the newly opened port.
  ASSERT_TRUE(ports->Pty(kRelay).WriteMaster("$GNGGA,031522.00\r\n"));
  EXPECT_TRUE(WaitFor([&] { return window.reception.recive_co == 1; }));
  EXPECT_TRUE(reports.empty());
}

TEST_F(RelayTest, OnWhileReceivingWithAnUnreachablePortEndsReception) {
  Register(kDevices);
  portMap = [] {
    platform::SerialPortList map = platform::ReadSerialPortMap();
    map.entries.push_back({"Relay board", "COM"});
    return map;
  };
  Tform_main& window = ShownForm();
  window.btn_gps->click();
  ASSERT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  SelectPort(window, 2);

  window.btn_r_on->click();
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(SentTo(kReceiver), "");
  EXPECT_TRUE(reports.empty());
}

// --- nothing selected -------------------------------------------------------------

// The device goes away once the command is written: every status query
// fails from then on, as on a hung-up port.
class GoneAfterTheWrite final : public platform::test::ForwardingSerialApi {
 public:
  using ForwardingSerialApi::ForwardingSerialApi;
  BOOL WriteFile(HANDLE port, const void* buffer, DWORD toWrite, DWORD* written,
                 OVERLAPPED* overlapped) override {
    gone = true;
    return inner_.WriteFile(port, buffer, toWrite, written, overlapped);
  }
  BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) override {
    if (gone) {
      if (errors != nullptr) {
        *errors = 0;
      }
      if (stat != nullptr) {
        *stat = COMSTAT{};
      }
      return FALSE;
    }
    return inner_.ClearCommError(port, errors, stat);
  }
  std::atomic<bool> gone{false};  // set by the transmit thread
};

class GoneRelayTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    apiSeam = &gone;
  }
  // The window's workers use it until they end, after the test's own body.
  GoneAfterTheWrite gone{api};
};

TEST_F(GoneRelayTest, ACommandOnAPortThatWentAwayDoesNotHoldTheWindow) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  const auto started = std::chrono::steady_clock::now();
  window.btn_r_on->click();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(gone.gone);
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  // The transmit time-out is 30 s: a command that waits for a drain that
  // can no longer be seen holds the window that long.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(reports.empty());
}

TEST_F(RelayTest, NoSelectionSendsNothingAnywhere) {
  Register({{kRelay, "Relay board"}, {kReceiver, "GNSS receiver"}});
  Tform_main& window = ShownForm();
  ASSERT_EQ(Selected(window.ListBox1), -1);
  window.chk_tenmetu_test->setChecked(true);
  window.btn_r_on->click();
  window.btn_r_off->click();
  for (int tick = 0; tick < 2; ++tick) {
    window.Timer1Timer(window.Timer1);
  }
  window.BitBtn4->click();
  window.BitBtn2->click();
  window.close();
  EXPECT_EQ(api.Opens(), 0);
  EXPECT_EQ(SentTo(kRelay), "");
  EXPECT_EQ(SentTo(kReceiver), "");
  EXPECT_EQ(main_co, 2);
  // The cycling still takes its full time: 16 x (1 s + 1 s), 16 x (3 s + 1 s).
  std::vector<std::uint32_t> expected;
  for (int i = 0; i < 16; ++i) {
    expected.insert(expected.end(), {1000, 1000});
  }
  for (int i = 0; i < 16; ++i) {
    expected.insert(expected.end(), {3000, 1000});
  }
  EXPECT_EQ(sleeps, expected);
  EXPECT_TRUE(reports.empty());
}

// --- cycling --------------------------------------------------------------------

// Commands as they reach the device, with the time each one was complete.
class CommandRecorder {
 public:
  explicit CommandRecorder(platform::test::PtyPort& device)
      : device_(device), thread_([this] { Run(); }) {}
  CommandRecorder(const CommandRecorder&) = delete;
  CommandRecorder& operator=(const CommandRecorder&) = delete;
  ~CommandRecorder() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // Only after Stop.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> commands;

 private:
  void Run() {
    std::string pending;
    while (!stop_) {
      pending += device_.ReadMaster(4 - pending.size(), std::chrono::milliseconds(50));
      if (pending.size() == 4) {
        commands.emplace_back(std::chrono::steady_clock::now(), pending);
        pending.clear();
      }
    }
  }

  platform::test::PtyPort& device_;
  std::atomic<bool> stop_{false};  // written by the test's thread
  std::thread thread_;
};

TEST_F(RelayTest, CyclingSendsSixteenOnOffPairsInTheRightRhythm) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  struct Rhythm {
    QPushButton* button;
    std::uint32_t on;
    std::uint32_t off;
  };
  for (const Rhythm& rhythm :
       {Rhythm{window.BitBtn4, 1000, 1000}, Rhythm{window.BitBtn2, 3000, 1000}}) {
    SCOPED_TRACE(rhythm.on);
    sleeps.clear();
    CommandRecorder recorder(ports->Pty(kRelay));
    rhythm.button->click();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    recorder.Stop();
    std::vector<std::uint32_t> expectedSleeps;
    for (int i = 0; i < 16; ++i) {
      expectedSleeps.insert(expectedSleeps.end(), {rhythm.on, rhythm.off});
    }
    EXPECT_EQ(sleeps, expectedSleeps);
    ASSERT_EQ(recorder.commands.size(), 32u);
    for (std::size_t i = 0; i < 32; ++i) {
      EXPECT_EQ(Hex(recorder.commands[i].second), Hex(i % 2 == 0 ? kOn : kOff)) << i;
    }
  }
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(reports.empty());
}

// A signal during the cycles: the command in flight completes, OFF follows
// at once, no further cycle starts, and the close sends OFF once more.
TEST_F(RelayTest, ACloseAskedDuringTheCyclesStopsThemWithTheRelayOff) {
  Register(kDevices);
  // Asked during the second cycle's ON time.
  closing = [this] { return sleeps.size() >= 3; };
  Tform_main& window = ShownForm();
  CommandRecorder recorder(ports->Pty(kRelay));
  window.BitBtn4->click();
  EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{1000, 1000, 1000}));
  window.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  recorder.Stop();
  std::vector<std::string> sent;
  for (const auto& command : recorder.commands) {
    sent.push_back(Hex(command.second));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{Hex(kOn), Hex(kOff), Hex(kOn), Hex(kOff), Hex(kOff)}));
  EXPECT_TRUE(reports.empty());
}

// A forced end's OFF: from a thread other than the window's, on a handle of
// its own, to the port the relay list selects; nothing without a selection.
TEST_F(RelayTest, RelayOffNowSendsOffFromAnotherThread) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  CommandRecorder recorder(ports->Pty(kRelay));
  bool sent = false;
  std::thread([&] { sent = window.RelayOffNow(500); }).join();
  window.ListBox1->clearSelection();
  bool sentUnselected = true;
  std::thread([&] { sentUnselected = window.RelayOffNow(500); }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  recorder.Stop();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(sentUnselected);
  ASSERT_EQ(recorder.commands.size(), 1u);
  EXPECT_EQ(Hex(recorder.commands[0].second), Hex(kOff));
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(reports.empty());
}

TEST_F(RelayTest, TheOneSecondRhythmInRealTime) {
  realSleeps = true;
  Register(kDevices);
  Tform_main& window = ShownForm();
  CommandRecorder recorder(ports->Pty(kRelay));
  const auto started = std::chrono::steady_clock::now();
  window.BitBtn4->click();  // blocks for the whole run
  const auto ended = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  recorder.Stop();
  ASSERT_EQ(recorder.commands.size(), 32u);
  using std::chrono::milliseconds;
  // Each command follows the one before by the wait plus an open and a close
  // of the port: at least a second, and far less than five.
  for (std::size_t i = 1; i < recorder.commands.size(); ++i) {
    const auto gap = std::chrono::duration_cast<milliseconds>(recorder.commands[i].first -
                                                              recorder.commands[i - 1].first);
    EXPECT_GE(gap.count(), 950) << i;
    EXPECT_LT(gap.count(), 5000) << i;
  }
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(ended - started).count(), 32000);
}

// --- the blink step ----------------------------------------------------------------

struct BlinkCase {
  const char* name;
  enum { kFile, kFifo, kNothing, kFolder, kEmptyPath } notice;
  bool testTicked;
  bool follows;  // OFF, ON, ON, ON, ON, OFF; otherwise OFF every tick
};

void PrintTo(const BlinkCase& c, std::ostream* out) { *out << c.name; }

class BlinkTest : public RelayTest, public ::testing::WithParamInterface<BlinkCase> {};

TEST_P(BlinkTest, FollowsTheNotificationFile) {
  const BlinkCase& c = GetParam();
  Register(kDevices);
  char dir[] = "/tmp/tolvane-notice-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/soon.txt";
  if (c.notice == BlinkCase::kFile) {
    std::ofstream(path) << "soon\n";
  } else if (c.notice == BlinkCase::kFifo) {
    // Opening a FIFO with no writer would hang: it must only be looked at.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  } else if (c.notice == BlinkCase::kFolder) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  }
  Tform_main& window = ShownForm();
  window.Edit_mamonaku_file->setText(
      c.notice == BlinkCase::kEmptyPath ? QString() : QString::fromStdString(path));
  window.chk_tenmetu_test->setChecked(c.testTicked);

  std::string expected;
  for (int tick = 1; tick <= 6; ++tick) {
    window.Timer1Timer(window.Timer1);
    EXPECT_EQ(main_co, tick == 6 ? 1 : tick);
    expected += (c.follows && tick != 1 && tick != 6) ? kOn : kOff;
  }
  EXPECT_EQ(SentTo(kRelay), Hex(expected));
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(reports.empty());
  ::unlink(path.c_str());
  ::rmdir(path.c_str());
  ::rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, BlinkTest,
    ::testing::Values(BlinkCase{"file", BlinkCase::kFile, false, true},
                      BlinkCase{"fifo", BlinkCase::kFifo, false, true},
                      BlinkCase{"nothing", BlinkCase::kNothing, false, false},
                      BlinkCase{"nothing, test ticked", BlinkCase::kNothing, true, true},
                      BlinkCase{"folder", BlinkCase::kFolder, false, false},
                      BlinkCase{"empty path", BlinkCase::kEmptyPath, false, false}));

TEST_F(RelayTest, TheBlinkTimerIsConnectedButStoredIdle) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  EXPECT_FALSE(window.Timer1->isActive());
  window.Timer1->setInterval(10);
  window.Timer1->start();
  EXPECT_TRUE(WaitFor([] { return main_co >= 2; }));
  window.Timer1->stop();
  EXPECT_EQ(SentTo(kRelay).substr(0, 12), Hex(kOff));
}

// --- OFF at every close -------------------------------------------------------------

TEST_F(RelayTest, ClosingAfterAGpsRunSendsOffToTheReceiversPort) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  window.btn_gps->click();
  ASSERT_NE(window.Com1->Handle(), INVALID_HANDLE_VALUE);
  window.close();  // the close button's way
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(SentTo(kReceiver), Hex(kOff));
  EXPECT_EQ(SentTo(kRelay), "");
  EXPECT_EQ(window.Com1->Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(RelayTest, TheEighthSentenceAndThe301stTickCloseWithOff) {
  Register(kDevices);
  {
    Tform_main& window = ShownForm();
    window.btn_gps->click();
    window.reception.time_set_count = 7;
    // The receiver does not stop talking while the window closes: a line
    // every 40 ms keeps a 9600 bit/s line busy. (Faster, and what comes
    // would be more than a line carries, which reception takes for a
    // backlog that waited in the driver.)
    std::atomic<bool> quiet{false};
    std::thread receiver([&] {
      while (!quiet) {
        ports->Pty(kReceiver).WriteMaster("$GNGGA,031522.00,3541.1,N,13945.6,E,1\r\n",
                                          std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
    const bool closed = WaitFor([&] { return !window.isVisible(); });
    quiet = true;
    receiver.join();
    ASSERT_TRUE(closed);
    EXPECT_EQ(SentTo(kReceiver), Hex(kOff));
  }
  ResetUnitVariables();
  {
    Tform_main& window = ShownForm();
    ASSERT_EQ(Selected(window.ListBox1), 0);
    QTimer::singleShot(0, &window, [&] {
      for (int tick = 0; tick < 301; ++tick) {
        window.Timer_hanyouTimer(window.Timer_hanyou);
      }
    });
    QTimer::singleShot(std::chrono::seconds(30), [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(SentTo(kRelay), Hex(kOff));
  }
}

// The end of a desktop session: Qt's session management answers the session
// manager's "die" with a Quit event to the application, which closes the
// window through its close handler.
TEST_F(RelayTest, TheSessionsEndClosesWithOff) {
  Register(kDevices);
  Tform_main& window = ShownForm();
  ASSERT_EQ(Selected(window.ListBox1), 0);
  QTimer::singleShot(0, &window, [] {
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
  });
  QTimer::singleShot(std::chrono::seconds(30), [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(SentTo(kRelay), Hex(kOff));
}

}  // namespace
}  // namespace ui_test
