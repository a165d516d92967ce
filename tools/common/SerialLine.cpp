#include "tools/SerialLine.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tools {

namespace {

using Clock = SerialLine::Clock;

constexpr int kBitsPerByte = 10;
// Pacing wakes us no more often than this; bytes due meanwhile go together.
constexpr std::chrono::milliseconds kPaceStep{10};
// Without an open watch, how often we look for a new opener.
constexpr std::chrono::milliseconds kOpenerLook{50};
// Even with one, in case it misses something.
constexpr std::chrono::milliseconds kOpenerLookWatched{1000};

int TimeoutMs(Clock::time_point now, std::optional<Clock::time_point> until) {
  if (!until) {
    return -1;
  }
  if (*until <= now) {
    return 0;
  }
  // Rounded up: waking a hair early would only cost another lap.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
}

std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

SerialLine::SerialLine(Pty& pty, std::uint32_t bitsPerSecond)
    : pty_(pty), bitsPerSecond_(bitsPerSecond) {}

void SerialLine::Send(std::string_view bytes, Clock::time_point now) {
  if (queued() == 0) {
    queue_.clear();
    head_ = 0;
    lineStart_ = now;
    lineBytes_ = 0;
  } else if (bitsPerSecond_ == 0 && queued() + bytes.size() > kUnpacedBacklog) {
    Drop(queued());
  }
  queue_.append(bytes);
}

void SerialLine::Drop(std::size_t count) {
  dropped_ += count;
  departed_ += count;
  head_ += count;
  lineBytes_ += count;
}

std::vector<std::string> SerialLine::Pump(Clock::time_point now) {
  full_ = false;
  if (queued() > 0) {
    std::size_t due = queued();
    if (bitsPerSecond_ > 0) {
      const double elapsed = std::chrono::duration<double>(now - lineStart_).count();
      const auto finished = static_cast<std::uint64_t>(
          std::floor(std::max(0.0, elapsed) * bitsPerSecond_ / kBitsPerByte));
      due = static_cast<std::size_t>(
          std::min<std::uint64_t>(queued(), finished > lineBytes_ ? finished - lineBytes_ : 0));
    }
    if (due > 0) {
      const Pty::WriteResult result = pty_.Write(std::string_view(queue_).substr(head_, due));
      head_ += result.written;
      lineBytes_ += result.written;
      departed_ += result.written;
      if (bitsPerSecond_ == 0 && result.full) {
        full_ = true;  // the rest waits until the opener has read some
      } else {
        Drop(due - result.written);
      }
    }
    // A long replay never lets the queue run dry: let go of what is sent.
    if (head_ >= (std::size_t{1} << 16) && head_ * 2 >= queue_.size()) {
      queue_.erase(0, head_);
      head_ = 0;
    }
  }

  std::vector<std::string> groups;
  received_.clear();
  if (pty_.Read(received_)) {
    groups = assembler_.Feed(received_, now);
  }
  if (auto expired = assembler_.Expire(now)) {
    groups.push_back(std::move(*expired));
  }
  return groups;
}

std::optional<Clock::time_point> SerialLine::DoneAt(std::uint64_t n) const {
  const std::uint64_t spellStart = departed_ - lineBytes_;
  if (bitsPerSecond_ == 0 || n < spellStart) {
    return std::nullopt;
  }
  const double seconds = static_cast<double>(n - spellStart + 1) * kBitsPerByte / bitsPerSecond_;
  return lineStart_ + std::chrono::round<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::optional<Clock::time_point> SerialLine::NextDue() const {
  if (queued() == 0) {
    return std::nullopt;
  }
  if (bitsPerSecond_ == 0) {
    return full_ ? std::nullopt : std::optional<Clock::time_point>(lineStart_);
  }
  const double seconds = static_cast<double>(lineBytes_ + 1) * kBitsPerByte / bitsPerSecond_;
  return lineStart_ + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
}

void SerialLine::Wait(int stopFd, std::optional<Clock::time_point> until) {
  const auto now = Clock::now();
  std::optional<Clock::time_point> next = Earliest(until, assembler_.Deadline());
  if (const auto due = NextDue()) {
    // The first byte on a quiet line goes when it is due, not a pace step
    // late: the program times a receiver's burst by it.
    const bool first = bitsPerSecond_ > 0 && lineBytes_ == 0;
    next = Earliest(next, first ? *due : std::max(*due, now + kPaceStep));
  }

  const Pty::LineState line = pty_.State();
  if (line.input) {
    return;
  }
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {-1, POLLIN, 0}};
  if (line.opener) {
    // Bytes from the program and its closing the port both wake us here.
    fds[1].fd = pty_.master();
    if (full_) {
      fds[1].events |= POLLOUT;
    }
  } else if (pty_.master() >= 0) {
    // The master reports the hang-up for as long as it lasts, so it cannot
    // be waited on; the slave's next open can.
    fds[1].fd = pty_.openWatch();
    next = Earliest(next, now + (fds[1].fd >= 0 ? kOpenerLookWatched : kOpenerLook));
  }
  const int result = ::poll(fds, 2, TimeoutMs(now, next));
  if (result > 0 && !line.opener && fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) {
    pty_.ClearOpenWatch();
  }
}

void SerialLine::WaitForOpener(int stopFd) {
  if (pty_.master() < 0 || pty_.State().opener) {
    return;
  }
  // An open after the look above is still in the watch.
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {pty_.openWatch(), POLLIN, 0}};
  const auto look = fds[1].fd >= 0 ? kOpenerLookWatched : kOpenerLook;
  if (::poll(fds, 2, static_cast<int>(look.count())) > 0 && fds[1].fd >= 0 &&
      (fds[1].revents & POLLIN) != 0) {
    pty_.ClearOpenWatch();
  }
}

}  // namespace tools
