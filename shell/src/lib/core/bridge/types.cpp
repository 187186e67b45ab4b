#include "core/bridge/types.hpp"

namespace fernlake::bridge {
namespace {

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (same_ascii_case_insensitive(n, name)) return std::string_view(v);
  return std::nullopt;
}

}  // namespace fernlake::bridge
