// The two text helpers against what they promise, on any arguments.
//
// Input: no (4 bytes), data (4 bytes), keta (2 bytes, signed), md (1 byte,
// signed), then the text as UTF-16LE code units; missing bytes count as 0.
// Widths stay within 16 bits: a width of two thousand million is a request
// for 4 GB of padding, a memory question and not one of the logic.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "kt_tool_1.h"

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint32_t Bytes(std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t byte = at_ < size_ ? data_[at_] : 0;
      value |= byte << (8 * i);
      ++at_;
    }
    return value;
  }

  std::u16string RestAsUtf16() {
    std::u16string text;
    for (; at_ + 1 < size_; at_ += 2) {
      text.push_back(static_cast<char16_t>(data_[at_] | (data_[at_ + 1] << 8)));
    }
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::u16string Decimal(std::int32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(value));
  std::u16string text;
  for (const char* c = digits; *c != 0; ++c) {
    text.push_back(static_cast<char16_t>(*c));
  }
  return text;
}

char16_t PadOf(std::int32_t md) {
  switch (md) {
    case 2:
      return u' ';
    case 3:
      return u'\uFF65';
    default:
      return u'0';
  }
}

void CheckKetaMoji(std::int32_t data, std::int32_t keta, std::int32_t md) {
  const std::u16string m = keta_moji(data, keta, md);
  const std::u16string number = Decimal(data);
  std::size_t width = number.size();
  if (keta >= 1 && static_cast<std::size_t>(keta) > width) {
    width = static_cast<std::size_t>(keta);
  }
  FUZZ_CHECK(m.size() == width, "keta_moji: padded to the width, never cut");
  FUZZ_CHECK(m.compare(m.size() - number.size(), number.size(), number) == 0,
             "keta_moji: the number itself comes last, whole");
  for (std::size_t i = 0; i + number.size() < m.size(); ++i) {
    FUZZ_CHECK(m[i] == PadOf(md), "keta_moji: only the mode's pad character in front");
  }
}

std::vector<std::u16string> Split(const std::u16string& text) {
  std::vector<std::u16string> fields(1);
  for (const char16_t c : text) {
    if (c == u',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

void CheckField(const std::u16string& text, const std::vector<std::u16string>& fields,
                std::int32_t no) {
  const std::u16string field = kanma_str_cut_hi(text, no);
  FUZZ_CHECK(field.find(u',') == std::u16string::npos, "kanma_str_cut_hi: a field has no comma");
  if (no >= 1 && static_cast<std::size_t>(no) <= fields.size()) {
    FUZZ_CHECK(field == fields[static_cast<std::size_t>(no) - 1],
               "kanma_str_cut_hi: the text between comma no-1 and comma no");
  } else {
    FUZZ_CHECK(field.empty(), "kanma_str_cut_hi: empty beyond the fields");
  }
}

void CheckKanma(const std::u16string& text, std::int32_t no) {
  const std::vector<std::u16string> fields = Split(text);
  const auto count = static_cast<std::int32_t>(fields.size());
  for (const std::int32_t n :
       {no, 0, 1, 2, count, count + 1, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()}) {
    CheckField(text, fields, n);
  }
  // Fields joined by commas give the text back. Every field costs a scan of
  // the text, so long lists are checked at their ends only.
  if (fields.size() <= 256) {
    std::u16string joined;
    for (std::int32_t n = 1; n <= count; ++n) {
      if (n > 1) {
        joined.push_back(u',');
      }
      joined += kanma_str_cut_hi(text, n);
    }
    FUZZ_CHECK(joined == text, "kanma_str_cut_hi: the fields joined give the text back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const auto no = static_cast<std::int32_t>(in.Bytes(4));
  const auto number = static_cast<std::int32_t>(in.Bytes(4));
  const std::int32_t keta = static_cast<std::int16_t>(in.Bytes(2));
  // One byte as a signed number: -128 to 127.
  const std::int32_t md = static_cast<std::int32_t>(in.Bytes(1) ^ 0x80U) - 128;
  const std::u16string text = in.RestAsUtf16();

  CheckKetaMoji(number, keta, md);
  CheckKanma(text, no);
  return 0;
}
