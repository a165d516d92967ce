/*
 * Cuts incoming bytes into groups of kCommandSize and gives out a shorter group once its time is
 * up. The time runs from a group's first byte, so later bytes do not extend it.
 */
#include "tools/CommandAssembler.h"

#include <utility>

namespace tools {

std::vector<std::string> CommandAssembler::Feed(std::string_view bytes, Clock::time_point now) {
  std::vector<std::string> groups;
  // Has to come first, or new bytes would be joined to a group already overdue.
  if (auto expired = Expire(now)) {
    groups.push_back(std::move(*expired));
  }
  for (const char byte : bytes) {
    if (pending_.empty()) {
      started_ = now;
    }
    pending_ += byte;
    if (pending_.size() == kCommandSize) {
      groups.push_back(std::move(pending_));
      pending_.clear();
    }
  }
  return groups;
}

std::optional<std::string> CommandAssembler::Expire(Clock::time_point now) {
  if (pending_.empty() || now < started_ + timeout_) {
    return std::nullopt;
  }
  std::string group = std::move(pending_);
  pending_.clear();
  return group;
}

std::optional<CommandAssembler::Clock::time_point> CommandAssembler::Deadline() const {
  if (pending_.empty()) {
    return std::nullopt;
  }
  return started_ + timeout_;
}

}  // namespace tools
