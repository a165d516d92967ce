// The device goes away (the pty master closes) in the middle of an operation.
#include "DriverFixture.h"

namespace platform::test {
namespace {

using namespace std::chrono_literals;

enum class Pending { kRead, kWait, kWrite };

class Hangup : public DriverTest, public ::testing::WithParamInterface<Pending> {};

// Runs once per kind of operation: one is left pending, the master end closes, and the pending
// call and then all three kinds of call must fail with the same error.
TEST_P(Hangup, FailsThePendingOperationAndEveryLaterOneWithoutSpinning) {
  HANDLE port = OpenPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // OpenPort's time-outs would end an empty read after 3 s, inside the 5 s Finish allows, and as a
  // success. With all zeros the read waits for its full 16 bytes, so only the hang-up can end it.
  ASSERT_TRUE(SetTimeouts(port, 0, 0, 0));
  ASSERT_TRUE(api_.SetCommMask(port, EV_RXCHAR | EV_BREAK | EV_ERR));
  OVERLAPPED ov{};
  ov.hEvent = NewEvent();
  char buffer[16] = {};
  // Nobody reads the master end: a write this big fills the kernel's buffers
  // and stays pending (no write time-out).
  const std::vector<char> lots(1 << 20, 'x');
  DWORD word = 0;
  BOOL started = FALSE;
  switch (GetParam()) {
    case Pending::kRead:
      started = api_.ReadFile(port, buffer, sizeof buffer, &word, &ov);
      break;
    case Pending::kWait:
      started = api_.WaitCommEvent(port, &word, &ov);
      break;
    case Pending::kWrite:
      started = api_.WriteFile(port, lots.data(), static_cast<DWORD>(lots.size()), &word, &ov);
      break;
  }
  // A call that completed at once would leave nothing for the hang-up to interrupt, so the test
  // stops here.
  ASSERT_FALSE(started);
  ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);

  pty_.CloseMaster();
  DWORD n = 0;
  EXPECT_FALSE(Finish(port, ov, n));
  EXPECT_EQ(api_.GetLastError(), ERROR_DEVICE_NOT_CONNECTED);

  // The first operation is over, so its OVERLAPPED can be used again whichever kind it was.
  EXPECT_FALSE(api_.ReadFile(port, buffer, sizeof buffer, &word, &ov));
  EXPECT_EQ(api_.GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(api_.WaitCommEvent(port, &word, &ov));
  EXPECT_EQ(api_.GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(api_.WriteFile(port, "x", 1, &word, &ov));
  EXPECT_EQ(api_.GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  COMSTAT stat{};
  // A nonzero start value shows that the failing call still fills in the structure.
  stat.cbInQue = 99;
  EXPECT_FALSE(api_.ClearCommError(port, &word, &stat));
  EXPECT_EQ(stat.cbInQue, 0u);

  // The I/O thread now sleeps until the port is closed.
  std::this_thread::sleep_for(50ms);
  // The count is -1 when no thread has that name, so this also checks that the thread outlives the
  // hang-up.
  const std::int64_t before = ThreadSwitches(kIoThread);
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(300ms);
  // Even one wake-up in the 300 ms fails this.
  EXPECT_EQ(ThreadSwitches(kIoThread), before);

  Close(port);
  EXPECT_EQ(ThreadSwitches(kIoThread), -1);
}

INSTANTIATE_TEST_SUITE_P(During, Hangup,
                         ::testing::Values(Pending::kRead, Pending::kWait, Pending::kWrite),
                         [](const ::testing::TestParamInfo<Pending>& p) {
                           switch (p.param) {
                             case Pending::kRead:
                               return "Read";
                             case Pending::kWait:
                               return "Wait";
                             case Pending::kWrite:
                               return "Write";
                           }
                           return "?";
                         });

}  // namespace
}  // namespace platform::test
