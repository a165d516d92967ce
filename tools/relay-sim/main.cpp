// relay-sim: a serial relay on a pseudo-terminal, registered as a virtual
// serial port. One thread: a loop that reads and sleeps in poll().

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "relay_sim/Relay.h"
#include "tools/Output.h"
#include "tools/PortRegistration.h"
#include "tools/Pty.h"
#include "tools/SerialLine.h"
#include "tools/StopSignals.h"
#include "tools/VirtualPort.h"

namespace relay_sim {

constexpr std::string_view kProgram = "relay-sim";

namespace {

int Run(int argc, char** argv) {
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto status = tools::EndEarly(kProgram, parsed.error, parsed.options.help, Usage())) {
    return *status;
  }
  const Options& options = parsed.options;

  const std::unique_ptr<tools::VirtualPort> port =
      tools::VirtualPort::Start(kProgram, options, kFirstPort);
  if (!port) {
    return 1;
  }
  tools::StopSignals& signals = port->signals();
  // The relay only listens; its line speed does not matter to it.
  tools::SerialLine line(port->pty(), 0);
  Relay relay;
  while (signals.caught() == 0) {
    for (const std::string& group : line.Pump(std::chrono::steady_clock::now())) {
      const std::string report = relay.Apply(group);
      tools::PrintLine(tools::FormatLocalTime(std::chrono::system_clock::now()) + " " + report);
    }
    line.Wait(signals.fd(), std::nullopt);
  }
  if (options.state) {
    tools::PrintLine(relay.on() ? "state ON" : "state OFF");
  }
  return 0;
}

}  // namespace
}  // namespace relay_sim

int main(int argc, char** argv) {
  // Caught here so that the stack unwinds and the port is unregistered.
  try {
    return relay_sim::Run(argc, argv);
  } catch (const std::exception& e) {
    tools::PrintError(relay_sim::kProgram, e.what());
    return 1;
  }
}
