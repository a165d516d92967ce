// DCB <-> termios, as pure functions so they can be checked without a device.
#pragma once

#include <termios.h>

#include "platform/win32.h"

namespace platform::linux_os {

// What SetCommState asks of the tty, ready to apply.
struct TermiosRequest {
  termios tio{};              // flags and control characters
  DWORD rate = 0;             // bits per second
  bool standardRate = false;  // tio carries the rate as a B constant; otherwise BOTHER is needed
  int dtr = -1;               // DTR level to set: -1 leave alone, 0 low, 1 high
  int rts = -1;               // RTS level to set, the same way (-1 under CRTSCTS)
};

// Checks `dcb` and builds its termios on top of `current`, which supplies the
// fields we do not manage. Returns ERROR_SUCCESS, or why Windows would refuse
// it (ERROR_INVALID_PARAMETER for bad values, ERROR_NOT_SUPPORTED for what a
// termios tty cannot do); `out` is then unspecified.
DWORD DcbToTermios(const DCB& dcb, const termios& current, TermiosRequest& out);

// Fills the DCB fields that termios holds from `tio` at `rate` bit/s and leaves
// the others as they are, so a stored DCB keeps what termios cannot hold.
void TermiosToDcb(const termios& tio, DWORD rate, DCB& dcb);

// The B constant for a standard rate, B0 when there is none.
speed_t StandardSpeed(DWORD rate);

// The rate of a B constant; 0 when it names none.
DWORD SpeedRate(speed_t speed);

// The raw mode a port always runs in, whatever its line settings: no echo,
// signals or output processing, and breaks and bad characters marked in the
// byte stream (PARMRK) rather than dropped or turned into signals.
void MakeRaw(termios& tio);

// The DCB a freshly opened port starts from before its termios is read in.
DCB DefaultDcb();

}  // namespace platform::linux_os
