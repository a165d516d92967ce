/*
 * Walks a command line argument by argument and turns the texts into checked values. Next picks
 * the current argument, and Value or NoValue then settles whether it has a value of its own.
 * ReadDeviceOption builds on these for the device options and hands anything else back to its
 * caller. Problems travel as text in an error string, which EndEarly turns into a message and an
 * exit code.
 */
#include "tools/Args.h"

#include "platform/PortName.h"
#include "tools/Output.h"
#include "tools/PortRegistration.h"

namespace tools {

// Splits only arguments that start with "--", at the first '=': "--name=a=b" gives "--name" and
// "a=b", while "-h=x" stays whole.
bool ArgReader::Next() {
  if (next_ >= args_.size()) {
    return false;
  }
  const std::string& arg = args_[next_++];
  const auto equals = arg.find('=');
  if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
    option_ = arg.substr(0, equals);
    inline_ = arg.substr(equals + 1);
  } else {
    option_ = arg;
    // Without the reset, a value from an earlier "--option=value" would be taken for this
    // argument's.
    inline_.reset();
  }
  return true;
}

// An inline value wins, even an empty one as in "--name=". Otherwise the next argument is consumed
// whatever it looks like, so "--name --help" yields "--help" as the name.
bool ArgReader::Value(std::string& value, std::string& error) {
  if (inline_) {
    value = *inline_;
    return true;
  }
  if (next_ >= args_.size()) {
    error = option_ + " needs a value";
    return false;
  }
  value = args_[next_++];
  return true;
}

bool ArgReader::NoValue(std::string& error) const {
  if (inline_) {
    error = option_ + " takes no value";
    return false;
  }
  return true;
}

// False means only that the option is not one of these. A known option with a bad value still
// returns true, so the caller must look at error as well.
bool ReadDeviceOption(ArgReader& reader, DeviceOptions& options, std::string& error) {
  const std::string& option = reader.option();
  std::string value;
  if (option == "--help" || option == "-h") {
    options.help = reader.NoValue(error);
  } else if (option == "--port") {
    if (reader.Value(value, error)) {
      options.port = platform::PortNumberFromName(value);
      if (!options.port) {
        error = "--port wants a port name such as COM10, not \"" + value + "\"";
      }
    }
  } else if (option == "--name") {
    if (reader.Value(value, error) && CheckDeviceName(value, error)) {
      options.name = value;
    }
  } else {
    return false;
  }
  return true;
}

std::string Unexpected(const ArgReader& reader) {
  return (reader.IsOption() ? "unknown option " : "unexpected argument ") + reader.option();
}

// An error outranks help: it gives 2, help alone gives 0, and no value means carry on.
std::optional<int> EndEarly(std::string_view program, const std::string& error, bool help,
                            const std::string& usage) {
  if (!error.empty()) {
    PrintError(program, error + " (" + std::string(program) + " --help for the options)");
    return 2;
  }
  if (help) {
    PrintLine(usage);
    return 0;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t min,
                                           std::uint64_t max) {
  // Nineteen digits stay below 10^19, which fits in 64 bits, so the sum below cannot overflow.
  // Leading zeros count towards the limit.
  if (text.empty() || text.size() > 19) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Works in whole numbers, without floating-point rounding: "1.5" is 1 and "5", the 5 is scaled to
// 500, and the result is 1500 ms. Both ".5" and "2." are refused, as each side of a point needs a
// digit.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text,
                                                      std::chrono::milliseconds max) {
  constexpr std::size_t kDecimals = 3;
  const std::size_t point = text.find('.');
  const auto whole =
      ParseUnsigned(text.substr(0, point), 0, static_cast<std::uint64_t>(max.count()) / 1000);
  if (!whole) {
    return std::nullopt;
  }
  std::uint64_t thousandths = 0;
  if (point != std::string_view::npos) {
    const std::string_view decimals = text.substr(point + 1);
    if (decimals.empty() || decimals.size() > kDecimals) {
      return std::nullopt;
    }
    const auto digits = ParseUnsigned(decimals, 0, 999);
    if (!digits) {
      return std::nullopt;
    }
    thousandths = *digits;
    for (std::size_t i = decimals.size(); i < kDecimals; ++i) {
      thousandths *= 10;
    }
  }
  const std::chrono::milliseconds value(static_cast<std::int64_t>(*whole * 1000 + thousandths));
  // The bound on the whole seconds is not enough: with a max of 1500 ms, "1.6" passes it as 1 but
  // comes to 1600.
  if (value > max) {
    return std::nullopt;
  }
  return value;
}

bool CheckDeviceName(std::string_view name, std::string& error) {
  constexpr std::size_t kMaxLength = 200;
  if (name.empty() || name.size() > kMaxLength) {
    error = "the device name must be 1 to " + std::to_string(kMaxLength) + " bytes";
    return false;
  }
  for (const char c : name) {
    // Compared unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not taken for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      error = "the device name must be one line without control characters";
      return false;
    }
  }
  return true;
}

}  // namespace tools
