// What every simulated device starts with: the stop signals, a
// pseudo-terminal, and its registration as a virtual port, announced on
// standard output as "COM10 /dev/pts/7". Ending undoes them in reverse:
// the registration goes before the pty.
#pragma once

#include <memory>
#include <string_view>

#include "tools/Args.h"
#include "tools/PortRegistration.h"
#include "tools/Pty.h"
#include "tools/StopSignals.h"

namespace tools {

class VirtualPort {
 public:
  // Prints why on standard error and gives nothing when a step fails.
  static std::unique_ptr<VirtualPort> Start(std::string_view program, const DeviceOptions& options,
                                            unsigned long firstPort);
  VirtualPort(const VirtualPort&) = delete;
  VirtualPort& operator=(const VirtualPort&) = delete;

  StopSignals& signals() { return signals_; }
  Pty& pty() { return *pty_; }
  PortRegistration& registration() { return *registration_; }

 private:
  VirtualPort() = default;

  StopSignals signals_;
  std::unique_ptr<Pty> pty_;
  std::unique_ptr<PortRegistration> registration_;  // after pty_: undone first
};

}  // namespace tools
