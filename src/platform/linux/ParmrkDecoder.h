// Turns the tty's PARMRK stream back into data bytes and line conditions:
//   \377 \377      a real 0xFF
//   \377 \0 \0     a break
//   \377 \0 c      c arrived with a parity or framing error
// A mark can be split across reads, so the decoder keeps its place between
// calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::linux_os {

struct DecodeCounts {
  std::size_t breaks = 0;
  std::size_t errors = 0;  // characters that came with a parity or framing error
};

class ParmrkDecoder {
 public:
  struct Options {
    bool stripNull = false;      // DCB fNull: received zero bytes are dropped
    bool replaceErrors = false;  // DCB fErrorChar: errored characters become errorChar
    std::uint8_t errorChar = 0;
  };

  void SetOptions(const Options& options) { options_ = options; }

  // Decodes `n` bytes from `in` into `out`, which must have room for n + 1
  // bytes and must not overlap `in`; adds what it found to `counts` and
  // returns how many data bytes it wrote.
  std::size_t Decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                     DecodeCounts& counts);

  // Forgets a mark that was cut off (after the input was flushed).
  void Reset() { state_ = State::kData; }

 private:
  enum class State : std::uint8_t { kData, kMark, kMarkZero };

  std::size_t Put(std::uint8_t* out, std::size_t at, std::uint8_t byte) const;

  Options options_;
  State state_ = State::kData;
};

}  // namespace platform::linux_os
