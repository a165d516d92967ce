// The component on the real Linux driver, a pseudo-terminal's master end
// standing in for the device.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CommX.h"
#include "CommXTestLoop.h"
#include "ForwardingSerialApi.h"
#include "ProcessLoad.h"
#include "PtyPort.h"
#include "ShortSleepSerialApi.h"
#include "linux/Port.h"
#include "platform/SerialApi.h"

namespace commx_test {
namespace {

constexpr int kPort = 7;

class CommXPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << pty.error();
    com = std::make_unique<TCommX>(nullptr, platform::DefaultSerialApi(), loop);
    com->SetPortNo(kPort);
    com->SetFlowCtrl(cfcNone);  // a pty has no modem lines to hold us up
    com->SetBitRate(115200);
  }

  void TearDown() override {
    com.reset();
    EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; }));
  }

  platform::test::PtyPort pty{kPort};
  TestLoop loop;
  platform::test::ShortSleepSerialApi shortSleepApi{platform::DefaultSerialApi()};
  std::unique_ptr<TCommX> com;
};

TEST_F(CommXPtyTest, BytesGoBothWays) {
  com->PortOpen();
  ASSERT_NE(com->Handle(), INVALID_HANDLE_VALUE);

  ASSERT_TRUE(com->TransString("hello\r\n"));
  ASSERT_TRUE(com->TransChar(u'A'));
  EXPECT_EQ(pty.ReadMaster(9), std::string("hello\r\nA\0", 9));
  EXPECT_TRUE(WaitFor([&] { return com->GetTransLength() == 0; }));

  std::string got;
  std::vector<std::int32_t> sizes;
  com->SetOnReceive([&](TObject* sender, std::int32_t size) {
    EXPECT_EQ(sender, com.get());
    sizes.push_back(size);
    std::vector<char16_t> buf(static_cast<std::size_t>(size + 1) / 2 + 1);
    std::int32_t const n = com->ReceiveBlock(buf.data(), size);
    ASSERT_EQ(n, size);
    got.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
  });
  std::string const sent("\r\n\xFF\x00$GNGGA,123519\x7F", 16);
  ASSERT_TRUE(pty.WriteMaster(sent));
  ASSERT_TRUE(loop.RunUntil([&] { return got.size() >= sent.size(); }));
  EXPECT_EQ(got, sent);
  for (std::int32_t const s : sizes) {
    EXPECT_GE(s, 1);
  }
}

TEST_F(CommXPtyTest, ReceiveCharGivesEachByteValue) {
  com->PortOpen();
  std::string const bytes("\x0D\x0A\xFF\x00\x80", 5);
  ASSERT_TRUE(pty.WriteMaster(bytes));
  ASSERT_TRUE(WaitFor([&] { return com->GetReceiveLength() == 5; }));
  for (char const c : bytes) {
    EXPECT_EQ(com->ReceiveChar(), static_cast<unsigned char>(c));
  }
  EXPECT_EQ(com->GetReceiveLength(), 0);
}

TEST_F(CommXPtyTest, OneByteReadPerEventLeavesTheRestCounted) {
  std::vector<std::int32_t> sizes;
  std::string got;
  com->SetOnReceive([&](TObject*, std::int32_t size) {
    sizes.push_back(size);
    got.push_back(static_cast<char>(com->ReceiveChar()));
  });
  com->PortOpen();
  ASSERT_TRUE(pty.WriteMaster("abc"));
  ASSERT_TRUE(loop.RunUntil([&] { return sizes.size() == 1; }));
  ASSERT_TRUE(pty.WriteMaster("d"));
  ASSERT_TRUE(loop.RunUntil([&] { return sizes.size() == 2; }));
  EXPECT_EQ(got, "ab");
  // What the handler left is reported again with the next arrival.
  EXPECT_GE(sizes[1], 2);
  EXPECT_TRUE(WaitFor([&] { return com->GetReceiveLength() == 2; }));
}

TEST_F(CommXPtyTest, PortCloseInsideOnReceive) {
  int events = 0;
  com->SetOnReceive([&](TObject*, std::int32_t) {
    ++events;
    com->PortClose();
  });
  com->PortOpen();
  ASSERT_TRUE(pty.WriteMaster("x"));
  ASSERT_TRUE(loop.RunUntil([&] { return com->Handle() == INVALID_HANDLE_VALUE; }));
  EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; }));
  ASSERT_TRUE(pty.WriteMaster("more"));
  loop.RunUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(events, 1);

  // The port opens again as if nothing happened.
  com->SetOnReceive([&](TObject*, std::int32_t) { ++events; });
  com->PortOpen();
  ASSERT_TRUE(pty.WriteMaster("y"));
  ASSERT_TRUE(loop.RunUntil([&] { return events == 2; }));
}

TEST_F(CommXPtyTest, ManyOpenCloseCyclesWithTrafficLeaveNothingBehind) {
  // The real driver with only its pauses cut short (ShortSleepSerialApi.h):
  // each open and close pauses about 0.4 s, which over a thousand cycles
  // would be minutes of nothing.
  com = std::make_unique<TCommX>(nullptr, shortSleepApi, loop);
  com->SetPortNo(kPort);
  com->SetFlowCtrl(cfcNone);
  com->SetBitRate(115200);
  // One cycle first: a sanitizer's runtime starts a helper thread of its own
  // with the first thread we make, and it stays.
  com->PortOpen();
  com->PortClose();
  ASSERT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; }));
  std::size_t const tasks = platform::test::CountEntries("/proc/self/task");
  std::size_t const fds = platform::test::CountEntries("/proc/self/fd");
  std::int32_t received = 0;
  com->SetOnReceive([&](TObject*, std::int32_t size) {
    std::vector<char16_t> buf(static_cast<std::size_t>(size) + 1);
    std::int32_t const n = com->ReceiveBlock(buf.data(), size);
    EXPECT_EQ(n, size);
    received += n;
  });
  constexpr int kCycles = 1000;
  for (int i = 0; i < kCycles; ++i) {
    com->PortOpen();
    ASSERT_TRUE(com->TransString("ping")) << i;
    ASSERT_TRUE(pty.WriteMaster("pong")) << i;
    ASSERT_TRUE(loop.RunUntil([&] { return received == 4 * (i + 1); })) << i;
    EXPECT_EQ(pty.ReadMaster(4), "ping") << i;
    com->PortClose();
  }
  EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return platform::test::CountEntries("/proc/self/task") == tasks; }))
      << platform::test::CountEntries("/proc/self/task") << " threads, " << tasks << " before";
  EXPECT_EQ(platform::test::CountEntries("/proc/self/fd"), fds);
}

// A UART's output queue, which a pseudo-terminal lacks: the kernel "holds"
// this many bytes for the line until the test lets them go.
std::atomic<int> heldForTheLine{0};
int HeldForTheLine(int /*fd*/) { return heldForTheLine.load(); }

// The real driver, with the time of each change of RTS noted.
class RtsRecorder final : public platform::test::ForwardingSerialApi {
 public:
  using ForwardingSerialApi::ForwardingSerialApi;
  BOOL EscapeCommFunction(HANDLE port, DWORD function) override {
    if (function == SETRTS || function == CLRRTS) {
      std::lock_guard lock(mutex_);
      changes_.emplace_back(function, std::chrono::steady_clock::now());
    }
    return inner_.EscapeCommFunction(port, function);
  }
  std::vector<std::pair<DWORD, std::chrono::steady_clock::time_point>> Changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<DWORD, std::chrono::steady_clock::time_point>> changes_;
};

class CommXHalfDuplexTest : public CommXPtyTest {
 protected:
  void SetUp() override {
    CommXPtyTest::SetUp();
    com = std::make_unique<TCommX>(nullptr, api, loop);
    com->SetPortNo(kPort);
    com->SetFlowCtrl(cfcHalfHigh);
    com->SetBitRate(9600);
    platform::linux_os::Port::SetOutputProbe(&HeldForTheLine);
  }
  void TearDown() override {
    com.reset();
    platform::linux_os::Port::SetOutputProbe(nullptr);
    heldForTheLine = 0;
    CommXPtyTest::TearDown();
  }

  RtsRecorder api{platform::DefaultSerialApi()};
};

TEST_F(CommXHalfDuplexTest, RtsFallsOnlyAfterTheLastByteLeft) {
  com->PortOpen();
  const std::size_t before = api.Changes().size();

  heldForTheLine = 4;
  ASSERT_TRUE(com->TransString("abcd"));
  EXPECT_EQ(pty.ReadMaster(4), "abcd");
  // The line is busy with them for a while; RTS must stay up meanwhile.
  loop.RunUntil([] { return false; }, std::chrono::milliseconds(300));
  const auto lineFree = std::chrono::steady_clock::now();
  heldForTheLine = 0;
  ASSERT_TRUE(loop.RunUntil([&] { return api.Changes().size() >= before + 2; }));
  const auto changes = api.Changes();
  EXPECT_EQ(changes[before].first, static_cast<DWORD>(SETRTS));
  EXPECT_EQ(changes[before + 1].first, static_cast<DWORD>(CLRRTS));
  EXPECT_GE(changes[before + 1].second, lineFree) << "RTS fell while the last bytes were queued";
}

}  // namespace
}  // namespace commx_test
