// systemd-timedated through sd-bus. The connection lives for one call: the
// clock is set once a run, and a bus kept open would only be one more thing
// to go stale.
//
// The service is given the offset, not the instant. It asks polkit, and once
// a person has typed the password it handles the call again from the start:
// an absolute instant would be set as it stood when the call arrived, as many
// seconds behind as the dialog took. An offset is added to its clock at the
// moment it sets it.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "linux/SystemClock.h"

namespace platform::linux_os {

namespace {

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

// Frees the error's texts when it goes.
class BusError {
 public:
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error_); }
  sd_bus_error* get() { return &error_; }
  bool Is(const char* name) const { return sd_bus_error_has_name(&error_, name) != 0; }
  std::string Text(int r) const {
    if (!sd_bus_error_is_set(&error_)) {
      return std::strerror(-r);
    }
    std::string text = error_.name;
    if (error_.message != nullptr) {
      text += ": ";
      text += error_.message;
    }
    return text;
  }

 private:
  sd_bus_error error_{};  // SD_BUS_ERROR_NULL: all empty
};

TimeServiceAnswer Unreachable(std::string why) {
  return {TimeServiceAnswer::Outcome::kUnreachable, std::move(why)};
}
TimeServiceAnswer Refused(std::string why) {
  return {TimeServiceAnswer::Outcome::kRefused, std::move(why)};
}

bool IsNoBus(int r) { return r == -ENOENT || r == -ECONNREFUSED || r == -ENOTCONN; }

std::int64_t RealtimeUsec() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace

TimeServiceAnswer SetTimeThroughTimedated(TimeServiceRequest request) {
  sd_bus* rawBus = nullptr;
  int r = sd_bus_open_system(&rawBus);
  const std::unique_ptr<sd_bus, BusCloser> bus(rawBus);
  if (r < 0) {
    return Unreachable(std::string("no system bus: ") + std::strerror(-r));
  }
  sd_bus_message* rawCall = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.timedate1",
                                     "/org/freedesktop/timedate1", "org.freedesktop.timedate1",
                                     "SetTime");
  const std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);
  // Read as late as possible: the offset holds from this moment on.
  if (r >= 0) {
    const std::int64_t offset = request.relative ? request.usec : request.usec - RealtimeUsec();
    r = sd_bus_message_append(call.get(), "xbb", offset, 1, 1);
  }
  // The header flag as well as the argument: newer services read the flag.
  if (r >= 0) {
    r = sd_bus_message_set_allow_interactive_authorization(call.get(), 1);
  }
  if (r < 0) {
    return Refused(std::string("cannot make the call: ") + std::strerror(-r));
  }
  BusError error;
  sd_bus_message* rawReply = nullptr;
  r = sd_bus_call(bus.get(), call.get(), request.patienceUsec, error.get(), &rawReply);
  const std::unique_ptr<sd_bus_message, MessageUnref> reply(rawReply);
  if (r >= 0) {
    return {TimeServiceAnswer::Outcome::kSet, {}};
  }
  if (error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    return Unreachable("no systemd-timedated on the system bus (" + error.Text(r) + ")");
  }
  if (!sd_bus_error_is_set(error.get()) && IsNoBus(r)) {
    return Unreachable(std::string("no system bus: ") + std::strerror(-r));
  }
  if (r == -ETIMEDOUT || error.Is(SD_BUS_ERROR_TIMEOUT) || error.Is(SD_BUS_ERROR_NO_REPLY)) {
    return {TimeServiceAnswer::Outcome::kNoAnswer,
            "none in " + std::to_string(request.patienceUsec / 1'000'000) + " s"};
  }
  if (error.Is("org.freedesktop.timedate1.AutomaticTimeSyncEnabled")) {
    return {TimeServiceAnswer::Outcome::kNtpOn, error.Text(r)};
  }
  return Refused(error.Text(r));
}

}  // namespace platform::linux_os

namespace platform {

ClockSync ClockSynchronisation() {
  using linux_os::BusCloser;
  using linux_os::BusError;
  sd_bus* rawBus = nullptr;
  int r = sd_bus_open_system(&rawBus);
  const std::unique_ptr<sd_bus, BusCloser> bus(rawBus);
  if (r < 0) {
    return {false, false, std::string("no system bus: ") + std::strerror(-r)};
  }
  BusError error;
  int synchronised = 0;
  r = sd_bus_get_property_trivial(bus.get(), "org.freedesktop.timedate1",
                                  "/org/freedesktop/timedate1", "org.freedesktop.timedate1",
                                  "NTPSynchronized", error.get(), 'b', &synchronised);
  if (r >= 0) {
    return {true, synchronised != 0, {}};
  }
  // The bus is only reached with the first call.
  if (!sd_bus_error_is_set(error.get()) && linux_os::IsNoBus(r)) {
    return {false, false, std::string("no system bus: ") + std::strerror(-r)};
  }
  return {false, false, "timedated does not answer: " + error.Text(r)};
}

}  // namespace platform
