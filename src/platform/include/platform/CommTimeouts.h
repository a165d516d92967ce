// What COMMTIMEOUTS mean for one read or write, the way Windows' serial
// driver takes them. The drivers that play Windows' part (the termios one
// and the tests' fake) plan their operations with it.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace platform {

struct ReadPlan {
  bool returnAtOnce = false;     // complete with whatever is queued, even nothing
  bool returnOnAny = false;      // complete as soon as at least one byte is there
  bool returnIfQueued = false;   // complete at once when bytes are queued at the start
  std::uint64_t totalMs = 0;     // whole-read limit; 0 for none
  std::uint64_t intervalMs = 0;  // limit between bytes once the first has come; 0 for none
};

inline ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD toRead) {
  ReadPlan plan;
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutConstant != MAXDWORD) {
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
      plan.returnAtOnce = true;
      return plan;
    }
    if (t.ReadTotalTimeoutMultiplier == MAXDWORD) {
      // The first byte ends the read; with no time to wait for it, only
      // what is there counts.
      if (t.ReadTotalTimeoutConstant == 0) {
        plan.returnAtOnce = true;
        return plan;
      }
      plan.returnOnAny = true;
      plan.totalMs = t.ReadTotalTimeoutConstant;
      return plan;
    }
    // What is queued is returned at once; only an empty queue waits, and
    // then for the whole count or the total time-out.
    plan.returnIfQueued = true;
  } else if (t.ReadIntervalTimeout != MAXDWORD) {
    plan.intervalMs = t.ReadIntervalTimeout;
  }
  // Both parts zero means no total limit: wait until the buffer is full.
  plan.totalMs = std::uint64_t{t.ReadTotalTimeoutMultiplier} * toRead + t.ReadTotalTimeoutConstant;
  return plan;
}

// Whole-write limit in ms; 0 for none.
inline std::uint64_t WriteTotalMs(const COMMTIMEOUTS& t, DWORD toWrite) {
  return std::uint64_t{t.WriteTotalTimeoutMultiplier} * toWrite + t.WriteTotalTimeoutConstant;
}

}  // namespace platform
