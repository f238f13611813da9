#include "mixer/control/protocol.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

TEST(ControlProtocol, ReadsRequests) {
  struct Row {
    std::string line;
    std::optional<ControlProtocol::Request> request;
    std::string error;  // the start of the error
  };
  const std::vector<Row> rows = {
      {R"({"link":"mute?app=x"})", ControlProtocol::LinkRequest{"mute?app=x"}, ""},
      {R"({"link":"", "other": 1})", ControlProtocol::LinkRequest{""}, ""},
      {R"({"status":true})", ControlProtocol::StatusRequest{}, ""},
      {R"({"status":false})", std::nullopt, "\"status\" must be true"},
      {R"({"link":5})", std::nullopt, "\"link\" must be a text, got 5"},
      {R"({})", std::nullopt, "unknown request"},
      {R"([1])", std::nullopt, "a request is a JSON object, got an array"},
      {"hello", std::nullopt, "not JSON"},
      {"{\"link\":\"\xff\"}", std::nullopt, "not JSON"},
      {std::string(ControlProtocol::maxRequestBytes + 1, ' '), std::nullopt, "request too large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line.substr(0, 40));
    auto got = ControlProtocol::read(row.line);
    if (row.request) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *row.request);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().rfind(row.error, 0), 0u) << got.error();
    }
  }
}

TEST(ControlProtocol, WritesRequestsAndAnswers) {
  EXPECT_EQ(ControlProtocol::read(ControlProtocol::linkRequest("volume?app=\"q\"&value=5")),
            ControlProtocol::Request(ControlProtocol::LinkRequest{"volume?app=\"q\"&value=5"}));
  EXPECT_EQ(ControlProtocol::linkRequest(LinkCommand(LinkCommand::Mute{"org.example.A", std::nullopt})),
            R"({"link":"toggle-mute?app=org.example.A"})");
  EXPECT_EQ(ControlProtocol::read(ControlProtocol::statusRequest()), ControlProtocol::Request(ControlProtocol::StatusRequest{}));
  EXPECT_EQ(ControlProtocol::success({{"message", "done"}}), R"({"ok":true,"message":"done"})");
  EXPECT_EQ(ControlProtocol::failure("unknown application: \"x\""), R"({"ok":false,"error":"unknown application: \"x\""})");
}

}  // namespace
}  // namespace quorel
