// Command-line reading shared by the simulators: options as "--name value"
// or "--name=value", nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

class ArgReader {
 public:
  explicit ArgReader(std::vector<std::string> args) : args_(std::move(args)) {}

  // Moves to the next argument; false at the end.
  bool Next();
  // "--port" for both "--port COM3" and "--port=COM3".
  const std::string& option() const { return option_; }
  bool IsOption() const { return option_.size() > 2 && option_.rfind("--", 0) == 0; }

  // The option's value, inline or the argument after it.
  bool Value(std::string& value, std::string& error);
  // For options without a value: false when one was given inline.
  bool NoValue(std::string& error) const;

 private:
  std::vector<std::string> args_;
  std::size_t next_ = 0;
  std::string option_;
  std::optional<std::string> inline_;
};

// What every simulated device takes: --help, --port COMn and --name TEXT.
struct DeviceOptions {
  bool help = false;
  std::optional<unsigned long> port;
  std::string name;
};

// Takes the reader's current option into `options` when it is one of the
// above: true when it was, `error` set when its value is unusable.
bool ReadDeviceOption(ArgReader& reader, DeviceOptions& options, std::string& error);

// The answer to "unknown option" for anything that no reader took.
std::string Unexpected(const ArgReader& reader);

// After parsing: prints the error or the usage when there is one; the exit
// status then, none to go on.
std::optional<int> EndEarly(std::string_view program, const std::string& error, bool help,
                            const std::string& usage);

// A decimal number in [min, max], digits only.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t min,
                                           std::uint64_t max);

// Seconds with up to three decimals ("0", "0.1", "0.15", "0.150") as whole
// milliseconds in [0, max]; none for anything else (a sign, an exponent, a
// bare ".", a fourth decimal).
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text,
                                                      std::chrono::milliseconds max);

// A device name for the port map: one line of printable text.
bool CheckDeviceName(std::string_view name, std::string& error);

}  // namespace tools
