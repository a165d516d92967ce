/*
 * Converts text in the system's ANSI code page to UTF-16 by measuring first, then filling a string
 * of that size. Empty, oversized or unconvertible input gives an empty string.
 */
#include <climits>

#include "platform/AnsiText.h"
#include "platform/win32.h"

namespace platform {

std::u16string AnsiToText(std::string_view bytes) {
  // MultiByteToWideChar takes an int length and fails on zero.
  if (bytes.empty() || bytes.size() > INT_MAX) {
    return {};
  }
  const int size = static_cast<int>(bytes.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) {
    return {};
  }
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  // wchar_t is 16 bits on Windows: the same code units.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(text.data()),
                        length);
  return text;
}

}  // namespace platform
