/*
 * Brings up a simulated device's port in order, stop signals, pseudo-terminal, then registration,
 * and on the first failure prints the reason and returns nullptr.
 */
#include "tools/VirtualPort.h"

#include <string>

#include "tools/Output.h"

namespace tools {

std::unique_ptr<VirtualPort> VirtualPort::Start(std::string_view program,
                                                const DeviceOptions& options,
                                                unsigned long firstPort) {
  std::unique_ptr<VirtualPort> port(new VirtualPort);
  if (!port->signals_.ok()) {
    PrintError(program, "cannot set up the signal handlers");
    return nullptr;
  }
  std::string error;
  port->pty_ = Pty::Open(error);
  if (!port->pty_) {
    PrintError(program, error);
    return nullptr;
  }
  // Needs the open pty's slave path; without options.port the search starts at firstPort, so 10
  // with COM10 taken gives COM11.
  port->registration_ = PortRegistration::Register(
      {port->pty_->slavePath(), options.name, options.port, firstPort}, error);
  if (!port->registration_) {
    PrintError(program, error);
    return nullptr;
  }
  // Printed last, so whoever reads this line finds the port already registered.
  PrintLine(port->registration_->portName() + " " + port->pty_->slavePath());
  return port;
}

}  // namespace tools
