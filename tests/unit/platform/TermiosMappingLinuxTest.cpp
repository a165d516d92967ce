/*
 * Checks the translation of Win32 line settings (DCB) to termios and back, without opening a port.
 * Each test takes the DCB from ComponentDcb, changes a few fields and hands it to DcbToTermios
 * with the cooked state of a tty. Accepted settings are compared flag by flag and then go back
 * through TermiosToDcb, once into a copy of the original and once into a default DCB. For refused
 * settings only the error code counts.
 */
#include "linux/TermiosMapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace platform::linux_os {
namespace {

// The component's own line settings: 9600 8N1, flags from its flow-control table.
DCB ComponentDcb(DWORD flags) {
  // flags is the DCB's bit field as one word. The usual 0x1013 is binary mode (0x1), parity
  // checking (0x2), DTR enabled (0x10) and RTS enabled (0x1000). It is set in one go, so it
  // replaces all flags that DefaultDcb gave.
  DCB dcb = DefaultDcb();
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

// A tty as a login shell would have it, with flags the mapping must clear (ICRNL, OPOST, ICANON,
// BRKINT, IGNPAR) and without CLOCAL, which it must add. The speed differs from the 9600 of
// ComponentDcb, so a rate that was not carried over would show.
termios CookedTty() {
  termios tio{};
  tio.c_iflag = ICRNL | IXON | BRKINT | IGNPAR;
  tio.c_oflag = OPOST | ONLCR;
  tio.c_cflag = CS8 | CREAD | HUPCL;
  tio.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  cfsetspeed(&tio, B38400);
  return tio;
}

// The expected flags are compared exactly within these masks, so a flag too many fails just as a
// missing one does.
constexpr tcflag_t kLineCflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
constexpr tcflag_t kLineIflags = INPCK | IXON | IXOFF | PARMRK | IGNBRK | BRKINT | IGNPAR;

struct Accepted {
  const char* name;
  std::function<void(DCB&)> change;
  tcflag_t cflags;  // within kLineCflags
  tcflag_t iflags;  // within kLineIflags
  // False where the rate has no B constant, such as 250000; the test then checks only
  // request.rate, not the speed inside tio.
  bool standardRate;
  // The level asked for: 1 on, 0 off. For rts, -1 goes with RTS handshake, where flow control
  // moves the line and no fixed level applies.
  int dtr;
  int rts;
};

class DcbAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(DcbAccepted, MapsToTermiosAndBack) {
  const Accepted& c = GetParam();
  DCB dcb = ComponentDcb(0x1013);
  c.change(dcb);
  TermiosRequest request;
  ASSERT_EQ(DcbToTermios(dcb, CookedTty(), request), ERROR_SUCCESS);

  const termios& tio = request.tio;
  EXPECT_EQ(tio.c_cflag & kLineCflags, c.cflags);
  EXPECT_EQ(tio.c_iflag & kLineIflags, c.iflags);
  EXPECT_EQ(request.standardRate, c.standardRate);
  EXPECT_EQ(request.rate, dcb.BaudRate);
  if (c.standardRate) {
    EXPECT_EQ(cfgetospeed(&tio), StandardSpeed(dcb.BaudRate));
  }
  EXPECT_EQ(request.dtr, c.dtr);
  EXPECT_EQ(request.rts, c.rts);
  EXPECT_EQ(tio.c_cc[VSTART], static_cast<cc_t>(dcb.XonChar));
  EXPECT_EQ(tio.c_cc[VSTOP], static_cast<cc_t>(dcb.XoffChar));
  // Raw whatever the line settings: nothing cooked survives from the tty.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_iflag & ICRNL, 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);

  // Reading it back changes nothing in the stored DCB...
  DCB stored = dcb;
  // stored starts as a copy of dcb, so the byte comparison also catches a field that termios
  // cannot hold and that was overwritten on the way back.
  TermiosToDcb(tio, request.rate, stored);
  EXPECT_EQ(std::memcmp(&stored, &dcb, sizeof dcb), 0);
  // ...and a fresh DCB learns every setting that termios holds.
  DCB fresh = DefaultDcb();
  TermiosToDcb(tio, request.rate, fresh);
  EXPECT_EQ(fresh.BaudRate, dcb.BaudRate);
  EXPECT_EQ(fresh.ByteSize, dcb.ByteSize);
  EXPECT_EQ(fresh.Parity, dcb.Parity);
  // Compared only as one stop bit or more, since CSTOPB is a single flag and cannot tell 1.5 from
  // 2.
  EXPECT_EQ(fresh.StopBits == ONESTOPBIT, dcb.StopBits == ONESTOPBIT);
  EXPECT_EQ(fresh.fOutxCtsFlow, dcb.fOutxCtsFlow);
  EXPECT_EQ(fresh.fOutX, dcb.fOutX);
  EXPECT_EQ(fresh.fInX, dcb.fInX);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DcbAccepted,
    ::testing::Values(
        Accepted{"None8N1", [](DCB&) {}, CS8, PARMRK, true, 1, 1},
        Accepted{"RtsCts", [](DCB& d) { SetDcbFlags(d, 0x2017); }, CS8 | CRTSCTS, PARMRK, true, 1,
                 -1},
        Accepted{"XonXoff",
                 [](DCB& d) {
                   // Adds 0x100 and 0x200, XON/XOFF for output and input, to the usual 0x1013. The
                   // characters below differ from the usual 17 and 19, to show that they come from
                   // the DCB.
                   SetDcbFlags(d, 0x1313);
                   d.XonChar = 'Q';
                   d.XoffChar = 'S';
                 },
                 CS8, PARMRK | IXON | IXOFF, true, 1, 1},
        Accepted{"HalfHighRestsRtsLow", [](DCB& d) { SetDcbFlags(d, 0x0013); }, CS8, PARMRK, true,
                 1, 0},
        Accepted{"DtrDisabled", [](DCB& d) { SetDcbFlags(d, 0x1003); }, CS8, PARMRK, true, 0, 1},
        Accepted{"Even7", [](DCB& d) { d.ByteSize = 7, d.Parity = EVENPARITY; }, CS7 | PARENB,
                 PARMRK | INPCK, true, 1, 1},
        Accepted{"Odd6TwoStop",
                 [](DCB& d) { d.ByteSize = 6, d.Parity = ODDPARITY, d.StopBits = TWOSTOPBITS; },
                 CS6 | PARENB | PARODD | CSTOPB, PARMRK | INPCK, true, 1, 1},
        Accepted{"Mark", [](DCB& d) { d.Parity = MARKPARITY; }, CS8 | PARENB | CMSPAR | PARODD,
                 PARMRK | INPCK, true, 1, 1},
        Accepted{"Space", [](DCB& d) { d.Parity = SPACEPARITY; }, CS8 | PARENB | CMSPAR,
                 PARMRK | INPCK, true, 1, 1},
        Accepted{"EvenUnchecked",
                 [](DCB& d) {
                   d.Parity = EVENPARITY;
                   // Without 0x2 parity is still sent, so PARENB stays, but it is not checked on
                   // input, so INPCK is not expected.
                   SetDcbFlags(d, 0x1011);
                 },
                 CS8 | PARENB, PARMRK, true, 1, 1},
        Accepted{"FiveBitsOneAndAHalfStop",
                 [](DCB& d) { d.ByteSize = 5, d.StopBits = ONE5STOPBITS; }, CS5 | CSTOPB, PARMRK,
                 true, 1, 1},
        Accepted{"Rate115200", [](DCB& d) { d.BaudRate = 115200; }, CS8, PARMRK, true, 1, 1},
        Accepted{"Rate250000NeedsBother", [](DCB& d) { d.BaudRate = 250000; }, CS8, PARMRK, false,
                 1, 1},
        Accepted{"Rate31250NeedsBother", [](DCB& d) { d.BaudRate = 31250; }, CS8, PARMRK, false, 1,
                 1}),
    [](const ::testing::TestParamInfo<Accepted>& p) { return std::string(p.param.name); });

struct Refused {
  const char* name;
  std::function<void(DCB&)> change;
  DWORD error;
};

class DcbRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(DcbRefused, IsRefusedWithTheWindowsReason) {
  const Refused& c = GetParam();
  DCB dcb = ComponentDcb(0x1013);
  c.change(dcb);
  TermiosRequest request;
  EXPECT_EQ(DcbToTermios(dcb, CookedTty(), request), c.error);
}

// ERROR_INVALID_PARAMETER is for values out of range or at odds with each other, such as 1.5 stop
// bits with 8 data bits; ERROR_NOT_SUPPORTED is for settings that Win32 knows but this mapping
// does not offer. CTS flow and RTS handshake are accepted only together, as CRTSCTS is one flag
// for both.
INSTANTIATE_TEST_SUITE_P(
    Settings, DcbRefused,
    ::testing::Values(
        Refused{"RateZero", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER},
        Refused{"RateNegative", [](DCB& d) { d.BaudRate = static_cast<DWORD>(-9600); },
                ERROR_INVALID_PARAMETER},
        Refused{"FourDataBits", [](DCB& d) { d.ByteSize = 4; }, ERROR_INVALID_PARAMETER},
        Refused{"NineDataBits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER},
        Refused{"UnknownParity", [](DCB& d) { d.Parity = 5; }, ERROR_INVALID_PARAMETER},
        Refused{"UnknownStopBits", [](DCB& d) { d.StopBits = 3; }, ERROR_INVALID_PARAMETER},
        Refused{"OneAndAHalfStopWithEightBits", [](DCB& d) { d.StopBits = ONE5STOPBITS; },
                ERROR_INVALID_PARAMETER},
        Refused{"SameXonAndXoff",
                [](DCB& d) {
                  // Turns XON/XOFF on first: the case is about equal characters while they are in
                  // use.
                  SetDcbFlags(d, 0x1313);
                  d.XoffChar = d.XonChar;
                },
                ERROR_INVALID_PARAMETER},
        Refused{"DtrDsrFlow", [](DCB& d) { SetDcbFlags(d, 0x102B); }, ERROR_NOT_SUPPORTED},
        Refused{"DsrOutputFlow", [](DCB& d) { d.fOutxDsrFlow = 1; }, ERROR_NOT_SUPPORTED},
        Refused{"DsrSensitivity", [](DCB& d) { d.fDsrSensitivity = 1; }, ERROR_NOT_SUPPORTED},
        Refused{"DtrHandshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; },
                ERROR_NOT_SUPPORTED},
        Refused{"RtsToggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; },
                ERROR_NOT_SUPPORTED},
        Refused{"CtsFlowWithoutRtsHandshake", [](DCB& d) { d.fOutxCtsFlow = 1; },
                ERROR_NOT_SUPPORTED},
        Refused{"RtsHandshakeWithoutCtsFlow", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; },
                ERROR_NOT_SUPPORTED}),
    [](const ::testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

TEST(TermiosToDcb, KeepsWhatTermiosCannotHold) {
  DCB dcb = ComponentDcb(0x1013);
  // These values differ from those of ComponentDcb, so a reset to the usual 512 would fail the
  // byte comparison at the end.
  dcb.XonLim = 250;
  dcb.XoffLim = 250;
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1A;
  dcb.EvtChar = '\n';
  dcb.fNull = 1;
  dcb.fTXContinueOnXoff = 1;
  TermiosRequest request;
  ASSERT_EQ(DcbToTermios(dcb, CookedTty(), request), ERROR_SUCCESS);
  // TermiosToDcb updates the DCB it is given, so the caller must pass the stored one to keep
  // limits, special characters and flags like fNull.
  DCB back = dcb;
  TermiosToDcb(request.tio, request.rate, back);
  EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0);
}

}  // namespace
}  // namespace platform::linux_os
