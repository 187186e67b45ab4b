#include "core/scheme/message.hpp"

#include "core/text/ascii.hpp"

namespace fernlake::scheme {

std::optional<std::string_view> Headers::get(std::string_view name) const noexcept {
  for (const Header& h : entries_)
    if (text::equal_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

}  // namespace fernlake::scheme
