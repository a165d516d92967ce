#include "kt_tool_1.h"

#include <string>

std::u16string keta_moji(std::int32_t data, std::int32_t keta, std::int32_t md) {
  char16_t s = u'0';
  if (md == 2) {
    s = u' ';
  }
  if (md == 3) {
    s = u'\uFF65';
  }
  std::u16string m;
  for (char const c : std::to_string(data)) {
    m.push_back(static_cast<char16_t>(c));
  }
  if (keta >= 1 && m.size() < static_cast<std::size_t>(keta)) {
    m.insert(0, static_cast<std::size_t>(keta) - m.size(), s);
  }
  return m;
}

std::u16string kanma_str_cut_hi(const std::u16string& m, std::int32_t no) {
  if (no < 1) {
    return {};
  }
  // Walk the commas; the end of the text closes the last field. Any length
  // and any character (NUL included) is fine.
  std::int32_t kanma = 0;
  std::size_t st = 0;
  for (;;) {
    std::size_t const po = m.find(u',', st);
    ++kanma;
    if (kanma == no) {
      return m.substr(st, po == std::u16string::npos ? std::u16string::npos : po - st);
    }
    if (po == std::u16string::npos) {
      return {};
    }
    st = po + 1;
  }
}
