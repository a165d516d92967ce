// A stand-in for the polkit authority on a private bus: it owns the name
// org.freedesktop.PolicyKit1 and answers CheckAuthorization the way polkitd
// answers once a person has typed a password, or dismissed the dialog,
// after a delay that plays the person's time in the dialog. Only setting the
// time is ever granted: the real timedated it answers runs as root on this
// machine's /etc, where a time zone or RTC mode granted by mistake would
// stay.
//
//   polkit1-standin --answer grant|deny [--delay-ms N]
//
// Serves on the bus that ServeOnPrivateBus.h finds; then prints
// "CheckAuthorization <action_id> <flags> <subject_kind>" as each call comes
// and "CancelCheckAuthorization <cancellation_id>". Calls wait side by side;
// none holds up the bus. Ends on SIGTERM or SIGINT. Like every test program
// it gives up CAP_SYS_TIME first (PR_CAPBSET_DROP, NoClockCapabilityLinux.cpp).
#include <systemd/sd-bus.h>

#include "ServeOnPrivateBus.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  sd_bus_message* call;  // one reference of ours
  bool grant;
  std::string sender;
  std::string cancellationId;
  Clock::time_point due;
};

struct Authority {
  bool grant = false;
  std::chrono::milliseconds delay{0};
  std::list<Pending> pending;
};

// polkitd's AuthorizationResult: (is_authorized, is_challenge, details).
int Answer(sd_bus_message* call, bool grant) {
  return sd_bus_reply_method_return(call, "(bba{ss})", grant ? 1 : 0, 0, 0);
}

int CheckAuthorization(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
  auto& authority = *static_cast<Authority*>(userdata);
  const char* kind = nullptr;
  int r = sd_bus_message_enter_container(call, SD_BUS_TYPE_STRUCT, "sa{sv}");
  if (r >= 0) {
    r = sd_bus_message_read(call, "s", &kind);
  }
  if (r >= 0) {
    r = sd_bus_message_skip(call, "a{sv}");
  }
  if (r >= 0) {
    r = sd_bus_message_exit_container(call);
  }
  const char* action = nullptr;
  std::uint32_t flags = 0;
  const char* cancellationId = nullptr;
  if (r >= 0) {
    r = sd_bus_message_read(call, "s", &action);
  }
  if (r >= 0) {
    r = sd_bus_message_skip(call, "a{ss}");
  }
  if (r >= 0) {
    r = sd_bus_message_read(call, "us", &flags, &cancellationId);
  }
  if (r < 0) {
    return r;
  }
  std::printf("CheckAuthorization %s %u %s\n", action, flags, kind);
  std::fflush(stdout);
  const bool grant =
      authority.grant && std::strcmp(action, "org.freedesktop.timedate1.set-time") == 0;
  if (authority.delay.count() == 0) {
    return Answer(call, grant);
  }
  const char* sender = sd_bus_message_get_sender(call);
  authority.pending.push_back({sd_bus_message_ref(call), grant, sender != nullptr ? sender : "",
                               cancellationId, Clock::now() + authority.delay});
  return 1;
}

int CancelCheckAuthorization(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
  auto& authority = *static_cast<Authority*>(userdata);
  const char* id = nullptr;
  const int r = sd_bus_message_read(call, "s", &id);
  if (r < 0) {
    return r;
  }
  std::printf("CancelCheckAuthorization %s\n", id);
  std::fflush(stdout);
  const char* sender = sd_bus_message_get_sender(call);
  for (auto it = authority.pending.begin(); it != authority.pending.end(); ++it) {
    if (*id != '\0' && it->cancellationId == id && sender != nullptr && it->sender == sender) {
      sd_bus_reply_method_errorf(it->call, "org.freedesktop.PolicyKit1.Error.Cancelled",
                                 "Authorization request with cancellation id %s was cancelled", id);
      sd_bus_message_unref(it->call);
      authority.pending.erase(it);
      return sd_bus_reply_method_return(call, "");
    }
  }
  return sd_bus_reply_method_errorf(call, "org.freedesktop.PolicyKit1.Error.Failed",
                                    "No such cancellation_id `%s'", id);
}

// Answers the calls whose time has come; how long until the next is due.
std::uint64_t AnswerDue(Authority& authority) {
  std::uint64_t wait = UINT64_MAX;
  const auto now = Clock::now();
  for (auto it = authority.pending.begin(); it != authority.pending.end();) {
    if (it->due <= now) {
      Answer(it->call, it->grant);
      sd_bus_message_unref(it->call);
      it = authority.pending.erase(it);
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::microseconds>(it->due - now).count();
    wait = std::min<std::uint64_t>(wait, static_cast<std::uint64_t>(left));
    ++it;
  }
  return wait;
}

const sd_bus_vtable kAuthority[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", CheckAuthorization,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelCheckAuthorization", "s", "", CancelCheckAuthorization,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int Usage() {
  std::fprintf(stderr, "usage: polkit1-standin --answer grant|deny [--delay-ms N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  static Authority authority;
  bool answered = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--answer" && (value == "grant" || value == "deny")) {
      authority.grant = value == "grant";
      answered = true;
    } else if (option == "--delay-ms" && !value.empty() &&
               value.find_first_not_of("0123456789") == std::string::npos && value.size() < 8) {
      authority.delay = std::chrono::milliseconds(std::stol(value));
    } else {
      return Usage();
    }
  }
  if (!answered || argc % 2 == 0) {
    return Usage();
  }
  const int status = standin::ServeOnPrivateBus("polkit1-standin", "org.freedesktop.PolicyKit1",
                                                "/org/freedesktop/PolicyKit1/Authority",
                                                "org.freedesktop.PolicyKit1.Authority", kAuthority,
                                                &authority, [] { return AnswerDue(authority); });
  for (auto& pending : authority.pending) {
    sd_bus_message_unref(pending.call);
  }
  return status;
}
