#include <array>
#include <cstdio>
#include <memory>
#include <ostream>
#include <utility>

#include "platform/Clock.h"

namespace platform {

namespace {

class DryRunClock final : public Clock {
 public:
  DryRunClock(std::ostream& out, std::unique_ptr<Clock> real) : out_(out), real_(std::move(real)) {}

  SYSTEMTIME GetLocalTime() override { return real_->GetLocalTime(); }

  BOOL SetLocalTime(const SYSTEMTIME& time) override {
    // Formatted apart so that the caller's stream keeps its own fill and width.
    std::array<char, 64> line{};
    std::snprintf(line.data(), line.size(), "SetLocalTime %04u-%02u-%02u %02u:%02u:%02u.%03u\n",
                  unsigned{time.wYear}, unsigned{time.wMonth}, unsigned{time.wDay},
                  unsigned{time.wHour}, unsigned{time.wMinute}, unsigned{time.wSecond},
                  unsigned{time.wMilliseconds});
    out_ << line.data() << std::flush;
    // A demonstration must fail where the real call would, or a damaged
    // time would show up as a success.
    return IsValidSystemTime(time) ? TRUE : FALSE;
  }

 private:
  std::ostream& out_;
  std::unique_ptr<Clock> real_;  // read only, never set
};

}  // namespace

std::unique_ptr<Clock> MakeDryRunClock(std::ostream& out) {
  return std::make_unique<DryRunClock>(out, MakeSystemClock());
}

}  // namespace platform
