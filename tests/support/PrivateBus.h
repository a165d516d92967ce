// A D-Bus system bus of the test's own (dbus-daemon with a configuration
// written here, on a Unix socket in the sandbox) and a time service on it:
// our stand-in for systemd-timedated, or Debian's own with a stand-in polkit
// authority beside it. The children of the sandbox reach it as their system
// bus; whatever a test points at Address() can never reach the machine's own
// bus or its time service. Every child starts without CAP_SYS_TIME: the test
// program dropped it from its bounding set (PR_CAPBSET_DROP,
// NoClockCapabilityLinux.cpp), and each start checks it.
#pragma once

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClockCapability.h"

namespace test_support {

class PrivateBus {
 public:
  explicit PrivateBus(Sandbox& sandbox)
      : sandbox_(sandbox),
        socket_(sandbox.base() + "/system_bus_socket"),
        config_(sandbox.base() + "/bus.conf") {
    std::ofstream(config_) << "<busconfig>\n"
                              "  <type>system</type>\n"
                              "  <listen>unix:path="
                           << socket_
                           << "</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow user=\"*\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "    <allow send_destination=\"*\"/>\n"
                              "    <allow receive_sender=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n";
    daemon_.emplace(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + config_, "--nofork", "--print-address"},
        sandbox, "dbus-daemon");
    // The address comes once the socket listens.
    const auto address = daemon_->ReadLine();
    if (address && address->rfind("unix:path=" + socket_, 0) == 0 && CannotSetClock(*daemon_)) {
      address_ = *address;
      sandbox_.Set("DBUS_SYSTEM_BUS_ADDRESS", address_);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& Address() const { return address_; }
  const std::string& Socket() const { return socket_; }
  // Where no bus listens: for the case of a machine without one.
  static std::string NoBusAddress() { return kNoSystemBus; }
  std::string Errors() const { return daemon_ ? daemon_->Errors() : std::string(); }

  // Starts the stand-in timedated (`program`) answering `answer`; true once
  // it owns its name on the bus.
  bool StartTimeService(const std::string& program, const std::string& answer) {
    service_.emplace(program, std::vector<std::string>{"--answer", answer}, sandbox_, "timedate1");
    return service_->ReadLine() == "ready" && CannotSetClock(*service_);
  }
  ChildProcess& TimeService() { return *service_; }

  // One clock_settime the recorder took in the service's place.
  struct Setting {
    long long askedNs;  // the instant the service asked for
    long long realNs;   // the real time as it asked
  };

  // Debian's own systemd-timedated on this bus, with `recorder` preloaded
  // (LD_PRELOAD): its clock_settime appends what it was asked to a record
  // in the sandbox (Recorded) and sets nothing, and the service runs without CAP_SYS_TIME (setpriv
  // drops sys_time from its bounding and inheritable sets). In a mount
  // namespace of its own the lists of NTP units are empty, so it asks no
  // service manager whether one runs. It logs to its standard error and
  // leaves by itself after half a minute without calls. True once it owns
  // its name.
  bool StartRealTimeService(const std::string& recorder) {
    static const char* const kEmptyNtpUnits =
        "for d in /etc/systemd/ntp-units.d /run/systemd/ntp-units.d"
        " /usr/local/lib/systemd/ntp-units.d /usr/lib/systemd/ntp-units.d; do"
        "  if [ -d \"$d\" ]; then mount -t tmpfs -o mode=0755,size=64k tmpfs \"$d\" || exit 1; fi;"
        " done; exec \"$@\"";
    service_.emplace(
        "/usr/bin/unshare",
        std::vector<std::string>{"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                 kEmptyNtpUnits, "sh", "/usr/bin/setpriv", "--inh-caps=-sys_time",
                                 "--bounding-set=-sys_time", "--", "/usr/bin/env",
                                 "LD_PRELOAD=" + recorder, "TOLVANE_CLOCK_RECORD=" + record_,
                                 "SYSTEMD_LOG_TARGET=console", "/lib/systemd/systemd-timedated"},
        sandbox_, "timedated");
    return HasOwner("org.freedesktop.timedate1", *service_) && CannotSetClock(*service_) &&
           Loaded(recorder, *service_);
  }

  // What the real service's clock_settime was asked, oldest first.
  std::vector<Setting> Recorded() const {
    std::ifstream file(record_);
    std::vector<Setting> settings;
    for (Setting s{}; file >> s.askedNs >> s.realNs;) {
      settings.push_back(s);
    }
    return settings;
  }

  // The stand-in polkit authority (`program`), answering `answer` (grant,
  // deny) `delay` after each call; true once it owns its name.
  bool StartPolicyKit(const std::string& program, const std::string& answer,
                      std::chrono::milliseconds delay) {
    polkit_.emplace(
        program,
        std::vector<std::string>{"--answer", answer, "--delay-ms", std::to_string(delay.count())},
        sandbox_, "polkit1");
    return polkit_->ReadLine() == "ready" && CannotSetClock(*polkit_);
  }
  ChildProcess& PolicyKit() { return *polkit_; }

  // What the services started on this bus said: for a failed test's report.
  std::string Transcripts() const { return TranscriptsOf({&service_, &polkit_}); }

 private:
  static bool CannotSetClock(const ChildProcess& child) {
    return test_support::CannotSetClock(std::to_string(child.pid()));
  }

  // Whether `library` is mapped into `child`: a preload the loader could not
  // take it only warns of, and the service would run with its own clock_settime.
  static bool Loaded(const std::string& library, const ChildProcess& child) {
    std::error_code error;
    const std::string path = std::filesystem::canonical(library, error).string();
    std::ifstream maps("/proc/" + std::to_string(child.pid()) + "/maps");
    for (std::string line; !error && std::getline(maps, line);) {
      if (line.size() > path.size() &&
          line.compare(line.size() - path.size(), path.size(), path) == 0) {
        return true;
      }
    }
    return false;
  }

  // Whether `name` gets an owner on the bus while `owner` runs, asking the
  // bus itself.
  bool HasOwner(const char* name, ChildProcess& owner) const {
    struct Closer {
      void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    };
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
      return false;
    }
    const std::unique_ptr<sd_bus, Closer> bus(raw);
    if (sd_bus_set_address(raw, address_.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
      return false;
    }
    const auto deadline = Clock::now() + kPatience;
    while (owner.Running() && Clock::now() < deadline) {
      sd_bus_message* reply = nullptr;
      int owned = 0;
      if (sd_bus_call_method(raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                             name) >= 0) {
        sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
      }
      if (owned != 0) {
        return true;
      }
      ::usleep(20'000);
    }
    return false;
  }

  Sandbox& sandbox_;
  std::string socket_;
  std::string config_;
  std::string record_ = sandbox_.base() + "/clock_settime.record";
  std::optional<ChildProcess> daemon_;
  std::optional<ChildProcess> service_;
  std::optional<ChildProcess> polkit_;
  std::string address_;
};

}  // namespace test_support
