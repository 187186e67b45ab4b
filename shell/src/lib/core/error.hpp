// The one error type of the program: what went wrong, as the text a message
// prints after ": ".
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace fernlake {

class Error {
 public:
  // A fixed text, kept by reference: a failure on a hot path (a refused
  // address) costs no allocation, and a compile-time check can fail with it.
  template <std::size_t N>
  constexpr Error(const char (&text)[N]) noexcept : fixed_(text, N - 1) {}
  // A text built at run time.
  explicit Error(std::string text) noexcept : owned_(std::move(text)) {}

  [[nodiscard]] constexpr std::string_view text() const noexcept {
    return owned_.empty() ? fixed_ : std::string_view(owned_);
  }
  // "context: text".
  [[nodiscard]] Error within(std::string_view context) const {
    std::string out(context);
    out += ": ";
    out += text();
    return Error(std::move(out));
  }

  friend constexpr bool operator==(const Error& a, const Error& b) noexcept {
    return a.text() == b.text();
  }

 private:
  std::string_view fixed_;
  std::string owned_;
};

template <std::size_t N>
constexpr std::unexpected<Error> fail(const char (&text)[N]) noexcept {
  return std::unexpected(Error(text));
}
inline std::unexpected<Error> fail(std::string text) noexcept {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error error) noexcept { return std::unexpected(std::move(error)); }

}  // namespace fernlake
