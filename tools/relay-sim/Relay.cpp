/*
 * Turns groups of received bytes into relay state and report text, and reads the command line.
 * Apply classifies a group through ParseCommand, then updates on_, the only state kept between
 * groups. ParseOptions returns options and error together and leaves acting on them to the caller.
 */
#include "relay_sim/Relay.h"

#include "tools/Args.h"
#include "tools/Output.h"
#include "tools/PortRegistration.h"

namespace relay_sim {

Command ParseCommand(std::string_view bytes) {
  if (bytes == std::string_view("\xA0\x01\x01\xA2", 4)) {
    return Command::kOn;
  }
  // The explicit length 4 matters here: without it the view would end at the 00 byte and hold just
  // A0 01.
  if (bytes == std::string_view("\xA0\x01\x00\xA1", 4)) {
    return Command::kOff;
  }
  return Command::kBad;
}

std::string Relay::Apply(std::string_view bytes) {
  switch (ParseCommand(bytes)) {
    case Command::kOn:
      on_ = true;
      return "ON";
    case Command::kOff:
      on_ = false;
      return "OFF";
    case Command::kBad:
      break;
  }
  // on_ stays as it was, so ON followed by A0 01 02 A3 leaves the relay on.
  return "BAD " + tools::FormatHex(bytes);
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  std::string& error = parsed.error;
  tools::ArgReader reader(args);
  while (reader.Next()) {
    if (tools::ReadDeviceOption(reader, options, error)) {
      // A true return means the option was recognised, not that it was accepted; a failure shows
      // in error.
      if (!error.empty()) return parsed;
    } else if (reader.option() == "--state") {
      if (!reader.NoValue(error)) return parsed;
      options.state = true;
    } else {
      error = tools::Unexpected(reader);
      return parsed;
    }
  }
  return parsed;
}

std::string Usage() {
  // COM20 and the default name are literals here, so changes to kFirstPort or kDefaultName must be
  // repeated.
  return R"usage(Usage: relay-sim [options]

A one-channel serial relay on a pseudo-terminal, registered as a virtual
serial port. The first line on standard output is the port name and the tty,
e.g. "COM20 /dev/pts/8". The relay starts off. Received bytes are taken in
groups of 4; a group that does not fill up within 200 ms is taken as it is.
For each group one line, stamped with the local time:
  12:34:56.789 ON               A0 01 01 A2: the relay closes
  12:34:56.789 OFF              A0 01 00 A1: the relay opens
  12:34:56.789 BAD A0 01 02 A3  anything else: ignored
It keeps running while the program opens and closes the port, and unregisters
the port when it ends.

Options:
  --port COM<n>   register as this port (default: first free from COM20)
  --name TEXT     device name (default: "USB Serial Relay (simulated)")
  --state         at the end print the relay's last state: "state ON" or "state OFF"
  --help          this text

Exit status: 0 at the end (SIGINT, SIGTERM, SIGHUP), 1 when the pty or the
registration fails, 2 for a bad command line.
)usage";
}

}  // namespace relay_sim
