// Small text helpers for the window: fixed-width numbers and comma fields.
// Text is UTF-16, as in the window.
#pragma once

#include <cstdint>
#include <string>

// `data` in decimal, padded on the left to at least `keta` characters: with
// spaces for `md` 2, with U+FF65 for `md` 3, with zeros otherwise. Never cut.
std::u16string keta_moji(std::int32_t data, std::int32_t keta, std::int32_t md);

// Field `no` (counted from 1) of the comma-separated text `m`; empty for a
// field number out of range or an empty field. Only commas separate fields.
std::u16string kanma_str_cut_hi(const std::u16string& m, std::int32_t no);
