#include <cstring>

#include "platform/win32.h"

namespace platform {

namespace {
// The flag bits follow BaudRate; read and written as one word so that the
// compiler's bit-field order never matters.
constexpr std::size_t kFlagsOffset = 2 * sizeof(DWORD);
}  // namespace

DWORD DcbFlags(const DCB& dcb) {
  DWORD flags = 0;
  std::memcpy(&flags, reinterpret_cast<const unsigned char*>(&dcb) + kFlagsOffset, sizeof flags);
  return flags;
}

void SetDcbFlags(DCB& dcb, DWORD flags) {
  std::memcpy(reinterpret_cast<unsigned char*>(&dcb) + kFlagsOffset, &flags, sizeof flags);
}

}  // namespace platform
