#include <memory>

#include "platform/Clock.h"

namespace platform {

namespace {

class SystemClock final : public Clock {
 public:
  SYSTEMTIME GetLocalTime() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return now;
  }

  // Fails (zero) without the right to change the system time.
  BOOL SetLocalTime(const SYSTEMTIME& time) override { return ::SetLocalTime(&time); }
};

}  // namespace

std::unique_ptr<Clock> MakeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace platform
