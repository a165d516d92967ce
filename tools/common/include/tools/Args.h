// Command-line reading shared by the simulators: options as "--name value"
// or "--name=value", nothing else.
#pragma once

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

// A decimal number in [min, max], digits only.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t min,
                                           std::uint64_t max);

// A device name for the port map: one line of printable text.
bool CheckDeviceName(std::string_view name, std::string& error);

}  // namespace tools
