#pragma once
// Whole numbers held in text: the day fields of the pay-out and due-date bands, counts and days
// read back as the first field of a query.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Texto.hpp"

namespace vorzo {

// The trimmed text as a whole integer; nothing when it is not one.
inline std::optional<int> LerInteiro(std::string_view texto) {
  const std::string t = Trim(texto);
  int n = 0;
  const char* inicio = t.data();
  if (!t.empty() && t.front() == '+') ++inicio;
  const auto r = std::from_chars(inicio, t.data() + t.size(), n);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return n;
}

}  // namespace vorzo
