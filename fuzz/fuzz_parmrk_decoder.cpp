// The termios driver's PARMRK decoder on any byte stream, cut into any
// pieces: what comes out must not depend on where the reads happened to
// split the stream, and must match a plain reading of the whole stream.
//
// Input: options (1 byte: bit 0 strip NULs, bit 1 replace errored
// characters), the replacement character (1 byte), k (1 byte, k % 16 piece
// sizes follow), the k piece sizes (used in turn, 0 included), then the
// stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "linux/ParmrkDecoder.h"

namespace {

using platform::linux_os::DecodeCounts;
using platform::linux_os::ParmrkDecoder;

struct Decoded {
  std::vector<std::uint8_t> data;
  DecodeCounts counts;
};

// The whole stream in one look, with the line discipline's rules written out
// as they read: FF FF is FF; FF 00 00 a break; FF 00 c a character c with a
// parity or framing error; FF followed by anything else is two data bytes
// (a stray FF, as when PARMRK was off). A mark cut off by the end of the
// stream gives nothing yet.
Decoded Reference(const std::vector<std::uint8_t>& in, const ParmrkDecoder::Options& options) {
  Decoded out;
  const auto put = [&](std::uint8_t byte) {
    if (!(options.stripNull && byte == 0)) {
      out.data.push_back(byte);
    }
  };
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] != 0xFF) {
      put(in[i]);
      i += 1;
      continue;
    }
    const std::size_t left = in.size() - i;
    if (left < 2 || (in[i + 1] == 0 && left < 3)) {
      break;  // a mark cut off
    }
    if (in[i + 1] == 0xFF) {
      put(0xFF);
      i += 2;
    } else if (in[i + 1] != 0) {
      put(0xFF);
      put(in[i + 1]);
      i += 2;
    } else if (in[i + 2] == 0) {
      ++out.counts.breaks;
      i += 3;
    } else {
      ++out.counts.errors;
      put(options.replaceErrors ? options.errorChar : in[i + 2]);
      i += 3;
    }
  }
  return out;
}

// Through one decoder in pieces of the given sizes, each piece in a buffer
// of its own exact size so that the sanitizer sees any read or write beyond.
Decoded InPieces(const std::vector<std::uint8_t>& in, const ParmrkDecoder::Options& options,
                 const std::vector<std::size_t>& sizes) {
  ParmrkDecoder decoder;
  decoder.SetOptions(options);
  Decoded out;
  std::size_t at = 0;
  std::size_t turn = 0;
  std::size_t emptyPieces = 0;
  while (at < in.size()) {
    std::size_t n = sizes.empty() ? in.size() : sizes[turn++ % sizes.size()];
    if (n == 0 && ++emptyPieces > 64) {
      n = 1;  // an empty read now and then, never only empty ones
    }
    n = n < in.size() - at ? n : in.size() - at;
    const std::vector<std::uint8_t> piece(in.begin() + static_cast<std::ptrdiff_t>(at),
                                          in.begin() + static_cast<std::ptrdiff_t>(at + n));
    std::vector<std::uint8_t> buffer(n + 1);
    const DecodeCounts before = out.counts;
    const std::size_t written = decoder.Decode(piece.data(), n, buffer.data(), out.counts);
    FUZZ_CHECK(written <= n + 1, "Decode: at most one byte more than it was given");
    FUZZ_CHECK(out.counts.breaks >= before.breaks && out.counts.errors >= before.errors,
               "Decode: counts only add");
    FUZZ_CHECK(out.counts.breaks + out.counts.errors - before.breaks - before.errors <= n,
               "Decode: a condition needs at least one byte of its mark in this piece");
    out.data.insert(out.data.end(), buffer.begin(),
                    buffer.begin() + static_cast<std::ptrdiff_t>(written));
    at += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  ParmrkDecoder::Options options;
  options.stripNull = (data[0] & 1) != 0;
  options.replaceErrors = (data[0] & 2) != 0;
  options.errorChar = data[1];
  std::size_t at = 3;
  std::vector<std::size_t> sizes;
  for (std::size_t k = data[2] % 16; k > 0 && at < size; --k) {
    sizes.push_back(data[at++]);
  }
  const std::vector<std::uint8_t> stream(data + at, data + size);

  const Decoded expected = Reference(stream, options);
  const Decoded whole = InPieces(stream, options, {});
  const Decoded pieces = InPieces(stream, options, sizes);
  const Decoded bytes = InPieces(stream, options, {1});
  for (const Decoded* got : {&whole, &pieces, &bytes}) {
    FUZZ_CHECK(got->data == expected.data, "the data bytes of a plain reading");
    FUZZ_CHECK(got->counts.breaks == expected.counts.breaks, "the breaks of a plain reading");
    FUZZ_CHECK(got->counts.errors == expected.counts.errors, "the errors of a plain reading");
  }
  return 0;
}
