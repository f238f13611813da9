/*
 * Builds the mixer widget's node tree from an entry and writes such a tree as JSON. `body` chooses
 * between the empty-state message and `mixer`, which stacks the title, output line, application
 * rows, a spacer and, except on the small family, the pill row. The URLs in rows and pills come
 * from `LinkCommand::url`, so escaping stays in one place. The JSON half walks the finished tree,
 * with `nodeJSON` and `stackJSON` calling each other. The only state kept between calls is the
 * pair of constant gradients, built on first use.
 */
#include "widget/view.h"

#include <algorithm>

#include "core/commands/link_command.h"
#include "core/json/json.h"

namespace quorel {

namespace {

// Callers set fill, line limit and digits on the result; what they leave alone keeps the `Text`
// defaults, so the text is not localizable until it goes through `localized`.
Text roundedText(std::string text, double size, FontWeight weight) {
  Text t;
  t.text = std::move(text);
  t.size = size;
  t.weight = weight;
  t.design = FontDesign::rounded;
  return t;
}

// Takes and returns a copy so that it can wrap a `roundedText` call. Device and application names
// stay out of it, because they are data and not keys into the string tables.
Text localized(Text t) {
  t.localizable = true;
  return t;
}

Spacer flexibleSpace() { return Spacer{}; }

// The flexible spacer between the two texts pushes the volume to the trailing edge.
Node titleRow(const PublicState& state) {
  Text title = localized(roundedText("quorel", 15, FontWeight::black));
  title.fill = MixerWidgetView::brandGradient();
  Text volume = localized(roundedText(std::to_string(state.macVolume) + "%", 15, FontWeight::heavy));
  volume.monospacedDigits = true;
  return Stack{Axis::horizontal, Alignment::center, std::nullopt, {title, flexibleSpace(), volume}};
}

Node outputLine(const PublicState& state) {
  Text output = roundedText(state.output, 10, FontWeight::semibold);
  output.fill = Color::secondary();
  // A long device name is cut to one line, since a second line would take height that the cards'
  // fixed size does not have to spare.
  output.lineLimit = 1;
  return output;
}

Node applicationRow(const PublicState::App& app) {
  Text name = roundedText(app.name, 11, FontWeight::bold);
  name.lineLimit = 1;
  // "muted" replaces the number, but the colour below still follows the volume: an application
  // muted at 130 reads "muted" in orange.
  Text level = localized(roundedText(app.muted ? std::string("muted") : std::to_string(app.volume) + "%", 11,
                                     FontWeight::heavy));
  level.monospacedDigits = true;
  // Exactly 100 stays secondary and 101 turns orange. `Bar::levelFill` switches gradient at the
  // same threshold, so change both together.
  level.fill = app.volume > 100 ? Color(MixerWidgetView::orange) : Color::secondary();

  Stack label{Axis::vertical, Alignment::leading, 3,
              {Stack{Axis::horizontal, Alignment::center, std::nullopt, {name, flexibleSpace(), level}},
               Bar{app.volume, app.muted, app.name}}};
  // The link wraps the name, level and bar together, so the whole row is one target for the mute
  // toggle.
  return Link{rowURL(app.id), std::move(label)};
}

Node pillRow(const PublicState& state) {
  Stack row{Axis::horizontal, Alignment::center, 5, {}};
  // The microphone pill toggles; the sleep pill cancels a running timer or starts 30 minutes; the
  // quiet pill asks for the opposite of the current state. These three keep their short texts; a
  // long profile name is what gives way.
  row.children.push_back(Pill{state.micMuted ? "🔇 muted" : "🎙\uFE0F mic", state.micMuted,
                              LinkCommand(LinkCommand::Mic{std::nullopt}).url(),
                              state.micMuted ? "Microphone: muted" : "Microphone: on", true});
  // Zero and negative minutes both count as no running timer: -3 gives an unlit "🌙 30m" that links
  // to a 30-minute start, while 12 gives a lit "🌙 12m" that links to minutes=0.
  const bool sleeping = state.sleepMinutesLeft > 0;
  const std::string minutes = std::to_string(state.sleepMinutesLeft);
  row.children.push_back(Pill{sleeping ? "🌙 " + minutes + "m" : "🌙 30m", sleeping,
                              LinkCommand(LinkCommand::Sleep{sleeping ? 0 : 30}).url(),
                              sleeping ? "Sleep timer: " + minutes + " minutes left" : "Sleep timer: 30 minutes",
                              true});
  // Unlike the microphone link, which carries no value, this one names the wanted state, so it
  // must be built from the negated current state.
  row.children.push_back(Pill{"🤫 quiet", state.quiet, LinkCommand(LinkCommand::Quiet{!state.quiet}).url(),
                              state.quiet ? "Quiet hours: on" : "Quiet hours: off", true});
  // An empty profile list adds nothing and the row ends after three pills.
  if (auto profile = profilePill(state.profiles, state.activeProfile)) row.children.push_back(std::move(*profile));
  return row;
}

Node mixer(WidgetFamily family, const PublicState& state) {
  Stack root{Axis::vertical, Alignment::leading, MixerWidgetView::spacing(family), {}};
  root.children.push_back(titleRow(state));
  root.children.push_back(outputLine(state));
  // The smaller of the two counts keeps the index inside `apps`. Applications past the limit are
  // dropped without a sign: with eight of them, medium shows the first three in the state's order.
  const std::size_t rows = std::min(MixerWidgetView::rowLimit(family), state.apps.size());
  for (std::size_t i = 0; i < rows; ++i) root.children.push_back(applicationRow(state.apps[i]));
  // Reached only for an empty list, because `rowLimit` is at least 2 for every family.
  if (rows == 0) {
    Text nothing = localized(roundedText("nothing's playing", 11, FontWeight::regular));
    nothing.fill = Color::secondary();
    root.children.push_back(nothing);
  }
  // Takes the leftover height, which holds the content at the top and the pill row at the bottom.
  // The explicit minimum of 0 matters on medium, where the content nearly fills the card and a
  // default minimum could push it over.
  root.children.push_back(Spacer{0});
  if (family != WidgetFamily::small) root.children.push_back(pillRow(state));
  return root;
}

Node noState() {
  // Starts from a plain `Text` and not `roundedText`, so the symbol keeps the standard font
  // design.
  Text headphones = localized(Text{});
  headphones.text = "🎧";
  headphones.size = 26;
  headphones.decorative = true;
  Text message = localized(roundedText("Open Quorel to see your mix here.", 11, FontWeight::regular));
  message.multilineAlignment = TextAlignment::center;
  return Stack{Axis::vertical, Alignment::center, 6, {headphones, message}};
}

}  // namespace

double Bar::levelWidth(double width) const {
  if (value <= 0) return 0;
  // The value is capped as an integer before the conversion, so even the largest 64-bit volume
  // just fills the track. On a 100-point bar 130 gives 65, 250 gives 100, and 1 gives 0.5, which
  // the next line raises to 6.
  const double fraction = static_cast<double>(std::min<std::int64_t>(value, 200)) / maximumValue;
  return std::max(minimumLevel, width * fraction);
}

Gradient Bar::levelFill() const {
  if (value <= 100) return MixerWidgetView::brandGradient();
  return Gradient{{MixerWidgetView::violet, MixerWidgetView::pink, MixerWidgetView::orange},
                  UnitPoint::leading,
                  UnitPoint::trailing};
}

const Gradient& MixerWidgetView::brandGradient() {
  // A local static is initialised on the first call, once even with several threads, and lives
  // until the program ends, so the returned reference stays valid.
  static const Gradient gradient{{violet, pink}, UnitPoint::leading, UnitPoint::trailing};
  return gradient;
}

const Gradient& MixerWidgetView::containerBackground() {
  static const Gradient gradient{
      {violet.withOpacity(0.12), pink.withOpacity(0.08)}, UnitPoint::topLeading, UnitPoint::bottomTrailing};
  return gradient;
}

double MixerWidgetView::spacing(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::small: return 6;
    case WidgetFamily::medium: return 2.5;
    case WidgetFamily::large: return 8;
  }
  // The switch has no default label, so compilers can warn when a new family lacks a case; this
  // line only serves values outside the enumerators.
  return 8;
}

WidgetSize widgetSize(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::small: return {170, 170};
    case WidgetFamily::medium: return {364, 170};
    case WidgetFamily::large: return {364, 382};
  }
  return {364, 170};
}

// Raising a limit means checking `spacing` and `widgetSize` too: medium's three rows fit only with
// its 2.5-point spacing. A limit of 0 would make `mixer` show "nothing's playing" beside a full
// list.
std::size_t MixerWidgetView::rowLimit(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::small: return 2;
    case WidgetFamily::medium: return 3;
    case WidgetFamily::large: return 6;
  }
  return 3;
}

Node MixerWidgetView::body() const {
  if (!entry.state) return noState();
  return mixer(family, *entry.state);
}

std::string rowURL(std::string_view appID) {
  // The empty second field asks for a toggle and not for a fixed mute state.
  return LinkCommand(LinkCommand::Mute{std::string(appID), std::nullopt}).url();
}

std::optional<Pill> profilePill(const std::vector<std::string>& profiles, const std::optional<std::string>& active) {
  if (profiles.empty()) return std::nullopt;
  // Points into the caller's vector to avoid a copy; the vector is constant here, so the pointer
  // holds until the pill has copied the name.
  const std::string* target = &profiles.front();
  if (active) {
    auto other = std::find_if(profiles.begin(), profiles.end(), [&](const std::string& p) { return p != *active; });
    if (other != profiles.end()) target = &*other;
  }
  // Lit only when no other name was found. {"Desk", "Music Room"} with "Desk" active offers "Music
  // Room" unlit; {"Desk"} alone offers "Desk" lit. Without an active profile the first name is
  // offered unlit.
  const bool on = active && *target == *active;
  return Pill{"💾 " + *target, on, LinkCommand(LinkCommand::Profile{*target}).url(), "Profile: " + *target};
}

// ---- JSON ----

namespace {

// The `name` overloads return views of string literals, which never dangle. Their strings are part
// of the JSON format, so renaming one changes what readers of that output see.
std::string_view name(UnitPoint p) {
  switch (p) {
    case UnitPoint::leading: return "leading";
    case UnitPoint::trailing: return "trailing";
    case UnitPoint::topLeading: return "topLeading";
    case UnitPoint::bottomTrailing: return "bottomTrailing";
  }
  return "leading";
}

std::string_view name(Alignment a) {
  switch (a) {
    case Alignment::leading: return "leading";
    case Alignment::center: return "center";
    case Alignment::trailing: return "trailing";
    case Alignment::top: return "top";
    case Alignment::bottom: return "bottom";
  }
  return "center";
}

std::string_view name(FontWeight w) {
  switch (w) {
    case FontWeight::regular: return "regular";
    case FontWeight::semibold: return "semibold";
    case FontWeight::bold: return "bold";
    case FontWeight::heavy: return "heavy";
    case FontWeight::black: return "black";
  }
  return "regular";
}

std::string_view name(TextAlignment a) {
  switch (a) {
    case TextAlignment::leading: return "leading";
    case TextAlignment::center: return "center";
    case TextAlignment::trailing: return "trailing";
  }
  return "leading";
}

// Semantic colours carry no components, because their actual shade depends on the light or dark
// scheme.
json::Value colorJSON(const Color& c) {
  json::Value out = json::Value::object();
  switch (c.kind) {
    case Color::Kind::primary: out["color"] = "primary"; break;
    case Color::Kind::secondary: out["color"] = "secondary"; break;
    case Color::Kind::sRGB: {
      // Opacity is levelled to 1 before the comparison, so violet at 0.12 is still named "violet";
      // the real opacity is written separately below. The comparison is exact, which works for
      // copies of the palette constants.
      const Color full = c.withOpacity(1);
      std::string_view named = full == MixerWidgetView::violet   ? "violet"
                               : full == MixerWidgetView::pink   ? "pink"
                               : full == MixerWidgetView::orange ? "orange"
                               : full == MixerWidgetView::white  ? "white"
                                                                 : "sRGB";
      out["color"] = named;
      out["red"] = c.red;
      out["green"] = c.green;
      out["blue"] = c.blue;
      break;
    }
  }
  out["opacity"] = c.opacity;
  return out;
}

json::Value gradientJSON(const Gradient& g) {
  json::Value out = json::Value::object();
  json::Value colors = json::Value::array();
  for (const Color& c : g.colors) colors.push_back(colorJSON(c));
  out["gradient"] = std::move(colors);
  out["start"] = name(g.start);
  out["end"] = name(g.end);
  return out;
}

// A reader tells the two forms apart by their key: "color" for a plain colour, "gradient" for a
// list of stops.
json::Value fillJSON(const Fill& f) {
  if (const auto* c = std::get_if<Color>(&f)) return colorJSON(*c);
  return gradientJSON(std::get<Gradient>(f));
}

json::Value nodeJSON(const Node& node);

json::Value stackJSON(const Stack& s) {
  json::Value out = json::Value::object();
  out["type"] = "stack";
  out["axis"] = s.axis == Axis::vertical ? "vertical" : "horizontal";
  out["alignment"] = name(s.alignment);
  // A missing key means the platform's default spacing, which is not the same as 0.
  if (s.spacing) out["spacing"] = *s.spacing;
  json::Value children = json::Value::array();
  for (const Node& child : s.children) children.push_back(nodeJSON(child));
  out["children"] = std::move(children);
  return out;
}

json::Value nodeJSON(const Node& node) {
  return std::visit(
      [](const auto& n) -> json::Value {
        using T = std::decay_t<decltype(n)>;
        json::Value out = json::Value::object();
        // Each branch is compiled only for its own node type. The final else takes `Link`, so a
        // new node type without a branch fails to compile there unless it also has a `url` and a
        // `Stack` label.
        if constexpr (std::is_same_v<T, Stack>) {
          return stackJSON(n);
        } else if constexpr (std::is_same_v<T, Text>) {
          out["type"] = "text";
          out["text"] = n.text;
          out["localizable"] = n.localizable;
          if (n.decorative) out["decorative"] = true;
          out["size"] = n.size;
          out["weight"] = name(n.weight);
          out["design"] = n.design == FontDesign::rounded ? "rounded" : "default";
          out["monospacedDigits"] = n.monospacedDigits;
          if (n.fill) out["fill"] = fillJSON(*n.fill);
          out["opacity"] = n.opacity;
          if (n.lineLimit) out["lineLimit"] = *n.lineLimit;
          out["multilineAlignment"] = name(n.multilineAlignment);
        } else if constexpr (std::is_same_v<T, Spacer>) {
          out["type"] = "spacer";
          // The spacer above the pill row writes 0, while the one in the title row writes no key.
          if (n.minLength) out["minLength"] = *n.minLength;
        } else if constexpr (std::is_same_v<T, Bar>) {
          out["type"] = "bar";
          out["value"] = n.value;
          out["muted"] = n.muted;
          out["label"] = n.label;
          // Fill and opacity are written as computed results, so readers need not repeat the
          // thresholds. The level's width is left out because it depends on the drawn width.
          out["levelFill"] = gradientJSON(n.levelFill());
          out["levelOpacity"] = n.levelOpacity();
        } else if constexpr (std::is_same_v<T, Pill>) {
          out["type"] = "pill";
          out["text"] = n.text;
          out["on"] = n.on;
          out["url"] = n.url;
          out["label"] = n.label;
          out["fixedSize"] = n.fixedSize;
        } else {
          out["type"] = "link";
          out["url"] = n.url;
          out["label"] = stackJSON(n.label);
        }
        return out;
      },
      node.content);
}

}  // namespace

json::Value toJSON(const Node& node) { return nodeJSON(node); }

// Calls `body` anew, so the output reflects the view's fields at the time of the call.
json::Value toJSON(const MixerWidgetView& view) {
  json::Value out = json::Value::object();
  out["family"] = familyName(view.family);
  out["background"] = gradientJSON(MixerWidgetView::containerBackground());
  out["body"] = nodeJSON(view.body());
  return out;
}

}  // namespace quorel
