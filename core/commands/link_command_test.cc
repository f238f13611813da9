/*
 * Checks the link grammar, the written URLs and the JSON of `LinkCommand` with tables of literal
 * inputs and results. One table maps URLs to the command expected from each, or to nothing;
 * another writes commands as URLs and parses those again; a third compares JSON text. The rows
 * double as a record of the edge cases, so a change to the parser or the writer usually means a
 * new or altered row here. The tests share no state and can run in any order.
 */
#include "core/commands/link_command.h"

#include <limits>

#include <gtest/gtest.h>

namespace quorel {
namespace {

using LC = LinkCommand;
// The ends of the 64-bit range matter because steps are negated: -kMax fits, but the negation of
// kMin does not, so the two take different paths.
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

// Covers one direction only, from text to command, including aliases, letter case, fallbacks and
// texts that are not URLs. A row belongs in the group of its host.
TEST(LinkCommand, Grammar) {
  // A row's command is written as a bare case such as LC::Mic{true}, which the implicit
  // constructor of `LinkCommand` turns into a command.
  struct Case {
    const char* url;
    // Empty when the text must give no command. A text that is not a URL and a URL with an unknown
    // host look the same here, since `parse` does not tell them apart.
    std::optional<LinkCommand> expected;
  };
  // The texts are percent-encoded, so read them decoded: "value=%2550%25" carries "%50%", which
  // loses both signs and gives 50. Rows with two names show which one wins: value=loud&by=3 moves
  // on to "by" and gives a step of 3, while minutes=abc&value=10 stays with "minutes" and gives
  // 30.
  const Case cases[] = {
      // Volume and its aliases.
      {"QUOREL://Volume?App=com.apple.Music&VALUE=50", LC::SetVolume{"com.apple.Music", 50}},
      {"quorel://volume?value=250", LC::SetVolume{"front", 200}},
      {"quorel://volume?value=-20", LC::ChangeVolume{"front", -20}},
      {"quorel://volume?value=+5", LC::ChangeVolume{"front", 5}},
      {"quorel://volume?value=50%25", LC::SetVolume{"front", 50}},
      {"quorel://volume?value=%2550%25", LC::SetVolume{"front", 50}},
      {"quorel://volume?value=%25-5", LC::SetVolume{"front", 0}},  // the sign is not first: set, clamped
      {"quorel://volume?value=-0", LC::ChangeVolume{"front", 0}},
      {"quorel://volume?value=loud&by=3", LC::ChangeVolume{"front", 3}},
      {"quorel://volume?value=loud&volume=30", std::nullopt},  // "value" present is not retried as "volume"
      {"quorel://volume?value=loud", std::nullopt},
      {"quorel://volume", std::nullopt},
      {"quorel://volume?by=x", std::nullopt},
      {"quorel://volume?value=", std::nullopt},
      {"quorel://volume?value=%", std::nullopt},
      {"quorel://volume?value=1.5", std::nullopt},
      {"quorel://volume?value=%201", std::nullopt},
      {"quorel://volume?value=+-1", std::nullopt},
      {"quorel://volume?value=99999999999999999999", std::nullopt},
      {"quorel://volume?value=9223372036854775807", LC::SetVolume{"front", 200}},
      {"quorel://volume?value=-9223372036854775808", LC::ChangeVolume{"front", kMin}},
      {"quorel://set?volume=30", LC::SetVolume{"front", 30}},
      {"quorel://SET?Volume=30&app=X", LC::SetVolume{"X", 30}},
      // Up and down.
      {"quorel://up", LC::ChangeVolume{"front", 10}},
      {"quorel://up?by=-3&app=a", LC::ChangeVolume{"a", -3}},
      {"quorel://down?by=5", LC::ChangeVolume{"front", -5}},
      {"quorel://down?by=x", LC::ChangeVolume{"front", -10}},
      {"quorel://down?by=-5", LC::ChangeVolume{"front", 5}},
      {"quorel://down?by=9223372036854775807", LC::ChangeVolume{"front", -kMax}},
      {"quorel://down?by=-9223372036854775808", std::nullopt},  // its negation does not fit
      // Mute.
      {"quorel://mute?app=x", LC::Mute{"x", true}},
      {"quorel://mute?app=x&value=off", LC::Mute{"x", false}},
      {"quorel://mute?app=x&value=maybe", LC::Mute{"x", std::nullopt}},
      {"quorel://mute?app=x&value", LC::Mute{"x", std::nullopt}},
      {"quorel://unmute?app=x&value=on", LC::Mute{"x", false}},
      {"quorel://toggle-mute?app=com.apple.Music", LC::Mute{"com.apple.Music", std::nullopt}},
      {"quorel://togglemute", LC::Mute{"front", std::nullopt}},
      {"quorel://mute?app=&value=1", LC::Mute{"front", true}},
      {"quorel://mute?app=a&app=b", LC::Mute{"b", true}},
      {"quorel://mute?APP=a&app=b&App=c", LC::Mute{"c", true}},
      {"quorel://mute?app=a%20b+c&value=YES", LC::Mute{"a b+c", true}},
      // Output and mac-output.
      {"quorel://output?app=x&device=Default", LC::Output{"x", std::nullopt}},
      {"quorel://output?app=x", LC::Output{"x", std::nullopt}},
      {"quorel://output?app=x&device=", LC::Output{"x", std::nullopt}},
      {"quorel://output?app=x&device=AirPods%20Pro", LC::Output{"x", "AirPods Pro"}},
      {"quorel://mac-output?device=default", LC::MacOutput{"default"}},
      {"quorel://macoutput?device=Speakers", LC::MacOutput{"Speakers"}},
      {"quorel://mac-output", std::nullopt},
      {"quorel://mac-output?device=", std::nullopt},
      {"quorel://default-output?device=alsa_output.pci-0000_00_1f.3", LC::MacOutput{"alsa_output.pci-0000_00_1f.3"}},
      {"QUOREL://Default-Output?Device=Default", LC::MacOutput{"Default"}},
      {"quorel://default-output", std::nullopt},
      {"quorel://defaultoutput?device=x", std::nullopt},
      // Profile.
      {"quorel://profile?name=Late%20night%20%26%20co", LC::Profile{"Late night & co"}},
      {"quorel://profile?name=", std::nullopt},
      {"quorel://profile", std::nullopt},
      // Mute-all, mic.
      {"quorel://mute-all", LC::MuteAll{std::nullopt}},
      {"quorel://muteall?value=TRUE", LC::MuteAll{true}},
      {"quorel://mute-all?value=", LC::MuteAll{std::nullopt}},
      {"quorel://mic", LC::Mic{std::nullopt}},
      {"quorel://mute-mic?value=no", LC::Mic{false}},
      {"quorel://mic?value=On", LC::Mic{true}},
      // Sleep.
      {"quorel://sleep?minutes=30", LC::Sleep{30}},
      {"quorel://sleep?minutes=0", LC::Sleep{0}},
      {"quorel://sleep?minutes=-5", LC::Sleep{0}},
      {"quorel://sleep?minutes=abc", LC::Sleep{30}},
      {"quorel://sleep?minutes=abc&value=10", LC::Sleep{30}},
      {"quorel://sleep?value=45", LC::Sleep{45}},
      {"quorel://sleep", LC::Sleep{30}},
      // Quiet.
      {"quorel://quiet?value=on", LC::Quiet{true}},
      {"quorel://quiet?value=off", LC::Quiet{false}},
      {"quorel://quiet?value=AUTO", LC::Quiet{std::nullopt}},
      {"quorel://quiet?value=maybe", LC::Quiet{std::nullopt}},
      {"quorel://quiet", LC::Quiet{std::nullopt}},
      // Scheme, host, and what is ignored.
      {"x-other://volume?value=5", std::nullopt},
      {"quorel:mic", std::nullopt},
      {"quorel://reboot", std::nullopt},
      {"quorel://", std::nullopt},
      {"quorel:///mic", std::nullopt},
      {"quorel://user@mic:99/path/x?value=1#frag", LC::Mic{true}},
      {"Quorel://MIC", LC::Mic{std::nullopt}},
      {"quorel://m%69c", LC::Mic{std::nullopt}},
      {"quorel://mic?value=%zz", std::nullopt},  // not a URL
      {"quorel://mute:abc?app=x", std::nullopt},  // a port is digits only: not a URL
      {"quorel://volume:9x?value=5", std::nullopt},
      {"quorel://mute:80?app=x", LC::Mute{"x", true}},
      {"quorel://mic:", LC::Mic{std::nullopt}},  // an empty port
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  // The expectations do not stop the loop, so one run reports each row that fails.
  for (const auto& c : cases) {
    // Names the row in a failure message; the expectation itself would show only the expression
    // and the two commands.
    SCOPED_TRACE(c.url);
    // Compares optionals, so a command where none is expected fails just as a wrong payload does.
    EXPECT_EQ(LinkCommand::parse(c.url), c.expected);
  }
}

// Keeps these literal links working on their own, apart from the larger tables, because they are
// used outside the parser.
TEST(LinkCommand, TheWidgetsLinksParse) {
  // The parentheses of LC(...) are needed: the macro would otherwise split its arguments at the
  // comma inside the braces. The inner {} is an empty state, which means toggle.
  EXPECT_EQ(LinkCommand::parse("quorel://toggle-mute?app=com.apple.Music"), LC(LC::Mute{"com.apple.Music", {}}));
  // Zero has to survive as zero and must not be mistaken for a missing amount, which would give
  // 30.
  EXPECT_EQ(LinkCommand::parse("quorel://sleep?minutes=0"), LC(LC::Sleep{0}));
  // An explicit "off" differs from an empty state: it forces quiet hours off instead of returning
  // them to the schedule.
  EXPECT_EQ(LinkCommand::parse("quorel://quiet?value=off"), LC(LC::Quiet{false}));
}

// Pins the exact URL text and also what it parses back to. The text alone would miss a form the
// parser does not take, and the round trip alone would miss a changed spelling.
TEST(LinkCommand, URLIsTheInverseOfParse) {
  // The last member is an optional in an optional. Outer empty means the command itself must come
  // back; outer set with an inner command means that other command; outer set with inner empty,
  // written Nothing(), means no command. A plain std::nullopt there would select the first
  // meaning.
  struct Case {
    LinkCommand command;
    // Compared in full, so host spelling, item order and escaping are all fixed by it.
    const char* url;
    // What the URL parses to when no URL gives the command back; else the command itself.
    std::optional<std::optional<LinkCommand>> back = std::nullopt;
  };
  using Nothing = std::optional<LinkCommand>;
  // The payload rows guard the escaping. In "a&value=off" the "&" must become %26, or the
  // application would end at "a" and a second item would turn mute into unmute. "=" and "+" stay
  // as they are, and a literal "%" becomes %25, so "#%20 " is written %23%2520%20. The step rows
  // sit around zero and at both ends of the range, where the host changes between "up" and "down".
  const Case cases[] = {
      // The widget's links, byte for byte.
      {LC::Mute{"com.apple.Music", std::nullopt}, "quorel://toggle-mute?app=com.apple.Music"},
      {LC::Mic{std::nullopt}, "quorel://mic"},
      {LC::Sleep{30}, "quorel://sleep?minutes=30"},
      {LC::Sleep{0}, "quorel://sleep?minutes=0"},
      {LC::Quiet{true}, "quorel://quiet?value=on"},
      {LC::Quiet{false}, "quorel://quiet?value=off"},
      {LC::Profile{"Desk"}, "quorel://profile?name=Desk"},
      {LC::Profile{"Music Room"}, "quorel://profile?name=Music%20Room"},
      // Volumes and steps.
      {LC::SetVolume{"front", 0}, "quorel://volume?app=front&value=0"},
      {LC::SetVolume{"com.x", 200}, "quorel://volume?app=com.x&value=200"},
      {LC::SetVolume{"a", 250}, "quorel://volume?app=a&value=200", LC(LC::SetVolume{"a", 200})},
      {LC::SetVolume{"a", -5}, "quorel://volume?app=a&value=0", LC(LC::SetVolume{"a", 0})},
      {LC::ChangeVolume{"a", 0}, "quorel://up?app=a&by=0"},
      {LC::ChangeVolume{"a", 5}, "quorel://up?app=a&by=5"},
      {LC::ChangeVolume{"a", -5}, "quorel://down?app=a&by=5"},
      {LC::ChangeVolume{"a", kMax}, "quorel://up?app=a&by=9223372036854775807"},
      {LC::ChangeVolume{"a", -kMax}, "quorel://down?app=a&by=9223372036854775807"},
      {LC::ChangeVolume{"a", kMin}, "quorel://up?app=a&by=-9223372036854775808"},
      // Mute, output and their payloads.
      {LC::Mute{"front", true}, "quorel://mute?app=front"},
      {LC::Mute{"a", false}, "quorel://unmute?app=a"},
      {LC::Mute{"", std::nullopt}, "quorel://toggle-mute?app=", LC(LC::Mute{"front", std::nullopt})},
      {LC::Mute{"a&value=off", true}, "quorel://mute?app=a%26value=off"},
      {LC::Mute{"a=b+c", true}, "quorel://mute?app=a=b+c"},
      {LC::Mute{"#%20 ", true}, "quorel://mute?app=%23%2520%20"},
      {LC::Mute{"Café 🎧", true}, "quorel://mute?app=Caf%C3%A9%20%F0%9F%8E%A7"},
      {LC::Mute{"\xff\x01", true}, "quorel://mute?app=%FF%01"},
      {LC::Output{"a", std::nullopt}, "quorel://output?app=a"},
      {LC::Output{"a", "AirPods Pro"}, "quorel://output?app=a&device=AirPods%20Pro"},
      {LC::Output{"a", "defaults"}, "quorel://output?app=a&device=defaults"},
      {LC::Output{"a", "DeFault"}, "quorel://output?app=a&device=DeFault", LC(LC::Output{"a", std::nullopt})},
      {LC::Output{"a", ""}, "quorel://output?app=a&device=", LC(LC::Output{"a", std::nullopt})},
      {LC::MacOutput{"default"}, "quorel://mac-output?device=default"},
      {LC::MacOutput{""}, "quorel://mac-output?device=", Nothing()},
      {LC::Profile{"Late night & co"}, "quorel://profile?name=Late%20night%20%26%20co"},
      {LC::Profile{""}, "quorel://profile?name=", Nothing()},
      // The optional booleans.
      {LC::MuteAll{std::nullopt}, "quorel://mute-all"},
      {LC::MuteAll{true}, "quorel://mute-all?value=on"},
      {LC::Mic{false}, "quorel://mic?value=off"},
      {LC::Quiet{std::nullopt}, "quorel://quiet"},
      // Minutes.
      {LC::Sleep{kMax}, "quorel://sleep?minutes=9223372036854775807"},
      {LC::Sleep{-5}, "quorel://sleep?minutes=0", LC(LC::Sleep{0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The left side is a string, so this compares contents, not pointers.
    EXPECT_EQ(c.command.url(), c.url);
    // Parses what was really written instead of the literal, so the round trip is tested even when
    // the line above fails. SetVolume 250 is written as 200 and must match its third column; a row
    // without one must match its own command.
    EXPECT_EQ(LinkCommand::parse(c.command.url()), c.back.value_or(c.command));
  }
}

// Has at least one row for each case of the variant, so a name out of step with the variant's
// order shows up here.
TEST(LinkCommand, Json) {
  struct Case {
    LinkCommand command;
    // The exact text, so field order and the absence of spaces count as well as the values.
    const char* json;
  };
  // The two "mute" rows belong together: a toggle has no "state" at all, while unmute must still
  // write "state":false. Leaving out every false value would make them the same.
  const Case cases[] = {
      {LC::SetVolume{"front", 200}, R"({"command":"setVolume","app":"front","volume":200})"},
      {LC::ChangeVolume{"a", -5}, R"({"command":"changeVolume","app":"a","step":-5})"},
      {LC::Mute{"a", std::nullopt}, R"({"command":"mute","app":"a"})"},
      {LC::Mute{"a", false}, R"({"command":"mute","app":"a","state":false})"},
      {LC::Output{"a", "D"}, R"({"command":"output","app":"a","device":"D"})"},
      {LC::Output{"a", std::nullopt}, R"({"command":"output","app":"a"})"},
      {LC::Profile{"P"}, R"({"command":"profile","name":"P"})"},
      {LC::MacOutput{"D"}, R"({"command":"macOutput","device":"D"})"},
      {LC::MuteAll{true}, R"({"command":"muteAll","state":true})"},
      {LC::Mic{std::nullopt}, R"({"command":"mic"})"},
      {LC::Sleep{30}, R"({"command":"sleep","minutes":30})"},
      {LC::Quiet{std::nullopt}, R"({"command":"quiet"})"},
  };
  // No trace is needed, because a failure prints both JSON texts and these name the command.
  for (const auto& c : cases) EXPECT_EQ(c.command.toJSON(), c.json);
}

}  // namespace
}  // namespace quorel
