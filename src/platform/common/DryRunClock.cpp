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

  SYSTEMTIME GetSystemTime() override { return real_->GetSystemTime(); }
  std::int64_t NowUs() override { return real_->NowUs(); }

  BOOL SetSystemTime(const SYSTEMTIME& utc) override {
    // The PC's local time is what a person compares with the panels; a value
    // that no zone can place is shown as it came.
    const SYSTEMTIME time = UtcToLocalTime(utc).value_or(utc);
    // Formatted apart so that the caller's stream keeps its own fill and width.
    std::array<char, 64> line{};
    std::snprintf(line.data(), line.size(), "SetLocalTime %04u-%02u-%02u %02u:%02u:%02u.%03u\n",
                  unsigned{time.wYear}, unsigned{time.wMonth}, unsigned{time.wDay},
                  unsigned{time.wHour}, unsigned{time.wMinute}, unsigned{time.wSecond},
                  unsigned{time.wMilliseconds});
    out_ << line.data() << std::flush;
    // A demonstration must fail where the real call would, or a damaged
    // time would show up as a success.
    return ClockCanHold(utc) ? TRUE : FALSE;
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
