#include "tools/Args.h"

namespace tools {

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
    inline_.reset();
  }
  return true;
}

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

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t min,
                                           std::uint64_t max) {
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

bool CheckDeviceName(std::string_view name, std::string& error) {
  constexpr std::size_t kMaxLength = 200;
  if (name.empty() || name.size() > kMaxLength) {
    error = "the device name must be 1 to " + std::to_string(kMaxLength) + " bytes";
    return false;
  }
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      error = "the device name must be one line without control characters";
      return false;
    }
  }
  return true;
}

}  // namespace tools
