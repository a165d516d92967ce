// Groups the bytes that arrive from the program into 4-byte commands. A
// group that does not fill up within the time-out is given out as it is,
// short, and the next byte starts a new group.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

class CommandAssembler {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCommandSize = 4;
  static constexpr std::chrono::milliseconds kDefaultTimeout{200};

  explicit CommandAssembler(std::chrono::milliseconds timeout = kDefaultTimeout)
      : timeout_(timeout) {}

  // Bytes that arrived at `now`; returns the groups they close, in order:
  // first a short group whose time ran out before `now`, then every full one.
  std::vector<std::string> Feed(std::string_view bytes, Clock::time_point now);

  // The short group whose time has run out by `now`, if there is one.
  std::optional<std::string> Expire(Clock::time_point now);

  // When the group being filled runs out of time; none while it is empty.
  std::optional<Clock::time_point> Deadline() const;

 private:
  std::chrono::milliseconds timeout_;
  std::string pending_;
  Clock::time_point started_{};
};

}  // namespace tools
