// Line settings and queue sizes on a pty.
#include <termios.h>

#include <cstring>
#include <functional>

#include "DriverFixture.h"

namespace platform::test {
namespace {

// Checks how line settings given to SetCommState land in a pty's termios and read back through
// GetCommState, and that a small input queue loses no bytes. ComponentDcb reads the port's current
// DCB and overwrites the rate, framing, flags and flow-control fields, so it needs an open port.
// Both parameterized suites start from that DCB and let a row's lambda alter it just before
// SetCommState. One expects the change to hold, the other expects an error and an unchanged port.
DCB ComponentDcb(HANDLE port, SerialApi& api, DWORD flags) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  EXPECT_TRUE(api.GetCommState(port, &dcb));
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  SetDcbFlags(dcb, flags);
  dcb.XonLim = 512;
  dcb.XoffLim = 512;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  return dcb;
}

// Compares member by member, because a memcmp of the whole struct would also read any padding.
// Only the c_cc array is compared as raw bytes.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

struct Stored {
  const char* name;
  std::function<void(DCB&)> change;
  tcflag_t cflags;  // expected within CSTOPB | CRTSCTS
  tcflag_t iflags;  // expected within IXON | IXOFF
  speed_t speed;    // expected termios speed; CBAUDEX alone means BOTHER (any rate)
};

class StoredSettings : public DriverTest, public ::testing::WithParamInterface<Stored> {};

TEST_P(StoredSettings, RoundTripThroughThePort) {
  const Stored& c = GetParam();
  HANDLE port = OpenPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DCB dcb = ComponentDcb(port, api_, 0x1013);
  // These three characters have no termios check below; only the byte comparison of the DCBs
  // covers them.
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1A;
  dcb.EvtChar = '\n';
  // Runs last so that a row can override any default, such as 'Q' replacing 17 as XonChar.
  c.change(dcb);
  ASSERT_TRUE(api_.SetCommState(port, &dcb)) << api_.GetLastError();

  DCB back{};
  ASSERT_TRUE(api_.GetCommState(port, &back));
  // Compares all bytes, DCBlength included. `back` starts zeroed, so GetCommState itself must fill
  // in the length.
  EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0);

  // Looks at the tty itself, since a driver that merely remembered the DCB would pass the
  // comparison above.
  const auto tio = pty_.SlaveTermios();
  ASSERT_TRUE(tio);
  EXPECT_EQ(tio->c_cflag & (CSTOPB | CRTSCTS), c.cflags);
  EXPECT_EQ(tio->c_iflag & (IXON | IXOFF), c.iflags);
  EXPECT_EQ(tio->c_cflag & CBAUD, c.speed);
  EXPECT_EQ(tio->c_cc[VSTART], static_cast<cc_t>(dcb.XonChar));
  EXPECT_EQ(tio->c_cc[VSTOP], static_cast<cc_t>(dcb.XoffChar));
  // Raw and marking, whatever the settings.
  EXPECT_EQ(tio->c_lflag & (ICANON | ECHO | ISIG), 0u);
  // Masking three bits and expecting one also proves that IGNBRK and BRKINT are off, so a break is
  // neither dropped nor turned into a signal.
  EXPECT_EQ(tio->c_iflag & (PARMRK | IGNBRK | BRKINT), static_cast<tcflag_t>(PARMRK));

  // A new open starts from what the tty holds.
  Close(port);
  port = OpenPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Only a few fields are compared here: termios has no place for others, such as XonLim.
  DCB reopened{};
  ASSERT_TRUE(api_.GetCommState(port, &reopened));
  EXPECT_EQ(reopened.BaudRate, dcb.BaudRate);
  EXPECT_EQ(reopened.StopBits, dcb.StopBits);
  EXPECT_EQ(reopened.fOutxCtsFlow, dcb.fOutxCtsFlow);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StoredSettings,
    ::testing::Values(Stored{"Component9600None", [](DCB&) {}, 0, 0, B9600},
                      Stored{"RtsCts115200",
                             [](DCB& d) {
                               d.BaudRate = 115200;
                               SetDcbFlags(d, 0x2017);
                             },
                             CRTSCTS, 0, B115200},
                      Stored{"XonXoffOwnCharacters",
                             [](DCB& d) {
                               // Differs from the default 0x1013 by the two bits 0x0300, which
                               // must show up as IXON and IXOFF.
                               SetDcbFlags(d, 0x1313);
                               d.XonChar = 'Q';
                               d.XoffChar = 'S';
                             },
                             0, IXON | IXOFF, B9600},
                      Stored{"TwoStopBits", [](DCB& d) { d.StopBits = TWOSTOPBITS; }, CSTOPB, 0,
                             B9600},
                      Stored{"Rate250000",
                             [](DCB& d) {
                               // Has no B constant in termios, so the rate itself is checked by
                               // the DCB comparisons.
                               d.BaudRate = 250000;
                               d.XonLim = 250;
                               d.XoffLim = 250;
                             },
                             0, 0, CBAUDEX}),
    [](const ::testing::TestParamInfo<Stored>& p) { return std::string(p.param.name); });

struct Refused {
  const char* name;
  std::function<void(DCB&)> change;
  DWORD error;
};

class RefusedSettings : public DriverTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedSettings, LeaveThePortAsItWas) {
  const Refused& c = GetParam();
  HANDLE port = OpenPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Start from settings that a careless restore would lose: an odd rate, RTS/CTS.
  DCB good = ComponentDcb(port, api_, 0x2017);
  good.BaudRate = 250000;
  ASSERT_TRUE(api_.SetCommState(port, &good)) << api_.GetLastError();
  // Read back instead of reusing `good`, so the later comparison is between two answers of the
  // driver.
  DCB before{};
  ASSERT_TRUE(api_.GetCommState(port, &before));
  const auto termiosBefore = pty_.SlaveTermios();
  ASSERT_TRUE(termiosBefore);

  DCB bad = good;
  bad.BaudRate = 9600;  // everything else changes too, so a half-applied DCB would show
  // Drops the RTS/CTS flow control of 0x2017, so CRTSCTS would vanish from the termios if this
  // were applied.
  SetDcbFlags(bad, 0x1013);
  c.change(bad);
  // Not fatal, so the state comparisons below still run if the call wrongly succeeds.
  EXPECT_FALSE(api_.SetCommState(port, &bad));
  EXPECT_EQ(api_.GetLastError(), c.error);

  DCB after{};
  ASSERT_TRUE(api_.GetCommState(port, &after));
  EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
  const auto termiosAfter = pty_.SlaveTermios();
  ASSERT_TRUE(termiosAfter);
  EXPECT_TRUE(SameTermios(*termiosAfter, *termiosBefore));
}

// Each row spoils one setting of an otherwise acceptable DCB. The cast turns -5 into 4294967291,
// which must be refused as a rate.
INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedSettings,
    ::testing::Values(
        Refused{"RateZero", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER},
        Refused{"RateNegative", [](DCB& d) { d.BaudRate = static_cast<DWORD>(-5); },
                ERROR_INVALID_PARAMETER},
        Refused{"NineDataBits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER},
        Refused{"OneAndAHalfStopWithEightBits", [](DCB& d) { d.StopBits = ONE5STOPBITS; },
                ERROR_INVALID_PARAMETER},
        Refused{"DtrDsrFlow", [](DCB& d) { SetDcbFlags(d, 0x102B); }, ERROR_NOT_SUPPORTED},
        // A pty keeps 8 data bits and no parity whatever it is told: the
        // driver notices and puts everything back.
        Refused{"SevenBitsOnAPty", [](DCB& d) { d.ByteSize = 7; }, ERROR_NOT_SUPPORTED},
        Refused{"ParityOnAPty", [](DCB& d) { d.Parity = EVENPARITY; }, ERROR_NOT_SUPPORTED}),
    [](const ::testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

TEST_F(DriverTest, FullInputQueueLeavesTheRestToTheKernelAndLosesNothing) {
  HANDLE port = OpenPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(api_.SetupComm(port, 16, 16));
  std::string sent;
  for (int i = 0; i < 1000; ++i) {
    // Values run from 0 to 250 and then wrap, so byte 251 is 0 again. The period is no multiple of
    // 16, so a lost or repeated queueful would shift the pattern.
    sent.push_back(static_cast<char>(i % 251));
  }
  ASSERT_TRUE(pty_.WriteMaster(sent));
  ASSERT_TRUE(WaitForQueued(port, 16));
  // Gives a driver that reads past its limit time to show it: 984 of the 1000 bytes must still be
  // outside the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Stat(port).cbInQue, 16u);

  ASSERT_TRUE(SetTimeouts(port, 0, 0, 0));  // wait for all of it
  std::string got(sent.size(), '\0');
  OVERLAPPED ov{};
  ov.hEvent = NewEvent();
  DWORD n = 0;
  // A true return means the read finished at once and `n` is set. Otherwise it must be pending,
  // and Finish supplies the count.
  if (!api_.ReadFile(port, got.data(), static_cast<DWORD>(got.size()), &n, &ov)) {
    ASSERT_EQ(api_.GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(Finish(port, ov, n));
  }
  EXPECT_EQ(n, sent.size());
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace platform::test
