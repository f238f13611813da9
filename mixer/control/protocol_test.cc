/*
 * Checks the control protocol's text form in both directions, without a socket. One test feeds
 * request lines to the parser and compares either the typed request or the start of the error. The
 * other builds lines with the writing functions, then reads them back or compares them with exact
 * JSON, so a change to a key, to member order or to escaping shows up here.
 */
#include "mixer/control/protocol.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

TEST(ControlProtocol, ReadsRequests) {
  struct Row {
    std::string line;
    // Empty means the line must be refused, and only then is `error` compared.
    std::optional<ControlProtocol::Request> request;
    std::string error;  // the start of the error
  };
  // An empty link and an unknown extra member are accepted, and a volume of 150 passes unchanged.
  // The last row is one byte over the limit and all spaces: it must fail for its size, not as "not
  // JSON", so the length has to be checked before parsing.
  const std::vector<Row> rows = {
      {R"({"link":"mute?app=x"})", ControlProtocol::LinkRequest{"mute?app=x"}, ""},
      {R"({"link":"", "other": 1})", ControlProtocol::LinkRequest{""}, ""},
      {R"({"status":true})", ControlProtocol::StatusRequest{}, ""},
      {R"({"status":false})", std::nullopt, "\"status\" must be true"},
      {R"({"link":5})", std::nullopt, "\"link\" must be a text, got 5"},
      {R"({})", std::nullopt, "unknown request"},
      {R"([1])", std::nullopt, "a request is a JSON object, got an array"},
      {R"({"tab":{"id":7,"volume":150}})", ControlProtocol::TabRequest{7, std::nullopt, 150, std::nullopt}, ""},
      {R"({"tab":{"id":7,"browser":"firefox","muted":true}})",
       ControlProtocol::TabRequest{7, "firefox", std::nullopt, true}, ""},
      {R"({"tab":{"id":7}})", std::nullopt, "a tab request sets \"volume\" or \"muted\""},
      {R"({"tab":{"volume":5}})", std::nullopt, "tab.id"},
      {R"({"bridge":{"browser":"firefox"}})", ControlProtocol::BridgeRequest{"firefox", std::nullopt}, ""},
      {R"({"bridge":{"browser":"fire\nfox"}})", std::nullopt, "bridge.browser: a browser name is"},
      {R"({"bridge":{"browser":""}})", std::nullopt, "bridge.browser: a browser name is"},
      {R"({"bridge":{"browser":"x","report":{"type":"tabs"}}})", std::nullopt, "bridge.report"},
      {R"({"token":"show"})", ControlProtocol::TokenRequest{false}, ""},
      {R"({"token":"new"})", ControlProtocol::TokenRequest{true}, ""},
      {R"({"token":"secret"})", std::nullopt, "\"token\" must be \"show\" or \"new\""},
      {R"({"key":"up"})", ControlProtocol::KeyRequest{ControlProtocol::KeyRequest::Press::up, false}, ""},
      {R"({"key":"mute","alt":true})", ControlProtocol::KeyRequest{ControlProtocol::KeyRequest::Press::mute, true}, ""},
      {R"({"key":"loud"})", std::nullopt, R"(key: expected "up", "down" or "mute", got "loud")"},
      {R"({"key":"down","alt":"yes"})", std::nullopt, "alt: expected true or false"},
      {"hello", std::nullopt, "not JSON"},
      {"{\"link\":\"\xff\"}", std::nullopt, "not JSON"},
      {std::string(ControlProtocol::maxRequestBytes + 1, ' '), std::nullopt, "request too large"},
  };
  for (const Row& row : rows) {
    // Cut to 40 characters because the oversized row would otherwise flood the failure message.
    SCOPED_TRACE(row.line.substr(0, 40));
    auto got = ControlProtocol::read(row.line);
    if (row.request) {
      // ASSERT rather than EXPECT, since the next line dereferences `got`; a failure here also
      // skips the remaining rows.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *row.request);
    } else {
      ASSERT_FALSE(got);
      // `rfind` with position 0 matches only at the start. An empty `error` would match any
      // message, so a refused row needs some text.
      EXPECT_EQ(got.error().rfind(row.error, 0), 0u) << got.error();
    }
  }
}

TEST(ControlProtocol, WritesRequestsAndAnswers) {
  // The quotes inside the link must be escaped when written for the line to read back equal.
  EXPECT_EQ(ControlProtocol::read(ControlProtocol::linkRequest("volume?app=\"q\"&value=5")),
            ControlProtocol::Request(ControlProtocol::LinkRequest{"volume?app=\"q\"&value=5"}));
  // With no mute state given, the command is written as a toggle.
  EXPECT_EQ(ControlProtocol::linkRequest(LinkCommand(LinkCommand::Mute{"org.example.A", std::nullopt})),
            R"({"link":"toggle-mute?app=org.example.A"})");
  EXPECT_EQ(ControlProtocol::read(ControlProtocol::statusRequest()), ControlProtocol::Request(ControlProtocol::StatusRequest{}));
  for (const ControlProtocol::KeyRequest key : {ControlProtocol::KeyRequest{ControlProtocol::KeyRequest::Press::down, true},
                                                ControlProtocol::KeyRequest{ControlProtocol::KeyRequest::Press::up, false}}) {
    EXPECT_EQ(ControlProtocol::read(ControlProtocol::keyRequest(key)), ControlProtocol::Request(key));
  }
  // The absent third value must leave no "muted" member in the line.
  const TabCommand set = TabCommand::set(7, 150, std::nullopt);
  EXPECT_EQ(ControlProtocol::tabCommandPush(set), R"({"tabCommand":{"type":"set","tabId":7,"volume":150}})");
  EXPECT_EQ(ControlProtocol::readTabCommandPush(ControlProtocol::tabCommandPush(set)), set);
  // Another kind of line, or a push without its "type", gives no command.
  EXPECT_EQ(ControlProtocol::readTabCommandPush(R"({"ok":true})"), std::nullopt);
  EXPECT_EQ(ControlProtocol::readTabCommandPush(R"({"tabCommand":{"tabId":7}})"), std::nullopt);
  EXPECT_EQ(ControlProtocol::success({{"message", "done"}}), R"({"ok":true,"message":"done"})");
  EXPECT_EQ(ControlProtocol::failure("unknown application: \"x\""), R"({"ok":false,"error":"unknown application: \"x\""})");
}

}  // namespace
}  // namespace quorel
