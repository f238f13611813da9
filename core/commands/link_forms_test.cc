#include "core/commands/link_forms.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/link_command.h"

namespace quorel {
namespace {

using Problems = std::vector<std::string>;

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST(LinkForms, CheckNamesWhatIsWrong) {
  const std::string commands =
      "the commands are volume, up, down, mute, unmute, toggle-mute, output, profile, default-output, mute-all, mic, "
      "sleep, quiet";
  struct Row {
    std::string url;
    Problems problems;
  };
  const Row rows[] = {
      // Nothing to say.
      {"quorel://mute?app=x", {}},
      {"QUOREL://Volume?App=com.apple.Music&VALUE=50", {}},
      {"quorel://volume?value=+5", {}},
      {"quorel://volume?value=-300", {}},  // a change of any size
      {"quorel://volume?value=50%25", {}},
      {"quorel://set?volume=30", {}},
      {"quorel://volume?by=-3", {}},
      {"quorel://mute?app=x&value=OFF", {}},
      {"quorel://quiet?value=AUTO", {}},
      {"quorel://quiet", {}},
      {"quorel://sleep?minutes=0", {}},
      {"quorel://output?app=x&device=Default", {}},
      {"quorel://default-output?device=alsa_output.usb", {}},
      {"quorel://mac-output?device=Speakers", {}},
      {"quorel://toggle-mute?app=", {}},
      // Parameters the command does not read, once each, in the spelling given.
      {"quorel://quiet?state=on", {"unknown parameter \"state\", accepted: value"}},
      {"quorel://mute?app=x&Foo=1&FOO=2", {"unknown parameter \"Foo\", accepted: app, value"}},
      {"quorel://unmute?app=x&value=on", {"unknown parameter \"value\", accepted: app"}},
      {"quorel://mic?app=x", {"unknown parameter \"app\", accepted: value"}},
      // Required parameters.
      {"quorel://volume?app=Radio", {"missing parameter value (0–200)"}},
      {"quorel://volume", {"missing parameter value (0–200)"}},
      {"quorel://profile?name=", {"missing parameter name (a profile's name)"}},
      {"quorel://mac-output", {"missing parameter device (an output device's name)"}},
      // Values the parameter does not take: judged on the last of repeated names.
      {"quorel://volume?value=250", {"value=\"250\" is not accepted; accepted: 0–200, +N or -N"}},
      {"quorel://volume?value=%25-5", {"value=\"%-5\" is not accepted; accepted: 0–200, +N or -N"}},
      {"quorel://volume?value=loud&by=3", {"value=\"loud\" is not accepted; accepted: 0–200, +N or -N"}},
      {"quorel://volume?value=", {"value=\"\" is not accepted; accepted: 0–200, +N or -N"}},
      {"quorel://down?by=x", {"by=\"x\" is not accepted; accepted: a whole number"}},
      {"quorel://mute?app=x&value=maybe",
       {"value=\"maybe\" is not accepted; accepted: on or off (also true/false, yes/no, 1/0)"}},
      {"quorel://mute?value=on&value=maybe",
       {"value=\"maybe\" is not accepted; accepted: on or off (also true/false, yes/no, 1/0)"}},
      {"quorel://mute?value=maybe&value=on", {}},
      {"quorel://sleep?minutes=-5", {"minutes=\"-5\" is not accepted; accepted: 0 or more; 0 cancels the timer"}},
      {"quorel://quiet?value=later",
       {"value=\"later\" is not accepted; accepted: on, off or auto (also true/false, yes/no, 1/0)"}},
      // Bytes from the link are quoted so that they print safely.
      {"quorel://quiet?value=%1B%5B2J", {"value=\"\\u001b[2J\" is not accepted; accepted: on, off or auto (also "
                                         "true/false, yes/no, 1/0)"}},
      // Several at once, in order.
      {"quorel://volume?level=5", {"unknown parameter \"level\", accepted: app, value, volume, by",
                                   "missing parameter value (0–200)"}},
      // Not a command at all.
      {"quorel://reboot", {"unknown command \"reboot\"; " + commands}},
      {"quorel://Volum?value=5", {"unknown command \"volum\" (did you mean \"volume\"?); " + commands}},
      {"quorel:mic", {"no command after quorel://; " + commands}},
      {"https://example.com/", {"not a quorel:// link"}},
      {"mic", {"not a valid URL"}},
      {"quorel://mute:abc?app=x", {"not a valid URL"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(LinkForm::check(row.url), row.problems);
    // A link that is no command always gets a reason.
    if (!LinkCommand::parse(row.url)) {
      EXPECT_FALSE(LinkForm::check(row.url).empty());
    }
  }
}

// The forms describe the parser: every host and alias, in any case, with its required parameter,
// gives the command the form names; without it, nothing.
TEST(LinkForms, EverySpellingParsesToTheCommandItNames) {
  for (const LinkForm& form : LinkForm::all()) {
    std::vector<std::string_view> spellings{form.host};
    spellings.insert(spellings.end(), form.aliases.begin(), form.aliases.end());
    const std::string_view caseName = form.becomes.substr(0, form.becomes.find('('));
    for (std::string_view spelling : spellings) {
      for (const std::string& host : {std::string(spelling), upperCase(spelling)}) {
        const std::string query = form.needsOneOf.empty() ? "" : "?" + std::string(form.needsOneOf.front()) + "=7";
        const std::string url = "quorel://" + host + query;
        SCOPED_TRACE(url);
        auto command = LinkCommand::parse(url);
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->name(), caseName);
        EXPECT_EQ(LinkForm::find(host), &form);
        EXPECT_TRUE(LinkForm::check(url).empty());
        if (!form.needsOneOf.empty()) {
          EXPECT_FALSE(LinkCommand::parse("quorel://" + host).has_value());
        }
      }
    }
  }
  EXPECT_EQ(LinkForm::find("reboot"), nullptr);
}

// The README's table of link commands is the one the forms give.
TEST(LinkForms, ReadmeTableIsTheGeneratedOne) {
  const char* root = std::getenv("QUOREL_TEST_DATA");
  ASSERT_NE(root, nullptr) << "QUOREL_TEST_DATA names the source folder";
  std::ifstream file(std::string(root) + "/README.md");
  ASSERT_TRUE(file) << "no README.md in " << root;
  std::stringstream readme;
  readme << file.rdbuf();
  const std::string text = readme.str();
  const std::string begin = "<!-- link table: LinkForm::markdownTable() -->\n", end = "<!-- end of link table -->";
  const auto from = text.find(begin), to = text.find(end);
  ASSERT_NE(from, std::string::npos) << "README.md lacks " << begin;
  ASSERT_NE(to, std::string::npos) << "README.md lacks " << end;
  EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), LinkForm::markdownTable());
}

}  // namespace
}  // namespace quorel
