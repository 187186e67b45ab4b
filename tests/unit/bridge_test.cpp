#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/bridge/dispatcher.hpp"
#include "core/bridge/z85.hpp"

namespace fernlake::bridge {
namespace {

TEST(Z85, ReferenceVectorAndRoundTrip) {
  const std::vector<std::uint8_t> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello).value(), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld").value(), hello);

  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> bytes(4 * (round % 9));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const auto text = z85_encode(bytes).value();
    EXPECT_EQ(text.size(), bytes.size() / 4 * 5);
    EXPECT_EQ(z85_decode(text).value(), bytes);
  }
  EXPECT_FALSE(z85_encode(std::vector<std::uint8_t>(3)));
  EXPECT_FALSE(z85_decode("Hell"));
  EXPECT_FALSE(z85_decode("Hell\""));
  EXPECT_FALSE(z85_decode("%nSc1"));  // above 2^32 - 1
}

TEST(Z85, InvokeKeysAreFreshTwentyCharacters) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    const auto key = make_invoke_key().value();
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(z85_decode(key).value().size(), 16u);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 50u);
}

TEST(ChannelId, DecimalWithOptionalPlusWithin32Bits) {
  EXPECT_EQ(parse_channel_id("7"), 7u);
  EXPECT_EQ(parse_channel_id("+7"), 7u);
  EXPECT_EQ(parse_channel_id("0"), 0u);
  EXPECT_EQ(parse_channel_id("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-7", "7a", " 7", "++7", "4294967296", "99999999999999999999"})
    EXPECT_FALSE(parse_channel_id(bad)) << bad;
}

TEST(Glob, StarMatchesAnyRun) {
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("https://*.example/*", "https://a.example/x"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_FALSE(glob_match("https://*.example/*", "https://example/x"));
}

constexpr const char* key = "0123456789abcdefghij";

class Dispatch : public ::testing::Test {
 protected:
  Dispatch()
      : permissions_(PagePermissionSet::product()),
        dispatcher_(key,
                    AppOrigin{"fernlake", "localhost", url::parse("fernlake://localhost").value()},
                    permissions_, registry_, app_commands_,
                    [this](std::string_view line) { lines_.emplace_back(line); }) {
    auto ok = register_command_groups(registry_, {}, [](CommandRegistry& r) {
      r.store_state<FileScope>();
      r.store_state<ChannelQueue>();
    });
    EXPECT_TRUE(ok.has_value()) << ok.error().text();
  }

  struct Outcome {
    int calls = 0;
    std::optional<BridgeReply> reply;
  };

  Outcome send(std::string command, const char* origin, std::string invoke_key = key,
               std::optional<std::string> channel_id = std::nullopt) {
    BridgeRequest request;
    request.command = std::move(command);
    request.origin = url::parse(origin).value();
    request.invoke_key = std::move(invoke_key);
    if (channel_id) request.headers.append("bridge-channel-id", *channel_id);
    auto outcome = std::make_shared<Outcome>();
    dispatcher_.dispatch({"main", "main"}, std::move(request), [outcome](BridgeReply r) {
      ++outcome->calls;
      outcome->reply = std::move(r);
    });
    return *outcome;
  }

  static std::string error_text(const Outcome& o) {
    if (!o.reply) return "<no reply>";
    const auto* err = std::get_if<Err>(&*o.reply);
    return err && err->value.is_string() ? err->value.get<std::string>() : "<not an error string>";
  }

  PagePermissionSet permissions_;
  CommandRegistry registry_;
  AppCommandHandler app_commands_;
  std::vector<std::string> lines_;
  Dispatcher dispatcher_;
};

constexpr const char* site = "https://fernlake.app/some/page?x=1";
constexpr const char* app = "fernlake://localhost/index.html";

TEST_F(Dispatch, WhatPagesObserve) {
  struct Case {
    const char* command;
    const char* origin;
    std::optional<std::string> channel_id;
    const char* reply;
  };
  const Case cases[] = {
      {"plugin:window|start_dragging", site, {}, "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:window|internal_toggle_maximize", app, {}, "Command plugin:window|internal_toggle_maximize not allowed by ACL"},
      {"plugin:", site, {}, "Command plugin: not allowed by ACL"},
      {"plugin:", app, {}, "Command plugin: not allowed by ACL"},
      {"plugin:window", site, {}, "Command plugin:window not allowed by ACL"},
      {"plugin:window|minimize|extra", site, {}, "Command plugin:window|minimize|extra not allowed by ACL"},
      {"plugin:event|listen", site, {}, "Command plugin:event|listen not allowed by ACL"},
      {"greet", site, {}, "Command greet not allowed by ACL"},
      {"greet", app, {}, "Command greet not found"},
      {"greet", "fernlake://localhost", {}, "Command greet not found"},
      {"greet", "fernlake://other/", {}, "Command greet not allowed by ACL"},
      {"greet", "http://localhost/", {}, "Command greet not allowed by ACL"},
      {"", site, {}, "Command  not allowed by ACL"},
      {"plugin:__BRIDGE_CHANNEL__|fetch", site, {}, "missing channel id header"},
      {"plugin:__BRIDGE_CHANNEL__|fetch", app, {}, "missing channel id header"},
      {"plugin:__BRIDGE_CHANNEL__|fetch ", site, {}, "Command plugin:__BRIDGE_CHANNEL__|fetch  not allowed by ACL"},
      {"plugin:__bridge_channel__|fetch", site, {}, "Command plugin:__bridge_channel__|fetch not allowed by ACL"},
      {"plugin:__BRIDGE_CHANNEL__|Fetch", site, {}, "Command plugin:__BRIDGE_CHANNEL__|Fetch not allowed by ACL"},
      {"plugin:__BRIDGE_CHANNEL__|fetch", site, "7", "data not found"},
      {"plugin:__BRIDGE_CHANNEL__|fetch", site, "+7", "data not found"},
      {"plugin:__BRIDGE_CHANNEL__|fetch", site, "-7", "missing channel id header"},
      {"plugin:__BRIDGE_CHANNEL__|fetch", site, "7a", "missing channel id header"},
      {"plugin:__BRIDGE_CHANNEL__|fetch", site, "4294967296", "missing channel id header"},
  };
  for (const auto& c : cases) {
    const auto outcome = send(c.command, c.origin, key, c.channel_id);
    EXPECT_EQ(outcome.calls, 1) << c.command << " from " << c.origin;
    EXPECT_EQ(error_text(outcome), c.reply) << c.command << " from " << c.origin;
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Dispatch, QueuedChannelDataIsHandedOutOnce) {
  registry_.state<ChannelQueue>()->push(9, OkJson{"[1,2]"});
  auto first = send("plugin:__BRIDGE_CHANNEL__|fetch", site, key, "9");
  ASSERT_TRUE(first.reply);
  ASSERT_TRUE(std::holds_alternative<OkJson>(*first.reply));
  EXPECT_EQ(std::get<OkJson>(*first.reply).json, "[1,2]");
  EXPECT_EQ(error_text(send("plugin:__BRIDGE_CHANNEL__|fetch", site, key, "9")), "data not found");
}

TEST_F(Dispatch, WrongInvokeKeyGetsNoReplyAndOneLine) {
  std::string off_by_one = key;
  off_by_one.back() = 'k';
  for (const std::string& wrong : {off_by_one, std::string(), std::string(key) + "x"}) {
    lines_.clear();
    const auto outcome = send("plugin:__BRIDGE_CHANNEL__|fetch", site, wrong, "7");
    EXPECT_EQ(outcome.calls, 0);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].find(key), std::string::npos);
    if (!wrong.empty()) EXPECT_EQ(lines_[0].find(wrong), std::string::npos);
    EXPECT_EQ(lines_[0].find('\n'), std::string::npos);
  }
  // The next correct request is answered as usual.
  lines_.clear();
  EXPECT_EQ(error_text(send("greet", site)), "Command greet not allowed by ACL");
  EXPECT_TRUE(lines_.empty());
}

TEST(Registry, GroupsInOrderAndRegistrationErrors) {
  CommandRegistry registry;
  int stored_at = -1;
  ASSERT_TRUE(register_command_groups(registry, {}, [&](CommandRegistry& r) {
    stored_at = static_cast<int>(r.group_names().size());
    r.store_state<FileScope>();
    r.store_state<ChannelQueue>();
  }));
  EXPECT_EQ(registry.group_names(),
            (std::vector<std::string>{"path", "event", "window", "webview", "app", "resources",
                                      "image", "menu", "__BRIDGE_CHANNEL__"}));
  EXPECT_EQ(stored_at, 8);  // between the eighth and ninth registrations
  EXPECT_FALSE(registry.register_group(std::make_unique<ChannelGroup>()));

  // The channel group cannot start without its queue.
  CommandRegistry without_queue;
  EXPECT_FALSE(register_command_groups(without_queue, {}, [](CommandRegistry&) {}));
}

TEST(Permissions, CatalogueGrantsNothingButMatchingWorks) {
  const auto product = PagePermissionSet::product();
  EXPECT_EQ(product.catalogue().size(), 10u);
  EXPECT_TRUE(product.catalogue().contains("core:tray"));
  EXPECT_TRUE(product.catalogue().contains("core"));
  EXPECT_FALSE(product.catalogue().contains("core:__BRIDGE_CHANNEL__"));
  EXPECT_FALSE(product.check_app_commands());
  EXPECT_FALSE(product.lookup_grants("plugin:window|start_dragging", "main", "main", Local{}));

  // A set that did grant something.
  const auto site_url = url::parse("https://fernlake.app/page").value();
  CommandGrants allowed = {
      {"greet", {Grant{{"main"}, {"*"}, RemoteOrigins{{"https://fernlake.app/*"}}, std::nullopt}}},
      {"local", {Grant{{"*"}, {"*"}, LocalOrigin{}, "scope-a"}}},
      {"denied", {Grant{{"*"}, {"*"}, LocalOrigin{}, std::nullopt}}}};
  CommandGrants denied = {{"denied", {}}};
  const PagePermissionSet set({}, allowed, denied, true);
  EXPECT_TRUE(set.lookup_grants("greet", "main", "main", Remote{site_url}));
  EXPECT_FALSE(set.lookup_grants("greet", "other", "main", Remote{site_url}));
  EXPECT_FALSE(set.lookup_grants("greet", "main", "main",
                                 Remote{url::parse("https://elsewhere.app/").value()}));
  EXPECT_FALSE(set.lookup_grants("greet", "main", "main", Local{}));
  auto local = set.lookup_grants("local", "x", "y", Local{});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->front().scope, "scope-a");
  EXPECT_FALSE(set.lookup_grants("denied", "main", "main", Local{}));
}

}  // namespace
}  // namespace fernlake::bridge
