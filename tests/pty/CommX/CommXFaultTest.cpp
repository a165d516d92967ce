// The component on the real Linux driver when the device misbehaves: it
// vanishes (the pty's master end closes) in the middle of a sentence, under a
// pending read or under a write that cannot finish; or another process holds
// the port already. Nothing may crash, spin or leak, and the component must
// still close.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommX.h"
#include "CommXTestLoop.h"
#include "ProcessLoad.h"
#include "PtyPort.h"
#include "platform/SerialApi.h"

namespace commx_test {
namespace {

using namespace std::chrono_literals;
using platform::test::MeasureProcessLoad;

constexpr int kPort = 7;

class CommXFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << pty.error();
    com = std::make_unique<TCommX>(nullptr, platform::DefaultSerialApi(), loop);
    com->SetPortNo(kPort);
    com->SetFlowCtrl(cfcNone);
    com->SetBitRate(115200);
  }

  void TearDown() override {
    com.reset();
    EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; }));
  }

  // Runs the message loop for a second, as the window would, and checks that
  // the process stays idle meanwhile: a spinning thread would burn about a
  // second of CPU, one looping on short sleeps would switch hundreds of times.
  void ExpectIdleForASecond() {
    const auto before = MeasureProcessLoad();
    loop.RunUntil([] { return false; }, 1s);
    const auto after = MeasureProcessLoad();
    EXPECT_LT(after.cpuSeconds - before.cpuSeconds, 0.3) << "busy after the hang-up";
    EXPECT_LT(after.workerSwitches - before.workerSwitches, 100)
        << "worker threads keep waking after the hang-up";
  }

  // The component closes and its threads end.
  void ExpectCleanClose() {
    com->PortClose();
    EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; }));
  }

  platform::test::PtyPort pty{kPort};
  TestLoop loop;
  std::unique_ptr<TCommX> com;
};

TEST_F(CommXFaultTest, ReceiverHangsUpInTheMiddleOfASentence) {
  std::string got;
  int receives = 0;
  int errors = 0;
  com->SetOnReceive([&](TObject*, std::int32_t size) {
    ++receives;
    std::vector<char16_t> buf(static_cast<std::size_t>(size) / 2 + 1);
    const std::int32_t n = com->ReceiveBlock(buf.data(), size);
    if (n > 0) {
      got.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
    }
  });
  com->SetOnError([&](TObject*, std::int32_t) { ++errors; });
  com->PortOpen();
  const std::string half = "$GNGGA,031522.00,3539.0";
  ASSERT_TRUE(pty.WriteMaster(half));
  ASSERT_TRUE(loop.RunUntil([&] { return got == half; })) << got;

  pty.CloseMaster();
  loop.RunUntil([] { return false; }, 200ms);
  const int receivesAtHangup = receives;
  ExpectIdleForASecond();
  EXPECT_EQ(got, half) << "bytes appeared from nowhere";
  EXPECT_EQ(receives, receivesAtHangup) << "receive events went on after the hang-up";
  EXPECT_EQ(errors, 0) << "a hang-up is no line error";

  // What the program still does with a dead port fails quietly.
  EXPECT_EQ(com->ReceiveChar(), -1);
  EXPECT_EQ(com->GetReceiveLength(), 0);
  ExpectCleanClose();
}

TEST_F(CommXFaultTest, ReceiverHangsUpDuringAPendingRead) {
  com->SetTimeOutReceive(30000);  // the window's setting: the read would wait that long
  com->PortOpen();

  // Nothing there: the read waits for the bytes to come.
  std::thread hangup([&] {
    std::this_thread::sleep_for(300ms);
    pty.CloseMaster();
  });
  char16_t buf[4] = {};
  const auto started = std::chrono::steady_clock::now();
  const std::int32_t n = com->ReceiveBlock(buf, 4);
  const auto waited = std::chrono::steady_clock::now() - started;
  hangup.join();
  EXPECT_EQ(n, -1);
  EXPECT_LT(waited, 15s) << "the read waited for its time-out, not for the hang-up";

  ExpectIdleForASecond();
  EXPECT_EQ(com->ReceiveBlock(buf, 4), -1);
  ExpectCleanClose();
}

TEST_F(CommXFaultTest, ReceiverHangsUpUnderAWriteThatCannotFinish) {
  com->SetTimeOutTrans(30000);
  com->SetBufLenTrans(65536);
  com->PortOpen();
  // Nobody reads the master end: once the kernel's buffers are full the
  // first write stays pending, and the blocks behind it wait.
  const std::string lots(4 * 65536, 'x');
  ASSERT_TRUE(com->TransString(lots));
  loop.RunUntil([] { return false; }, 500ms);
  ASSERT_GT(com->GetTransLength(), 0) << "everything went out: nothing was left pending";

  pty.CloseMaster();
  EXPECT_TRUE(loop.RunUntil([&] { return com->GetTransLength() == 0; }))
      << com->GetTransLength() << " bytes still outstanding after the hang-up";
  ExpectIdleForASecond();
  // Later sends are taken and given up at once, never stuck.
  EXPECT_TRUE(com->TransString("more"));
  EXPECT_TRUE(loop.RunUntil([&] { return com->GetTransLength() == 0; }));
  ExpectCleanClose();
}

// --- the port already taken by another process ---------------------------------

enum class Holder { kDriver, kFlock, kExclusiveTty };

const char* HolderName(Holder holder) {
  switch (holder) {
    case Holder::kDriver:
      return "OurDriver";
    case Holder::kFlock:
      return "Flock";
    case Holder::kExclusiveTty:
      return "Tiocexcl";
  }
  return "?";
}

// In the child: takes the port the way `holder` says; true once it is held.
bool Hold(Holder holder, const platform::test::PtyPort& pty) {
  if (holder == Holder::kDriver) {
    platform::SerialApi& api = platform::DefaultSerialApi();
    return api.CreateFileW(pty.devicePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr) != INVALID_HANDLE_VALUE;
  }
  const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  return holder == Holder::kFlock ? ::flock(fd, LOCK_EX | LOCK_NB) == 0
                                  : ::ioctl(fd, TIOCEXCL) == 0;
}

class HeldPort : public CommXFaultTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(HeldPort, OpenFailsAndLeavesNothingBehind) {
  if (GetParam() == Holder::kExclusiveTty && ::geteuid() == 0) {
    GTEST_SKIP() << "exclusive mode does not keep root out";
  }
  // One open and close first: a sanitizer's runtime starts a helper thread
  // of its own with the first thread we make, and it stays.
  com->PortOpen();
  com->PortClose();
  ASSERT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; }));

  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const char held = Hold(GetParam(), pty) ? '1' : '0';
    (void)!::write(ready[1], &held, 1);
    char ignored = 0;
    (void)!::read(release[0], &ignored, 1);  // until the test lets go
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, '1') << "the other process could not take the port";

  const std::size_t tasks = platform::test::CountEntries("/proc/self/task");
  const std::size_t fds = platform::test::CountEntries("/proc/self/fd");
  bool refused = false;
  try {
    com->PortOpen();
  } catch (const ECommError& e) {
    refused = true;
    EXPECT_STREQ(e.what(), "ポートをオープンできませんでした");
  }
  EXPECT_TRUE(refused) << "opened a port that another process holds";
  EXPECT_EQ(com->Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(TThread::RunningCount(), 0u);
  EXPECT_EQ(platform::test::CountEntries("/proc/self/fd"), fds);
  EXPECT_EQ(platform::test::CountEntries("/proc/self/task"), tasks);

  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Once the other process is gone the port is ours again.
  EXPECT_NO_THROW(com->PortOpen());
  EXPECT_NE(com->Handle(), INVALID_HANDLE_VALUE);
  ExpectCleanClose();
}

INSTANTIATE_TEST_SUITE_P(By, HeldPort,
                         ::testing::Values(Holder::kDriver, Holder::kFlock, Holder::kExclusiveTty),
                         [](const ::testing::TestParamInfo<Holder>& p) {
                           return std::string(HolderName(p.param));
                         });

}  // namespace
}  // namespace commx_test
