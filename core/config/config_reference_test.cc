#include "core/config/config_reference.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

using ConfigReference::Section;

// A document with every optional present, one application, profile and rule.
json::Value everyField() {
  Config c;
  AppSettings s;
  s.outputUID = "sink";
  s.plugin = PluginPreset{1, 2, 3, "Delay", std::string("x")};
  s.airPlaySpeaker = 7;
  c.set(s, "a");
  c.saveProfile("P");
  c.setRule(DeviceRule{"sink", "Sink", "P", 80, "AKG K371"});
  c.quietForced = true;
  return json::toValue(c);
}

TEST(ConfigReference, NamesEveryFieldTheDocumentWritesAndNoOther) {
  const json::Value doc = everyField();
  const std::pair<Section, const json::Value*> places[] = {
      {Section::top, &doc},
      {Section::app, &doc["apps"]["a"]},
      {Section::quiet, &doc["quiet"]},
      {Section::profile, &doc["profiles"][0]},
      {Section::rule, &doc["rules"][0]},
  };
  std::size_t written = 0;
  for (const auto& [section, object] : places) {
    for (auto it = object->begin(); it != object->end(); ++it) {
      SCOPED_TRACE(std::string(ConfigReference::title(section)) + ": " + it.key());
      EXPECT_NE(ConfigReference::find(section, it.key()), nullptr);
      ++written;
    }
  }
  EXPECT_EQ(written, ConfigReference::fields.size()) << "the reference names a field the document does not write";
}

TEST(ConfigReference, ExamplesAreJsonTheFieldTakes) {
  for (const auto& f : ConfigReference::fields) {
    SCOPED_TRACE(f.key);
    auto example = json::parse(f.example);
    ASSERT_TRUE(example) << f.example;
    json::Value doc = json::Value::object();
    json::Value* slot = &doc;
    switch (f.section) {
      case Section::top: break;
      case Section::app: slot = &doc["apps"]["a"]; break;
      case Section::quiet: slot = &doc["quiet"]; break;
      case Section::profile: slot = &(doc["profiles"][0] = json::Value{{"name", "P"}, {"apps", json::Value::object()}}); break;
      case Section::rule: slot = &(doc["rules"][0] = json::Value{{"deviceUID", "d"}, {"deviceName", "D"}}); break;
    }
    (*slot)[std::string(f.key)] = *example;
    auto decoded = json::Node(doc, "").read<Config>();
    EXPECT_TRUE(decoded) << decoded.error().message();
  }
}

TEST(ConfigReference, UnusedNamesWhatIsSetAndWhere) {
  EXPECT_TRUE(ConfigReference::unused(Config()).empty());
  Config c;
  c.swipe = false;
  c.pinned = {"a"};
  c.pinMic = true;
  AppSettings s;
  s.plugin = PluginPreset{1, 2, 3, "Delay", std::nullopt};
  c.set(s, "org.example.A");
  c.saveProfile("Night");
  s.plugin.reset();
  s.airPlaySpeaker = 7;
  c.set(s, "b");
  EXPECT_EQ(ConfigReference::unused(c),
            (std::vector<std::string>{"swipe", "pinned", "pinMic",
                                      R"(plugin (apps["org.example.A"], profiles[0].apps["org.example.A"]))",
                                      "airPlaySpeaker (apps.b)"}));
  for (const char* key : {"swipe", "pinned", "pinMic"}) EXPECT_FALSE(ConfigReference::find(Section::top, key)->used);
  for (const char* key : {"plugin", "airPlaySpeaker"}) EXPECT_FALSE(ConfigReference::find(Section::app, key)->used);
}

std::string sourceFile(const std::string& relative) {
  const char* root = std::getenv("QUOREL_TEST_DATA");
  std::ifstream in(std::string(root ? root : ".") + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The man page and the README's reference are generated from the table (`quorel config reference
// --man` and `--markdown`); they must not drift from it.
TEST(ConfigReference, TheManPageAndTheReadmeAreTheTable) {
  EXPECT_EQ(sourceFile("docs/quorel-config.5"), ConfigReference::manPage())
      << "regenerate: quorel config reference --man > docs/quorel-config.5";
  EXPECT_NE(sourceFile("README.md").find(ConfigReference::markdown()), std::string::npos)
      << "regenerate the README's \"Configuration reference\" tables with quorel config reference --markdown";
}

}  // namespace
}  // namespace quorel
