// A stand-in for systemd-timedated on a private bus: it owns the name
// org.freedesktop.timedate1, records every SetTime call on standard output
// and answers as the test asks, the way timedated answers. It never touches
// the machine's clock, and could not: it is built with
// support/NoClockCapabilityLinux.cpp, which drops CAP_SYS_TIME before main.
//
//   timedate1-standin --answer set|access-denied|interactive-required|ntp|silent
//                     [--ntp-synchronized yes|no]
//
// Its read-only property NTPSynchronized is what --ntp-synchronized says,
// no when it says nothing.
//
// Serves on the bus that ServeOnPrivateBus.h finds; then prints for each
// call "SetTime <usec> <relative> <interactive> <flag> <instant>", where
// flag is the header's permission for polkit to ask the user and instant
// the UTC microseconds the call names: usec itself, or usec added to the
// real time on arrival when it is relative, as timedated does. Ends on
// SIGTERM or SIGINT.
#include <systemd/sd-bus.h>

#include "ServeOnPrivateBus.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

struct Behaviour {
  std::string answer;
  int ntpSynchronized = 0;  // as sd-bus takes a 'b'
};

const char* Bool(int value) { return value != 0 ? "true" : "false"; }

int SetTime(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  std::int64_t usec = 0;
  int relative = 0;
  int interactive = 0;
  const int r = sd_bus_message_read(call, "xbb", &usec, &relative, &interactive);
  if (r < 0) {
    return r;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long nowUsec = static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  const long long instant = relative != 0 ? nowUsec + usec : usec;
  std::printf("SetTime %lld %s %s %s %lld\n", static_cast<long long>(usec), Bool(relative),
              Bool(interactive), Bool(sd_bus_message_get_allow_interactive_authorization(call)),
              instant);
  std::fflush(stdout);
  const std::string& answer = static_cast<const Behaviour*>(userdata)->answer;
  // The names and words timedated and polkit answer with.
  if (answer == "access-denied") {
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
  }
  if (answer == "interactive-required") {
    return sd_bus_error_set(error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED,
                            "Interactive authentication required.");
  }
  if (answer == "ntp") {
    return sd_bus_error_set(error, "org.freedesktop.timedate1.AutomaticTimeSyncEnabled",
                            "Automatic time synchronization is enabled");
  }
  if (answer == "silent") {
    // A dialog nobody answers: the call stays pending, its reply never sent.
    sd_bus_message_ref(call);
    return 1;
  }
  return sd_bus_reply_method_return(call, "");
}

int GetNtpSynchronized(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                       const char* /*property*/, sd_bus_message* reply, void* userdata,
                       sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "b",
                               static_cast<const Behaviour*>(userdata)->ntpSynchronized);
}

const sd_bus_vtable kTimedate1[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetTime", "xbb", "", SetTime, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("NTPSynchronized", "b", GetNtpSynchronized, 0, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  static Behaviour behaviour;
  const auto usage = [] {
    std::fprintf(stderr, "usage: timedate1-standin --answer KIND [--ntp-synchronized yes|no]\n");
    return 2;
  };
  if ((argc != 3 && argc != 5) || std::strcmp(argv[1], "--answer") != 0) {
    return usage();
  }
  behaviour.answer = argv[2];
  const std::string& answer = behaviour.answer;
  if (answer != "set" && answer != "access-denied" && answer != "interactive-required" &&
      answer != "ntp" && answer != "silent") {
    std::fprintf(stderr, "timedate1-standin: unknown answer '%s'\n", argv[2]);
    return 2;
  }
  if (argc == 5) {
    const std::string synchronized = argv[4];
    if (std::strcmp(argv[3], "--ntp-synchronized") != 0 ||
        (synchronized != "yes" && synchronized != "no")) {
      return usage();
    }
    behaviour.ntpSynchronized = synchronized == "yes" ? 1 : 0;
  }
  return standin::ServeOnPrivateBus("timedate1-standin", "org.freedesktop.timedate1",
                                    "/org/freedesktop/timedate1", "org.freedesktop.timedate1",
                                    kTimedate1, &behaviour);
}
