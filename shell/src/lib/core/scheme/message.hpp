// A custom URL scheme's request and response as plain data: what the toolkit
// layer reads from the engine and what it hands back, for every scheme the
// shell serves.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fernlake::scheme {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// Headers in the order they arrived or are to be sent; names compare
// without regard to ASCII case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> headers) : entries_(headers) {}

  void append(std::string name, std::string value) {
    entries_.push_back({std::move(name), std::move(value)});
  }
  // The first value under the name.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const noexcept;
  [[nodiscard]] const std::vector<Header>& entries() const noexcept { return entries_; }
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  const Header& operator[](std::size_t i) const noexcept { return entries_[i]; }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Header> entries_;
};

struct Request {
  std::string method = "GET";
  std::string uri;
  Headers headers;
  std::string body;
};

struct Response {
  std::uint16_t status = 200;
  Headers headers;  // Content-Type among them when there is a body type
  std::string body;
  friend bool operator==(const Response&, const Response&) = default;
};

}  // namespace fernlake::scheme
