/*
 * Widens each byte to the UTF-16 unit of equal value.
 */
#include "platform/AnsiText.h"

namespace platform {

std::u16string AnsiToText(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char byte : bytes) {
    // Without the unsigned step, a signed char 0xE9 would become 0xFFE9.
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  }
  return text;
}

}  // namespace platform
