// A page's command request and the shell's reply, shared by both bridge
// transports and the dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/scheme/message.hpp"
#include "core/url/url.hpp"

namespace fernlake::bridge {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

using scheme::Headers;

using Payload = std::variant<Json, Bytes>;

struct BridgeRequest {
  std::string command;  // e.g. "plugin:window|start_dragging"
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  Payload payload;
  Headers headers;
  url::Url origin;
  std::string invoke_key;
};

struct OkJson {
  std::string json;  // serialised JSON text
};
struct OkBytes {
  Bytes bytes;
};
struct Err {
  Json value;
};
using BridgeReply = std::variant<OkJson, OkBytes, Err>;

inline BridgeReply refusal(std::string text) { return Err{Json(std::move(text))}; }

struct Local {};
struct Remote {
  url::Url origin;
};
using OriginClass = std::variant<Local, Remote>;

// Delivers a reply to the page; called at most once.
using Responder = std::move_only_function<void(BridgeReply)>;

}  // namespace fernlake::bridge
