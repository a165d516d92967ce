// A D-Bus system bus of the test's own (dbus-daemon with a configuration
// written here, on a Unix socket in the sandbox) and a stand-in for
// systemd-timedated on it. The children of the sandbox reach it as their
// system bus; whatever a test points at Address() can never reach the
// machine's own bus or its time service. Both children start without
// CAP_SYS_TIME: the test program dropped it from its bounding set
// (PR_CAPBSET_DROP, NoClockCapabilityLinux.cpp), and each start checks it.
#pragma once

#include <fstream>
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
  // Where no bus listens: for the case of a machine without one.
  std::string NoBusAddress() const { return "unix:path=" + socket_ + ".none"; }
  std::string Errors() const { return daemon_ ? daemon_->Errors() : std::string(); }

  // Starts the stand-in timedated (`program`) answering `answer`; true once
  // it owns its name on the bus.
  bool StartTimeService(const std::string& program, const std::string& answer) {
    service_.emplace(program, std::vector<std::string>{"--answer", answer}, sandbox_, "timedate1");
    return service_->ReadLine() == "ready" && CannotSetClock(*service_);
  }
  ChildProcess& TimeService() { return *service_; }
  bool TimeServiceStarted() const { return service_.has_value(); }

 private:
  static bool CannotSetClock(const ChildProcess& child) {
    return test_support::CannotSetClock(std::to_string(child.pid()));
  }

  Sandbox& sandbox_;
  std::string socket_;
  std::string config_;
  std::optional<ChildProcess> daemon_;
  std::optional<ChildProcess> service_;
  std::string address_;
};

}  // namespace test_support
