// What COMMTIMEOUTS mean for one read or write, the Windows way.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace platform::posix {

struct ReadPlan {
  bool returnAtOnce = false;     // complete with whatever is queued, even nothing
  bool returnOnAny = false;      // complete as soon as at least one byte is there
  std::uint64_t totalMs = 0;     // whole-read limit; 0 for none
  std::uint64_t intervalMs = 0;  // limit between bytes once the first has come; 0 for none
};

inline ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD toRead) {
  ReadPlan plan;
  if (t.ReadIntervalTimeout == MAXDWORD) {
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
      plan.returnAtOnce = true;
      return plan;
    }
    if (t.ReadTotalTimeoutMultiplier == MAXDWORD && t.ReadTotalTimeoutConstant != 0 &&
        t.ReadTotalTimeoutConstant != MAXDWORD) {
      plan.returnOnAny = true;
      plan.totalMs = t.ReadTotalTimeoutConstant;
      return plan;
    }
  } else {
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

}  // namespace platform::posix
