/*
 * Checks the view model by building small states, rendering them to a node tree and comparing
 * texts, URLs, styles and JSON. Most tests go through `render` and then read the tree either with
 * `lines`, which shows content and order, or with `all`, which copies out the nodes of one type
 * for a closer look. Tests with many cases loop over a table and use `SCOPED_TRACE` to name the
 * failing row. The tests share no mutable state and can run in any order.
 */
#include "widget/view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/commands/link_command.h"
#include "core/json/json.h"

namespace quorel {
namespace {

// The tree in reading order as short lines: "text:quorel", "link:quorel://…", "bar:130 muted",
// "pill:🌙 30m on quorel://sleep?minutes=0", "spacer", "stack".
void flatten(const Node& node, std::vector<std::string>& out) {
  // A stack adds no line of its own, only those of its children. Nesting, alignment and spacing
  // are therefore invisible in the result and need separate checks on the `Stack`.
  if (const auto* s = node.as<Stack>()) {
    for (const Node& child : s->children) flatten(child, out);
  } else if (const auto* t = node.as<Text>()) {
    out.push_back("text:" + t->text);
  } else if (node.as<Spacer>() != nullptr) {
    // The minimum length is not shown, so `Spacer{}` and `Spacer{0}` look alike here.
    out.push_back("spacer");
  } else if (const auto* b = node.as<Bar>()) {
    out.push_back("bar:" + std::to_string(b->value) + (b->muted ? " muted" : ""));
  } else if (const auto* p = node.as<Pill>()) {
    out.push_back("pill:" + p->text + (p->on ? " on " : " off ") + p->url);
  } else if (const auto* l = node.as<Link>()) {
    // The link's line comes before those of its label. The label is a `Stack`, so it is wrapped in
    // a `Node` to go through the same function.
    out.push_back("link:" + l->url);
    flatten(Node(l->label), out);
  }
}

std::vector<std::string> lines(const Node& node) {
  std::vector<std::string> out;
  flatten(node, out);
  return out;
}

// Visits a node before its children, so results come in reading order; tests rely on that when
// they use `bars[1]` or `pills[3]`. The checks are not chained with else, so a matching stack or
// link is still searched inside.
template <class T>
void collect(const Node& node, std::vector<T>& out) {
  if (const auto* x = node.as<T>()) out.push_back(*x);
  if (const auto* s = node.as<Stack>())
    for (const Node& child : s->children) collect(child, out);
  if (const auto* l = node.as<Link>()) collect(Node(l->label), out);
}

// Returns copies, so the result may outlive the tree: `all<Pill>(render(…))` is fine although the
// rendered node is a temporary.
template <class T>
std::vector<T> all(const Node& node) {
  std::vector<T> out;
  collect(node, out);
  return out;
}

// Returns a reference into `texts`, so the vector must live as long as the result is used. The
// first match wins. A missing text is recorded as a failure, and an empty static `Text` is
// returned so that the caller's remaining checks can still run.
const Text& textWith(const std::vector<Text>& texts, std::string_view text) {
  for (const Text& t : texts)
    if (t.text == text) return t;
  ADD_FAILURE() << "no text " << text;
  static const Text none;
  return none;
}

// A state without applications or profiles. Tests add only the fields they are about, so the other
// parts of the tree stay predictable.
PublicState baseState() {
  PublicState s;
  s.output = "Studio Display";
  s.macVolume = 40;
  return s;
}

// The fixed time point does no harm, because `body` reads only the entry's state. Passing
// `std::nullopt` gives the message shown without a state.
Node render(WidgetFamily family, std::optional<PublicState> state) {
  return MixerWidgetView{family, Entry{TimePoint{}, std::move(state)}}.body();
}

// For expectations that hold for every family, or differ only in the pill row.
const WidgetFamily families[] = {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large};

// Pins the full reading order for one realistic state, then the styles that `lines` cannot show.
TEST(MixerWidgetView, SampleOnMedium) {
  const Node body = render(WidgetFamily::medium, sample());
  // The sample has volumes below, at and above 100, which the colour and gradient checks below
  // use. The profile pill is lit, which happens only when the list has no name other than the
  // active one.
  EXPECT_EQ(lines(body), (std::vector<std::string>{
                             "text:quorel",
                             "spacer",
                             "text:64%",
                             "text:AirPods Pro",
                             "link:quorel://toggle-mute?app=com.apple.Music",
                             "text:Music",
                             "spacer",
                             "text:72%",
                             "bar:72",
                             "link:quorel://toggle-mute?app=com.google.Chrome",
                             "text:Chrome",
                             "spacer",
                             "text:100%",
                             "bar:100",
                             "link:quorel://toggle-mute?app=us.zoom.xos",
                             "text:Zoom",
                             "spacer",
                             "text:130%",
                             "bar:130",
                             "spacer",
                             "pill:🎙\uFE0F mic off quorel://mic",
                             "pill:🌙 30m off quorel://sleep?minutes=30",
                             "pill:🤫 quiet off quorel://quiet?value=on",
                             "pill:💾 Desk on quorel://profile?name=Desk",
                         }));
  const auto* root = body.as<Stack>();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->axis, Axis::vertical);
  EXPECT_EQ(root->alignment, Alignment::leading);
  EXPECT_EQ(root->spacing, 2.5);  // 8 does not fit the medium card
  // Compares the whole node, because the minimum of 0 matters and the "spacer" line above would
  // also match a spacer without one.
  EXPECT_EQ(root->children.at(root->children.size() - 2), Node(Spacer{0}));
  EXPECT_EQ(root->children.back().as<Stack>()->spacing, 5);

  // Kept in a variable because the references from `textWith` point into it.
  const auto texts = all<Text>(body);
  const Text& title = textWith(texts, "quorel");
  EXPECT_EQ(title.size, 15);
  EXPECT_EQ(title.weight, FontWeight::black);
  EXPECT_EQ(title.design, FontDesign::rounded);
  EXPECT_EQ(title.fill, Fill(MixerWidgetView::brandGradient()));
  const Text& volume = textWith(texts, "64%");
  EXPECT_EQ(volume.weight, FontWeight::heavy);
  EXPECT_TRUE(volume.monospacedDigits);
  // No fill means the default text colour, unlike the application levels, which always get one.
  EXPECT_EQ(volume.fill, std::nullopt);
  const Text& output = textWith(texts, "AirPods Pro");
  EXPECT_EQ(output.size, 10);
  EXPECT_EQ(output.weight, FontWeight::semibold);
  EXPECT_EQ(output.fill, Fill(Color::secondary()));
  EXPECT_EQ(output.lineLimit, 1);
  EXPECT_EQ(textWith(texts, "Music").weight, FontWeight::bold);
  EXPECT_EQ(textWith(texts, "Music").lineLimit, 1);
  // 100% is the last volume with the secondary colour; 130% shows the orange used above it.
  EXPECT_EQ(textWith(texts, "100%").fill, Fill(Color::secondary()));
  EXPECT_EQ(textWith(texts, "130%").fill, Fill(MixerWidgetView::orange));

  const auto bars = all<Bar>(body);
  ASSERT_EQ(bars.size(), 3u);
  // `bars[1]` is the application at exactly 100, the upper edge of the two-colour gradient, and
  // `bars[2]` the one at 130.
  EXPECT_EQ(bars[1].levelFill(), MixerWidgetView::brandGradient());
  EXPECT_EQ(bars[2].levelFill().colors,
            (std::vector{MixerWidgetView::violet, MixerWidgetView::pink, MixerWidgetView::orange}));
}

// Checks that each family cuts a long list to its own limit and has its own spacing.
TEST(MixerWidgetView, RowsPerFamily) {
  PublicState s = baseState();
  // Eight applications exceed even the large family's limit of 6, so all three families have to
  // cut. Every second one is muted, which must not cost it its row.
  for (int i = 1; i <= 8; ++i)
    s.apps.push_back({"app." + std::to_string(i), "App " + std::to_string(i), i * 10, i % 2 == 0, i == 1});
  struct Row {
    WidgetFamily family;
    std::size_t rows;
    double spacing;
    bool pills;
  };
  for (const Row& row : {Row{WidgetFamily::small, 2, 6, false}, Row{WidgetFamily::medium, 3, 2.5, true},
                         Row{WidgetFamily::large, 6, 8, true}}) {
    SCOPED_TRACE(std::string(familyName(row.family)));
    const Node body = render(row.family, s);
    const auto links = all<Link>(body);
    ASSERT_EQ(links.size(), row.rows);
    // The ids must be 1, 2, 3 and so on: the cut keeps the front of the list in its order.
    for (std::size_t i = 0; i < row.rows; ++i)
      EXPECT_EQ(links[i].url, "quorel://toggle-mute?app=app." + std::to_string(i + 1));
    EXPECT_EQ(all<Pill>(body).empty(), !row.pills);
    EXPECT_EQ(body.as<Stack>()->spacing, row.spacing);
  }
}

// The message takes the place of the application rows, and the rest of the tree stays as it was.
TEST(MixerWidgetView, EmptyAppList) {
  for (WidgetFamily family : families) {
    SCOPED_TRACE(std::string(familyName(family)));
    const auto got = lines(render(family, baseState()));
    std::vector<std::string> want = {"text:quorel", "spacer", "text:40%", "text:Studio Display",
                                     "text:nothing's playing", "spacer"};
    // Small ends with the spacer. The others add three pills and no fourth, since the base state
    // has no profiles.
    if (family != WidgetFamily::small) {
      want.insert(want.end(), {"pill:🎙\uFE0F mic off quorel://mic", "pill:🌙 30m off quorel://sleep?minutes=30",
                               "pill:🤫 quiet off quorel://quiet?value=on"});
    }
    EXPECT_EQ(got, want);
  }
}

// Follows one volume through its text, colour, bar width, gradient and opacity.
TEST(MixerWidgetView, VolumesAndBars) {
  struct Row {
    std::int64_t volume;
    bool muted;
    std::string text;
    bool orange;
    double levelOf100;  // level width on a 100-point bar
    std::size_t gradientStops;
    double opacity;
  };
  // 100 and 101 stand on either side of the colour change. On the 100-point bar 101 gives 50.5,
  // while 1 and 3 would give 0.5 and 1.5 and are raised to 6. The muted 130 loses its number and
  // dims to 0.3 but keeps the orange and three stops. The largest integer shows that the width is
  // capped while the text still prints the full number.
  const Row rows[] = {
      {130, true, "muted", true, 65, 3, 0.3},  {130, false, "130%", true, 65, 3, 1},
      {100, false, "100%", false, 50, 2, 1},   {101, false, "101%", true, 50.5, 3, 1},
      {0, false, "0%", false, 0, 2, 1},        {-5, false, "-5%", false, 0, 2, 1},  // an empty track
      {1, false, "1%", false, 6, 2, 1},
      {250, false, "250%", true, 100, 3, 1},   {3, true, "muted", false, 6, 2, 0.3},
      {INT64_MAX, false, std::to_string(INT64_MAX) + "%", true, 100, 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.volume) + (row.muted ? " muted" : ""));
    PublicState s = baseState();
    s.apps = {{"a", "A", row.volume, row.muted, false}};
    const Node body = render(WidgetFamily::small, s);
    const auto texts = all<Text>(body);
    // The title row's "40%" comes first in the tree and `textWith` returns the first match, so a
    // table row with volume 40 would find the title instead of the level.
    const Text& level = textWith(texts, row.text);
    EXPECT_EQ(level.fill, row.orange ? Fill(MixerWidgetView::orange) : Fill(Color::secondary()));
    EXPECT_TRUE(level.monospacedDigits);
    const auto bars = all<Bar>(body);
    ASSERT_EQ(bars.size(), 1u);
    // The bar must hold the raw volume, even -5 or 250; limiting happens only when the width is
    // computed.
    EXPECT_EQ(bars[0], (Bar{row.volume, row.muted, "A"}));
    EXPECT_DOUBLE_EQ(bars[0].levelWidth(100), row.levelOf100);
    EXPECT_EQ(bars[0].levelFill().colors.size(), row.gradientStops);
    EXPECT_EQ(bars[0].levelOpacity(), row.opacity);
  }
}

// Covers which profile the pill offers, when it is lit and how its name is escaped in the link.
TEST(MixerWidgetView, ProfilePill) {
  struct Row {
    std::vector<std::string> profiles;
    std::optional<std::string> active;
    std::optional<std::string> text;  // nothing: no pill
    bool on;
    std::string url;
  };
  // A repeated active name counts as no alternative, so {"Desk", "Desk"} gives a lit "Desk". An
  // active name missing from the list, as with "Gone", leaves the first one as target. Names are
  // compared by case, so "desk" is an alternative to "Desk".
  const Row rows[] = {
      {{}, "Desk", std::nullopt, false, ""},
      {{"Desk"}, "Desk", "💾 Desk", true, "quorel://profile?name=Desk"},
      {{"Desk", "Music Room"}, "Desk", "💾 Music Room", false, "quorel://profile?name=Music%20Room"},
      {{"Desk", "Music Room"}, std::nullopt, "💾 Desk", false, "quorel://profile?name=Desk"},
      {{"Desk", "Desk"}, "Desk", "💾 Desk", true, "quorel://profile?name=Desk"},
      {{"Desk", "Music"}, "Gone", "💾 Desk", false, "quorel://profile?name=Desk"},
      {{"desk", "Desk"}, "Desk", "💾 desk", false, "quorel://profile?name=desk"},
      {{"A&B=C", "x"}, "x", "💾 A&B=C", false, "quorel://profile?name=A%26B=C"},  // "&" would end the name
      {{"Café #1 100%"}, std::nullopt, "💾 Café #1 100%", false, "quorel://profile?name=Caf%C3%A9%20%231%20100%25"},
      {{"a/b?c@d"}, std::nullopt, "💾 a/b?c@d", false, "quorel://profile?name=a/b?c@d"},
  };
  for (const Row& row : rows) {
    // The trace takes the first name, so the empty list needs its own label; indexing it would be
    // undefined.
    SCOPED_TRACE(row.profiles.empty() ? std::string("no profiles") : row.profiles[0]);
    PublicState s = baseState();
    s.profiles = row.profiles;
    s.activeProfile = row.active;
    const auto pills = all<Pill>(render(WidgetFamily::medium, s));
    // Without profiles only the three fixed pills may remain.
    if (!row.text) {
      EXPECT_EQ(pills.size(), 3u);
      continue;
    }
    // Stops the test here on a wrong count, because `pills[3]` is read below.
    ASSERT_EQ(pills.size(), 4u);
    // The only pill that may be truncated; read without its symbol.
    const std::string target = row.text->substr(std::string_view("💾 ").size());
    EXPECT_EQ(pills[3], (Pill{*row.text, row.on, row.url, "Profile: " + target}));
    // Parsing the link must give back the exact name, which shows that the escaping loses nothing,
    // even for "&", "#", "%" and accented letters.
    EXPECT_EQ(LinkCommand::parse(row.url), LinkCommand(LinkCommand::Profile{target}));
  }
}

// Compares whole pills, so the text, lit state, link, spoken label and `fixedSize` are all
// covered.
TEST(MixerWidgetView, ControlPills) {
  struct Row {
    bool micMuted;
    std::int64_t sleep;
    bool quiet;
    std::vector<Pill> want;
  };
  // The second case flips all three controls: the microphone link stays the same because it
  // toggles, while the sleep link turns to 0 minutes and the quiet link to "off". The third shows
  // that a negative timer looks just like none.
  const Row rows[] = {
      {false, 0, false,
       {{"🎙\uFE0F mic", false, "quorel://mic", "Microphone: on", true},
        {"🌙 30m", false, "quorel://sleep?minutes=30", "Sleep timer: 30 minutes", true},
        {"🤫 quiet", false, "quorel://quiet?value=on", "Quiet hours: off", true}}},
      {true, 12, true,
       {{"🔇 muted", true, "quorel://mic", "Microphone: muted", true},
        {"🌙 12m", true, "quorel://sleep?minutes=0", "Sleep timer: 12 minutes left", true},
        {"🤫 quiet", true, "quorel://quiet?value=off", "Quiet hours: on", true}}},
      {false, -3, false,
       {{"🎙\uFE0F mic", false, "quorel://mic", "Microphone: on", true},
        {"🌙 30m", false, "quorel://sleep?minutes=30", "Sleep timer: 30 minutes", true},
        {"🤫 quiet", false, "quorel://quiet?value=on", "Quiet hours: off", true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("sleep " + std::to_string(row.sleep));
    PublicState s = baseState();
    s.micMuted = row.micMuted;
    s.sleepMinutesLeft = row.sleep;
    s.quiet = row.quiet;
    // Small is left out because it has no pill row. The base state has no profiles, so the list
    // must be exactly these three pills.
    for (WidgetFamily family : {WidgetFamily::medium, WidgetFamily::large})
      EXPECT_EQ(all<Pill>(render(family, s)), row.want);
  }
}

// Checks the mute link for awkward ids, first through `rowURL` alone and then in a rendered tree.
TEST(MixerWidgetView, RowLinks) {
  struct Row {
    std::string id;
    std::string url;
  };
  // Ids that a plain "toggle-mute?app=" + id already names are written as they stand; the others
  // are escaped where they must be, so that the link toggles that application and no other.
  const Row rows[] = {
      {"com.apple.Music", "quorel://toggle-mute?app=com.apple.Music"},
      {"a+b=c/d?e@f", "quorel://toggle-mute?app=a+b=c/d?e@f"},
      {"", "quorel://toggle-mute?app="},
      {"a&b=c", "quorel://toggle-mute?app=a%26b=c"},  // unescaped, it would toggle "a"
      {"a#b", "quorel://toggle-mute?app=a%23b"},      // unescaped, it would toggle "a"
      {"%41", "quorel://toggle-mute?app=%2541"},      // unescaped, it would toggle "A"
      {"has space", "quorel://toggle-mute?app=has%20space"},
      {"bad%zz", "quorel://toggle-mute?app=bad%25zz"},
      {"x\"><script>", "quorel://toggle-mute?app=x%22%3E%3Cscript%3E"},
      {"Café", "quorel://toggle-mute?app=Caf%C3%A9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(rowURL(row.id), row.url);
    const std::string plain = "quorel://toggle-mute?app=" + row.id;
    const LinkCommand toggle = LinkCommand::Mute{row.id, std::nullopt};
    // Guards against needless escaping: if the unescaped link already parses to the same toggle,
    // `rowURL` must return it unchanged. An id such as "a&b=c" fails this condition and is checked
    // against the table only.
    if (LinkCommand::parse(plain) == toggle) {
      EXPECT_EQ(row.url, plain);
    }
    // For the empty id only the URL text is checked, not the way back through the parser.
    if (!row.id.empty()) {
      EXPECT_EQ(LinkCommand::parse(row.url), toggle);
    }
    // Renders the same id to show that `body` puts the `rowURL` result on the row and displays the
    // name, not the id.
    PublicState s = baseState();
    s.apps = {{row.id, "Name", 50, false, true}};
    const Node body = render(WidgetFamily::large, s);
    const auto links = all<Link>(body);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].url, row.url);
    EXPECT_EQ(all<Bar>(body).size(), 1u);
    EXPECT_EQ(textWith(all<Text>(body), "Name").text, "Name");
  }
}

// Without a state the families give the same tree: two centred texts, with no rows and no pills.
TEST(MixerWidgetView, NoState) {
  for (WidgetFamily family : families) {
    SCOPED_TRACE(std::string(familyName(family)));
    const Node body = render(family, std::nullopt);
    EXPECT_EQ(lines(body), (std::vector<std::string>{"text:🎧", "text:Open Quorel to see your mix here."}));
    const auto* root = body.as<Stack>();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->alignment, Alignment::center);
    EXPECT_EQ(root->spacing, 6);
    const auto texts = all<Text>(body);
    EXPECT_EQ(texts[0].size, 26);
    // The symbol keeps the standard design and is hidden from assistive technology; the message is
    // rounded and is read out.
    EXPECT_EQ(texts[0].design, FontDesign::standard);
    EXPECT_TRUE(texts[0].decorative);
    EXPECT_FALSE(texts[1].decorative);
    EXPECT_EQ(texts[1].size, 11);
    EXPECT_EQ(texts[1].design, FontDesign::rounded);
    EXPECT_EQ(texts[1].multilineAlignment, TextAlignment::center);
  }
}

TEST(MixerWidgetView, ColoursAndJSON) {
  EXPECT_EQ(MixerWidgetView::violet, Color::rgb(0.55, 0.36, 0.97));
  EXPECT_EQ(MixerWidgetView::pink, Color::rgb(0.93, 0.28, 0.60));
  EXPECT_EQ(MixerWidgetView::orange, Color::rgb(0.98, 0.45, 0.09));
  // Compares addresses, not values: both calls must return the same object.
  EXPECT_EQ(&MixerWidgetView::brandGradient(), &MixerWidgetView::brandGradient());
  const Gradient& bg = MixerWidgetView::containerBackground();
  EXPECT_EQ(bg.colors, (std::vector{MixerWidgetView::violet.withOpacity(0.12), MixerWidgetView::pink.withOpacity(0.08)}));
  EXPECT_EQ(bg.start, UnitPoint::topLeading);
  EXPECT_EQ(bg.end, UnitPoint::bottomTrailing);

  const json::Value v = toJSON(MixerWidgetView{WidgetFamily::small, Entry{TimePoint{}, sample()}});
  EXPECT_EQ(v["family"], "small");
  EXPECT_EQ(v["background"]["gradient"][0]["color"], "violet");
  // The colour is still named "violet" although its opacity is 0.12, so the name must not depend
  // on opacity.
  EXPECT_EQ(v["background"]["gradient"][0]["opacity"], 0.12);
  // The first child of the body is the title row, and its first child the title text.
  const json::Value& title = v["body"]["children"][0]["children"][0];
  EXPECT_EQ(title["text"], "quorel");
  EXPECT_EQ(title["weight"], "black");
  EXPECT_EQ(title["fill"]["gradient"][1]["color"], "pink");
  // Index 2 is the first application row, after the title row and the output line. In its label
  // the bar is child 1, below the line with name and level.
  const json::Value& row = v["body"]["children"][2];
  EXPECT_EQ(row["type"], "link");
  EXPECT_EQ(row["url"], "quorel://toggle-mute?app=com.apple.Music");
  EXPECT_EQ(row["label"]["children"][1]["type"], "bar");
  EXPECT_EQ(row["label"]["children"][1]["value"], 72);
}

}  // namespace
}  // namespace quorel
