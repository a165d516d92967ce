// The simulated device's side of the serial line: bytes go out paced at the
// line's bit rate (10 bits a byte: start, 8 data, stop), and what the line
// cannot carry to anyone (no opener, or an opener that stops reading) is
// lost, as on a real line without flow control. Bytes from the program are
// grouped into 4-byte commands. Everything runs on the caller's one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/CommandAssembler.h"
#include "tools/Pty.h"

namespace tools {

class SerialLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Unpaced, the line goes as fast as the opener reads; beyond this much
  // waiting for it, the oldest bytes are lost.
  static constexpr std::size_t kUnpacedBacklog = std::size_t{1} << 16;

  // `bitsPerSecond` 0: unpaced.
  SerialLine(Pty& pty, std::uint32_t bitsPerSecond);

  // Queues bytes behind those still going out.
  void Send(std::string_view bytes, Clock::time_point now);

  // Bytes queued and not yet on the line.
  std::size_t queued() const { return queue_.size() - head_; }
  // Bytes that went out while nobody could receive them (or too fast).
  std::uint64_t dropped() const { return dropped_; }
  // Bytes that have left the queue since the start, received or not: the
  // next byte sent is byte number departed() + queued().
  std::uint64_t departed() const { return departed_; }
  // When byte number `n` (as departed() counts) is done on a paced line:
  // for a byte of the line's present busy spell, by its bit rate from the
  // spell's start, however late our thread put it out; else none.
  std::optional<Clock::time_point> DoneAt(std::uint64_t n) const;

  // Puts every byte that is due by `now` on the line and reads what the
  // program sent; returns the groups of received bytes that are complete,
  // or short and timed out, in order.
  std::vector<std::string> Pump(Clock::time_point now);

  // Sleeps until a stop signal (`stopFd`), bytes from the program, a new
  // opener, the next bytes due on the line, a received group timing out, or
  // `until`, whichever comes first.
  void Wait(int stopFd, std::optional<Clock::time_point> until);

  // Sleeps until the port has an opener or a stop signal comes; returns at
  // once when it has one already, also one that came after the caller looked.
  void WaitForOpener(int stopFd);

 private:
  std::optional<Clock::time_point> NextDue() const;
  void Drop(std::size_t count);

  Pty& pty_;
  std::uint32_t bitsPerSecond_;
  std::string queue_;
  std::size_t head_ = 0;
  // Pacing: bytes count from `lineStart_`, when the line last became busy.
  Clock::time_point lineStart_{};
  std::uint64_t lineBytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t departed_ = 0;
  bool full_ = false;  // the opener took less than we had for it
  std::string received_;
  CommandAssembler assembler_;
};

}  // namespace tools
