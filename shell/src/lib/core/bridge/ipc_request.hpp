// The shell side of both bridge transports, as plain data: the "ipc" URL
// scheme's requests and replies, and the message channel's messages.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge/types.hpp"
#include "core/error.hpp"

namespace fernlake::bridge {

inline constexpr std::string_view invoke_key_header = "Bridge-Invoke-Key";
inline constexpr std::string_view callback_header = "Bridge-Callback";
inline constexpr std::string_view error_header = "Bridge-Error";
inline constexpr std::string_view response_header = "Bridge-Response";

// Parses a POST into a BridgeRequest; the error is the text of the 500
// reply.
std::expected<BridgeRequest, Error> parse_scheme_request(const scheme::Request& request);

// What the scheme answers by its method alone, before the body is read:
// the preflight reply to OPTIONS, 405 to anything but POST; nothing for a
// POST, which goes on to be parsed.
std::optional<scheme::Response> method_response(std::string_view method);

// The replies that never reach the dispatcher.
scheme::Response options_response();
scheme::Response plain_text_response(std::uint16_t status, std::string_view text);
// A dispatcher reply as the scheme's 200 response.
scheme::Response reply_response(const BridgeReply& reply);

// Parses a message-channel message; `origin` is the webview's current URL.
// The error is the text given to the page's console.
std::expected<BridgeRequest, Error> parse_channel_message(std::string_view text,
                                                                const url::Url& origin);

// The script that hands an error reply to the page's callback.
std::string error_callback_script(std::uint32_t error_id, const Json& value);
std::string ok_callback_script(std::uint32_t callback_id, const BridgeReply& reply);
std::string console_error_script(std::string_view message);

// "type/subtype" in lowercase, or absent when the text is not a media type.
std::optional<std::string> media_type_essence(std::string_view text);

}  // namespace fernlake::bridge
