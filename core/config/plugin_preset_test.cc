#include "core/config/plugin_preset.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

TEST(PluginPreset, IdJoinsTheCodesInDecimal) {
  EXPECT_EQ((PluginPreset{1, 2, 3, "x", std::nullopt}.id()), "1-2-3");
  EXPECT_EQ((PluginPreset{4294967295u, 0, 7, "", std::nullopt}.id()), "4294967295-0-7");
}

TEST(PluginPreset, EqualityTellsAbsentStateFromEmptyAndComparesBytes) {
  const PluginPreset none{1, 2, 3, "Delay", std::nullopt};
  const PluginPreset empty{1, 2, 3, "Delay", std::string()};
  const PluginPreset a{1, 2, 3, "Delay", std::string("\x00\x01", 2)};
  const PluginPreset b{1, 2, 3, "Delay", std::string("\x00\x02", 2)};
  EXPECT_NE(none, empty);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a, (PluginPreset{1, 2, 3, "Echo", a.state}));
  EXPECT_EQ(a, (PluginPreset{1, 2, 3, "Delay", std::string("\x00\x01", 2)}));
}

TEST(PluginPreset, WritesKeysInOrderAndRoundTrips) {
  const std::pair<PluginPreset, std::string> cases[] = {
      {{1, 2, 3, "Delay", std::nullopt}, R"({"type":1,"subtype":2,"manufacturer":3,"name":"Delay"})"},
      {{0, 4294967295u, 0, "", std::string()}, R"({"type":0,"subtype":4294967295,"manufacturer":0,"name":"","state":""})"},
      {{7, 8, 9, "Ü", std::string("\xff\x00\x10", 3)},
       R"({"type":7,"subtype":8,"manufacturer":9,"name":"Ü","state":"/wAQ"})"},
  };
  for (const auto& [preset, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::encode(preset), text);
    EXPECT_EQ(json::decode<PluginPreset>(text), preset);
  }
  EXPECT_EQ(json::decode<PluginPreset>(R"({"name":"n","state":null,"type":1.0,"subtype":2,"manufacturer":3,"x":[]})"),
            (PluginPreset{1, 2, 3, "n", std::nullopt}));
}

TEST(PluginPreset, RejectsBadCodesNamesAndStates) {
  const std::pair<const char*, json::DecodeError> cases[] = {
      {R"({"subtype":2,"manufacturer":3,"name":"n"})", {"type", "required key is missing"}},
      {R"({"type":1,"subtype":2,"manufacturer":3})", {"name", "required key is missing"}},
      {R"({"type":-1,"subtype":2,"manufacturer":3,"name":"n"})",
       {"type", "expected an integer from 0 to 4294967295, got -1"}},
      {R"({"type":1,"subtype":4294967296,"manufacturer":3,"name":"n"})",
       {"subtype", "expected an integer from 0 to 4294967295, got 4294967296"}},
      {R"({"type":1,"subtype":2,"manufacturer":3.5,"name":"n"})", {"manufacturer", "expected an integer, got 3.5"}},
      {R"({"type":1,"subtype":2,"manufacturer":"3","name":"n"})", {"manufacturer", "expected an integer, got a string"}},
      {R"({"type":1,"subtype":2,"manufacturer":3,"name":4})", {"name", "expected a string, got 4"}},
      {R"({"type":1,"subtype":2,"manufacturer":3,"name":"n","state":"AQI"})",
       {"state", "expected standard base64 with padding"}},
      {R"({"type":1,"subtype":2,"manufacturer":3,"name":"n","state":"AQ-_"})",
       {"state", "expected standard base64 with padding"}},
      {R"({"type":1,"subtype":2,"manufacturer":3,"name":"n","state":[1]})",
       {"state", "expected a base64 string, got an array"}},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto p = json::decode<PluginPreset>(text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), error);
  }
}

}  // namespace
}  // namespace quorel
