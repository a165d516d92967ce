// What every stand-in service of the tests does with its bus: it reaches the
// bus in DBUS_SYSTEM_BUS_ADDRESS and refuses to start when that is unset, so
// that it never falls back to the machine's own; serves one object under one
// name, prints "ready" once it owns the name, and serves until SIGTERM or
// SIGINT.
#pragma once

#include <systemd/sd-bus.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace standin {

inline volatile std::sig_atomic_t stop = 0;

inline void OnSignal(int /*signal*/) { stop = 1; }

// `self` names the program in its complaints. `turn`, when given, runs after
// each round of the bus's messages and says how many microseconds may pass
// before it is due again. The exit status: 0 after a signal, 1 when the bus
// fails, 2 without a private bus.
inline int ServeOnPrivateBus(const char* self, const char* name, const char* path,
                             const char* interface, const sd_bus_vtable* vtable, void* userdata,
                             const std::function<std::uint64_t()>& turn = {}) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    std::fprintf(stderr, "%s: DBUS_SYSTEM_BUS_ADDRESS is not set\n", self);
    return 2;
  }
  const auto fail = [self](const char* what, const char* about, int r) {
    std::fprintf(stderr, "%s: %s%s: %s\n", self, what, about, std::strerror(-r));
    return 1;
  };
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    return fail("no bus", "", r);
  }
  r = sd_bus_add_object_vtable(bus, nullptr, path, interface, vtable, userdata);
  if (r < 0) {
    return fail("cannot add the object ", path, r);
  }
  r = sd_bus_request_name(bus, name, 0);
  if (r < 0) {
    return fail("cannot own ", name, r);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (stop == 0) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      return fail("bus", "", r);
    }
    const std::uint64_t due = turn ? turn() : UINT64_MAX;
    if (r == 0) {
      sd_bus_wait(bus, std::min<std::uint64_t>(due, 200'000));
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}

}  // namespace standin
