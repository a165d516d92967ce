// The device end of the line, in process: pacing by the clock it is given,
// nothing kept for a later opener, no loss to a slow reader when unpaced,
// commands read back, and sleeping until something happens.

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Simulator.h"
#include "tools/Pty.h"
#include "tools/SerialLine.h"

namespace tools::test {
namespace {

using LineClock = SerialLine::Clock;

// Cycles through 64 printable characters, '0' to 'o', so that a lost or swapped byte shifts the
// pattern and shows when compared.
std::string Pattern(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes += static_cast<char>('0' + i % 64);
  }
  return bytes;
}

// May return more than asked, since a read takes whatever is there up to its chunk size; callers
// compare exact sizes to catch bytes that came too early.
std::string ReadAtLeast(Terminal& port, std::size_t size) {
  return port.ReadUntil([size](const std::string& got) { return got.size() >= size; });
}

// What else arrives within a short quiet time.
std::string ReadRest(Terminal& port) {
  // The condition is never met, so each call lasts the full 150 ms unless the line hangs up.
  return port.ReadUntil([](const std::string&) { return false; }, 150ms);
}

// At least `size` bytes, then whatever else comes.
std::string ReadAll(Terminal& port, std::size_t size) {
  std::string got = ReadAtLeast(port, size);
  return got + ReadRest(port);
}

// Gives each test a fresh pty and one fixed instant. Pacing tests pass t0_ plus an offset to Send
// and Pump, so seconds of line time go by without sleeping.
class SerialLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_ = Pty::Open(error_);
    ASSERT_TRUE(pty_) << error_;
  }
  std::string error_;
  std::unique_ptr<Pty> pty_;
  const LineClock::time_point t0_ = LineClock::now();
};

TEST_F(SerialLineTest, BytesLeaveAtTheBitRateTenBitsEach) {
  struct Case {
    std::uint32_t rate;
    std::size_t queued;
    std::vector<std::pair<int, std::size_t>> arrived;  // ms after sending -> bytes by then
  };
  // Ten bits a byte makes 9600 baud 960 bytes a second, and only whole bytes count: 2 ms gives
  // 1.92, so 1, and 999 ms gives 959.04, so 959. At 115200, 173 ms gives 1992.96, so 1992, while
  // 174 ms would allow 2004 but only 2000 were queued.
  const std::vector<Case> cases = {
      {9600, 960, {{0, 0}, {1, 0}, {2, 1}, {500, 480}, {999, 959}, {1000, 960}, {5000, 960}}},
      {115200, 2000, {{100, 1152}, {173, 1992}, {174, 2000}}},
      {300, 40, {{33, 0}, {34, 1}, {1000, 30}, {2000, 40}}},
  };
  Terminal port(pty_->slavePath());
  ASSERT_TRUE(port.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SerialLine line(*pty_, c.rate);
    const std::string bytes = Pattern(c.queued);
    line.Send(bytes, t0_);
    std::string got;
    for (const auto& [ms, total] : c.arrived) {
      SCOPED_TRACE(ms);
      line.Pump(t0_ + std::chrono::milliseconds(ms));
      // Reads only what is still missing. The comparison comes first because the unsigned
      // difference would wrap if more had arrived than expected.
      got += total > got.size() ? ReadAtLeast(port, total - got.size()) : std::string();
      EXPECT_EQ(got.size(), total);
      EXPECT_EQ(line.queued(), c.queued - total);
    }
    // Catches surplus bytes, which would otherwise also spill into the next case, as all cases
    // share one pty.
    got += ReadRest(port);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(line.dropped(), 0u);
  }
}

TEST_F(SerialLineTest, AByteIsDoneWhenThePacingSaysNotWhenItWasPutOutLate) {
  Terminal port(pty_->slavePath());
  ASSERT_TRUE(port.ok());
  SerialLine line(*pty_, 9600);
  const auto byteTimes = [this](LineClock::time_point from, int bytes) {
    // Rounded to the clock's own tick so that the times can be compared exactly; one byte at 9600
    // lasts about 1.04 ms.
    return from + std::chrono::round<LineClock::duration>(
                      std::chrono::duration<double>(bytes * 10.0 / 9600));
  };
  line.Send(Pattern(100), t0_);
  line.Pump(t0_ + 50ms);  // 48 bytes due, all put out at once
  ASSERT_EQ(line.departed(), 48u);
  // Positions count from 0, so byte 47 is the 48th and ends at exactly 50 ms. Byte 0 is done after
  // 1.04 ms although both were put out at 50 ms.
  EXPECT_EQ(line.DoneAt(0), byteTimes(t0_, 1));
  EXPECT_EQ(line.DoneAt(47), byteTimes(t0_, 48));
  // 100 bytes take about 104 ms, so this empties the queue and leaves the line idle before t1.
  line.Pump(t0_ + 200ms);
  EXPECT_EQ(ReadAll(port, 100).size(), 100u);

  // The next burst, on a quiet line, is a spell of its own.
  const auto t1 = t0_ + 1s;
  // Positions run on across bursts: 100 departed and none queued make 100 the first of the new
  // burst.
  const std::uint64_t first = line.departed() + line.queued();
  line.Send(Pattern(10), t1);
  line.Pump(t1 + 5ms);
  EXPECT_EQ(line.DoneAt(first), byteTimes(t1, 1));
  EXPECT_FALSE(line.DoneAt(first - 1)) << "a byte of the spell before";
  EXPECT_EQ(ReadAll(port, 4).size(), 4u);

  SerialLine unpaced(*pty_, 0);
  unpaced.Send("x", t1);
  unpaced.Pump(t1);
  EXPECT_FALSE(unpaced.DoneAt(0)) << "no pacing, no time on the line";
}

TEST_F(SerialLineTest, WhatNobodyCanReceiveIsLostNotKeptForTheNextOpener) {
  SerialLine line(*pty_, 0);
  EXPECT_FALSE(pty_->HasOpener());
  line.Send("before any open;", LineClock::now());
  line.Pump(LineClock::now());
  // The text is 16 bytes long, and all of it counts as dropped.
  EXPECT_EQ(line.dropped(), 16u);

  {
    Terminal port(pty_->slavePath());
    ASSERT_TRUE(port.ok());
    EXPECT_TRUE(pty_->HasOpener());
    line.Send("while open;", LineClock::now());
    line.Pump(LineClock::now());
    EXPECT_EQ(ReadAll(port, 11), "while open;");
  }
  EXPECT_FALSE(pty_->HasOpener());
  line.Send("after the close;", LineClock::now());
  line.Pump(LineClock::now());
  // 16 from before and 16 now; the 11 bytes that were read in between do not count.
  EXPECT_EQ(line.dropped(), 32u);

  Terminal again(pty_->slavePath());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(ReadRest(again), "");
  line.Send("fresh", LineClock::now());
  line.Pump(LineClock::now());
  EXPECT_EQ(ReadAll(again, 5), "fresh");
}

TEST_F(SerialLineTest, UnpacedItWaitsForASlowReaderInsteadOfLosingBytes) {
  Terminal port(pty_->slavePath());
  ASSERT_TRUE(port.ok());
  SerialLine line(*pty_, 0);
  const std::string bytes = Pattern(48 * 1024);  // more than a pty holds
  line.Send(bytes, LineClock::now());
  line.Pump(LineClock::now());
  EXPECT_GT(line.queued(), 0u) << "the pty took it all; the case proves nothing";
  std::string got;
  const auto deadline = LineClock::now() + kPatience;
  // Each round takes what has arrived, which makes room in the pty, and then pumps again, since
  // queued bytes move on only in Pump. The deadline ends the loop if bytes go missing.
  while (got.size() < bytes.size() && LineClock::now() < deadline) {
    got += port.ReadUntil([](const std::string& g) { return !g.empty(); }, 100ms);
    line.Pump(LineClock::now());
  }
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes) << "bytes lost or out of order";
  EXPECT_EQ(line.dropped(), 0u);
}

TEST_F(SerialLineTest, ReceivedBytesComeBackAsCommandGroups) {
  Terminal port(pty_->slavePath());
  ASSERT_TRUE(port.ok());
  SerialLine line(*pty_, 9600);
  // One whole command and a stray byte, which must not be joined to it or hold it back.
  ASSERT_TRUE(port.Write(std::string("\xA0\x01\x01\xA2\x7F", 5)));
  line.Wait(-1, LineClock::now() + kPatience);
  const auto now = LineClock::now();
  EXPECT_EQ(line.Pump(now), std::vector<std::string>{std::string("\xA0\x01\x01\xA2", 4)});
  // The stray byte is held for 200 ms, counted from the Pump that read it, and then handed over as
  // a group of its own.
  EXPECT_TRUE(line.Pump(now + 199ms).empty());
  EXPECT_EQ(line.Pump(now + 200ms), std::vector<std::string>{"\x7F"});

  // Written and closed before we look: still there to read.
  ASSERT_TRUE(port.Write(std::string("\xA0\x01\x00\xA1", 4)));
  port.Close();
  line.Wait(-1, LineClock::now() + kPatience);
  EXPECT_EQ(line.Pump(LineClock::now()),
            std::vector<std::string>{std::string("\xA0\x01\x00\xA1", 4)});
}

TEST_F(SerialLineTest, WaitEndsForANewOpenerAndForAStopRequest) {
  SerialLine line(*pty_, 0);
  // Opens only after Wait has begun, then holds the tty for half a second so that HasOpener can
  // still see it.
  std::thread opener([path = pty_->slavePath()] {
    ::usleep(100'000);
    Terminal port(path);
    ::usleep(500'000);
  });
  const auto before = LineClock::now();
  line.Wait(-1, before + kPatience);
  // Has to be asked before the join, because the thread closes its Terminal when it ends.
  const bool opened = pty_->HasOpener();
  opener.join();
  EXPECT_TRUE(opened);
  EXPECT_LT(LineClock::now() - before, kPatience / 2) << "slept through the open";

  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  // The byte is in the pipe before Wait starts, so a stop requested earlier must end the wait too.
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  const auto again = LineClock::now();
  line.Wait(stop[0], again + kPatience);
  EXPECT_LT(LineClock::now() - again, kPatience / 2) << "slept through the stop";
  ::close(stop[0]);
  ::close(stop[1]);
}

TEST_F(SerialLineTest, ClosingTheDeviceHangsUpTheLine) {
  Terminal port(pty_->slavePath());
  ASSERT_TRUE(port.ok());
  pty_->Close();
  // With a condition that is never met, only the hang-up or running out of patience ends this
  // read; hungUp tells which.
  port.ReadUntil([](const std::string&) { return false; });
  EXPECT_TRUE(port.hungUp);
  EXPECT_FALSE(pty_->HasOpener());
  EXPECT_EQ(pty_->Write("x").written, 0u);
}

}  // namespace
}  // namespace tools::test
