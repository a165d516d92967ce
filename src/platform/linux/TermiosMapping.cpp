/*
 * Translates serial settings between a Win32 DCB and termios without touching a device. Towards
 * termios, a DCB is first checked, then laid over the current settings on top of raw mode; its
 * rate travels beside the flags, because termios can name only the rates in the table. The way
 * back overwrites just the DCB fields that termios can express, so the caller passes in the DCB it
 * has stored.
 */
#include "linux/TermiosMapping.h"

#include <array>
#include <cstdint>
#include <utility>

namespace platform::linux_os {

namespace {

// Searched in both directions. The closing pair matches what each lookup returns for a miss, so B0
// and 0 both read as no rate.
constexpr std::array<std::pair<DWORD, speed_t>, 31> kRates{{
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
    {0, B0},
}};

// Signed 32-bit on the component's side: anything above is a negative rate.
constexpr DWORD kMaxRate = 0x7FFFFFFF;

tcflag_t SizeFlag(BYTE byteSize) {
  switch (byteSize) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

BYTE SizeOf(tcflag_t cflag) {
  // CSIZE is a field of two bits, not a set of flags: CS5 is zero and CS8 has both bits, so sizes
  // are compared under the mask and never tested bit by bit.
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

}  // namespace

speed_t StandardSpeed(DWORD rate) {
  for (const auto& [r, speed] : kRates) {
    if (r == rate) {
      return speed;
    }
  }
  return B0;
}

DWORD SpeedRate(speed_t speed) {
  for (const auto& [r, s] : kRates) {
    if (s == speed) {
      return r;
    }
  }
  return 0;
}

void MakeRaw(termios& tio) {
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IUCLC | IXANY | IMAXBEL);
  // With PARMRK on and ISTRIP off, a break arrives as FF 00 00, a bad byte X as FF 00 X and a
  // genuine FF as FF FF, so whoever reads the tty must decode the stream.
  tio.c_iflag |= PARMRK;
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // CLOCAL: a dropped carrier must not hang the port up, as on Windows.
  tio.c_cflag |= CLOCAL | CREAD;
  // One byte is enough to make poll() report the port readable.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

DCB DefaultDcb() {
  // BaudRate stays 0, which DcbToTermios refuses; TermiosToDcb has to fill in a rate before this
  // DCB can be applied.
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 8;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

DWORD DcbToTermios(const DCB& dcb, const termios& current, TermiosRequest& out) {
  // Bad values are looked for before unsupported ones, so a DCB with both faults gets
  // ERROR_INVALID_PARAMETER. Nothing is written to the result until every check has passed.
  if (dcb.BaudRate == 0 || dcb.BaudRate > kMaxRate) {
    return ERROR_INVALID_PARAMETER;
  }
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) {
    return ERROR_INVALID_PARAMETER;
  }
  if (dcb.Parity > SPACEPARITY) {
    return ERROR_INVALID_PARAMETER;
  }
  // A UART gives 1.5 stop bits only with 5 data bits (where it is what
  // "two" means), so Windows refuses it with more.
  if (dcb.StopBits > TWOSTOPBITS || (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (dcb.fDtrControl > DTR_CONTROL_HANDSHAKE) {
    return ERROR_INVALID_PARAMETER;
  }
  // Equal characters matter only when XON/XOFF flow is on in some direction; with both off, two
  // zeros pass.
  if ((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar) {
    return ERROR_INVALID_PARAMETER;
  }
  // termios has no DSR flow, DSR sensitivity, DTR handshake or RTS toggle,
  // and its CRTSCTS always couples CTS output flow with RTS input flow.
  const bool ctsFlow = dcb.fOutxCtsFlow != 0;
  const bool rtsHandshake = dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
  if (dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ||
      dcb.fRtsControl == RTS_CONTROL_TOGGLE || ctsFlow != rtsHandshake) {
    return ERROR_NOT_SUPPORTED;
  }

  termios tio = current;
  MakeRaw(tio);

  // The old framing must go before the new is ORed in: CS7 (0x20) over a leftover CS8 (0x30) would
  // still be 0x30, eight bits.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= SizeFlag(dcb.ByteSize);
  switch (dcb.Parity) {
    case ODDPARITY:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      tio.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      // CMSPAR fixes the parity bit instead of computing it; PARODD then selects 1 (mark), its
      // absence 0 (space).
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SPACEPARITY:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (dcb.StopBits != ONESTOPBIT) {
    tio.c_cflag |= CSTOPB;
  }
  if (ctsFlow) {
    tio.c_cflag |= CRTSCTS;
  }

  tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
  // The component sets fParity with no parity too; only a real parity bit
  // gives something to check.
  if (dcb.Parity != NOPARITY && dcb.fParity) {
    tio.c_iflag |= INPCK;
  }
  if (dcb.fOutX) {
    tio.c_iflag |= IXON;
  }
  if (dcb.fInX) {
    tio.c_iflag |= IXOFF;
  }
  tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);

  out.rate = dcb.BaudRate;
  const speed_t speed = StandardSpeed(dcb.BaudRate);
  // A rate outside the table, say 250000, leaves the speed from the current settings in the
  // termios, so the caller must apply the separate rate instead.
  out.standardRate = speed != B0;
  if (out.standardRate) {
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
  }
  out.tio = tio;
  out.dtr = dcb.fDtrControl == DTR_CONTROL_ENABLE ? 1 : 0;
  out.rts = ctsFlow ? -1 : (dcb.fRtsControl == RTS_CONTROL_ENABLE ? 1 : 0);
  return ERROR_SUCCESS;
}

void TermiosToDcb(const termios& tio, DWORD rate, DCB& dcb) {
  dcb.BaudRate = rate;
  // Set ahead of the stop bits, whose branch below depends on it.
  dcb.ByteSize = SizeOf(tio.c_cflag);
  if (!(tio.c_cflag & PARENB)) {
    dcb.Parity = NOPARITY;  // fParity means nothing here: keep what was set
  } else {
    if (tio.c_cflag & CMSPAR) {
      dcb.Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
      dcb.Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    dcb.fParity = (tio.c_iflag & INPCK) ? 1 : 0;
  }
  // CSTOPB stands for both 1.5 and 2 stop bits. A stored ONE5STOPBITS survives only with 5 data
  // bits; otherwise the answer is two.
  if (!(tio.c_cflag & CSTOPB)) {
    dcb.StopBits = ONESTOPBIT;
  } else if (dcb.StopBits != ONE5STOPBITS || dcb.ByteSize != 5) {
    dcb.StopBits = TWOSTOPBITS;
  }
  if (tio.c_cflag & CRTSCTS) {
    dcb.fOutxCtsFlow = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  } else {
    dcb.fOutxCtsFlow = 0;
    // Without CRTSCTS, a stored handshake or toggle would make DcbToTermios refuse this very DCB,
    // so either becomes plain enable; a stored enable or disable is kept.
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE) {
      dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
  }
  dcb.fOutX = (tio.c_iflag & IXON) ? 1 : 0;
  dcb.fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
  dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
}

}  // namespace platform::linux_os
