#include "BurstTiming.h"

#include <algorithm>

BurstTiming::BurstTiming(std::int32_t bitRate) : bitRate_(std::max<std::int32_t>(bitRate, 10)) {}

std::int64_t BurstTiming::ByteUs(std::int64_t bytes) const {
  return bytes * 10 * 1'000'000 / bitRate_;
}

void BurstTiming::Open(Moment now) {
  *this = BurstTiming(bitRate_);
  aliveAt_ = now.steadyUs;
  presentSince_ = now.steadyUs;
  lastByteAt_ = now.steadyUs;
  eventAt_ = now.steadyUs;
}

void BurstTiming::Lose(std::int64_t steadyUs) {
  live_ = false;
  burst_.reset();
  presentSince_ = steadyUs;
}

bool BurstTiming::Alive(std::int64_t steadyUs) {
  const bool away = steadyUs - aliveAt_ > kAwayUs;
  if (away) {
    Lose(steadyUs);
  }
  aliveAt_ = std::max(aliveAt_, steadyUs);
  return away;
}

bool BurstTiming::Event(std::int32_t waiting, Moment now) {
  const std::int64_t n = std::max<std::int32_t>(waiting, 0);
  const std::int64_t wire = ByteUs(n);
  const std::int64_t first = now.steadyUs - wire;
  bool ended = false;
  if (now.steadyUs - aliveAt_ > kAwayUs || wire > now.steadyUs - lastByteAt_ + kBacklogUs) {
    // Away, or handed a backlog: more than the line can have carried since
    // its last byte, by a second's worth. These bytes waited somewhere.
    Lose(now.steadyUs);
    ended = true;
  } else if (first - std::max(lastByteAt_, presentSince_) >= kQuietUs) {
    // Bytes that waited through a quiet line the program saw were read as
    // soon as they came: the line is live again from here.
    live_ = true;
    burst_.reset();
    if (wire <= kPromptUs) {
      burst_ = Moment{first, now.pcUs - wire};
    }
    ended = true;
  } else if (!live_ && wire <= kPromptUs) {
    // Caught up: no more waits than came while the event was on its way.
    live_ = true;
  }
  aliveAt_ = std::max(aliveAt_, now.steadyUs);
  eventAt_ = now.steadyUs;
  waiting_ = n;
  taken_ = 0;
  // The last of them came a byte time before the event, at the latest.
  lastByteAt_ = std::max(lastByteAt_, now.steadyUs - ByteUs(1));
  return ended;
}

void BurstTiming::Take() { ++taken_; }

std::int64_t BurstTiming::BytesBehind() const {
  return std::max<std::int64_t>(waiting_ - taken_ - 1, 0);
}

std::int64_t BurstTiming::ArrivalSteadyUs() const { return eventAt_ - ByteUs(BytesBehind()); }
