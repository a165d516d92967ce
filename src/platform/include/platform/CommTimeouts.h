// What COMMTIMEOUTS mean for one read or write, the way Windows' serial
// driver takes them, and the deadlines they and Win32 waits set. The drivers
// that play Windows' part (the termios one and the tests' fake) plan their
// operations with it, through OverlappedCore.
#pragma once

#include <algorithm>
#include <chrono>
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

using SteadyTime = std::chrono::steady_clock::time_point;

// `ms` after `from`. Longer time-outs are as good as none, and stay clear of
// the clock's overflow.
inline SteadyTime DeadlineAfter(SteadyTime from, std::uint64_t ms) {
  constexpr std::uint64_t kLongestMs = std::uint64_t{1} << 40;
  return from + std::chrono::milliseconds(std::min(ms, kLongestMs));
}

// When a Win32 wait of `ms` that starts at `from` gives up: INFINITE never.
inline SteadyTime WaitDeadline(SteadyTime from, DWORD ms) {
  return ms == INFINITE ? SteadyTime::max() : DeadlineAfter(from, ms);
}

// What is left of a wait until `until`, in whole milliseconds rounded up, as
// a Win32 wait takes them: INFINITE for never.
inline DWORD MillisecondsLeft(SteadyTime until, SteadyTime now) {
  if (until == SteadyTime::max()) {
    return INFINITE;
  }
  if (until <= now) {
    return 0;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<DWORD>(std::min<std::int64_t>(left, std::int64_t{INFINITE} - 1));
}

}  // namespace platform
