/*
 * Decodes in one pass with a three-state machine: data is copied up to the next 0xFF, and the one
 * or two bytes after it decide what it meant. The state outlives the call, so a mark cut off at
 * the end of one buffer is finished by the next.
 */
#include "linux/ParmrkDecoder.h"

#include <cstring>

namespace platform::linux_os {

namespace {
constexpr std::uint8_t kMarkByte = 0xFF;
}  // namespace

std::size_t ParmrkDecoder::Put(std::uint8_t* out, std::size_t at, std::uint8_t byte) const {
  if (options_.stripNull && byte == 0) {
    return at;
  }
  // No bounds check here: the caller's n + 1 bytes of room must suffice.
  out[at] = byte;
  return at + 1;
}

std::size_t ParmrkDecoder::Decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                  DecodeCounts& counts) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    switch (state_) {
      case State::kData: {
        // Plain runs are the common case: copy them whole.
        const void* mark = std::memchr(in + i, kMarkByte, n - i);
        const std::size_t end =
            mark ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - in) : n;
        if (options_.stripNull) {
          for (; i < end; ++i) {
            o = Put(out, o, in[i]);
          }
        } else {
          std::memcpy(out + o, in + i, end - i);
          o += end - i;
          i = end;
        }
        if (mark) {
          state_ = State::kMark;
          ++i;
        }
        break;
      }
      case State::kMark: {
        const std::uint8_t byte = in[i++];
        if (byte == kMarkByte) {
          o = Put(out, o, kMarkByte);
          state_ = State::kData;
        } else if (byte == 0) {
          state_ = State::kMarkZero;
        } else {
          // Not a mark after all (PARMRK was off when it came): both bytes are data.
          o = Put(out, o, kMarkByte);
          // The reason for the extra byte of room: with 0xFF held over from the last call, a
          // single 0x41 in gives two bytes out.
          o = Put(out, o, byte);
          state_ = State::kData;
        }
        break;
      }
      case State::kMarkZero: {
        const std::uint8_t byte = in[i++];
        if (byte == 0) {
          ++counts.breaks;
        } else {
          ++counts.errors;
          // The replacement passes through Put too, so an errorChar of 0 is dropped under
          // stripNull, though the error still counts.
          o = Put(out, o, options_.replaceErrors ? options_.errorChar : byte);
        }
        state_ = State::kData;
        break;
      }
    }
  }
  return o;
}

}  // namespace platform::linux_os
