// The mixer widget's view as a pure view model: `MixerWidgetView{family, entry}.body()` gives a
// tree of stacks, texts, spacers, volume bars, pills and links, with their fonts, colours, sizes
// and `quorel://` URLs; the HTML and text renderers draw that tree, `toJSON` writes it, inside the
// widget's outer size (`widgetSize`) less its content margin.
//
//   MixerWidgetView view{WidgetFamily::medium, Entry{now, sample()}};
//   Node body = view.body();
//   // body: a vertical Stack (leading, spacing 2.5) of the title row ("quorel" … "64%"), the output
//   // line "AirPods Pro", three application rows (Links to "quorel://toggle-mute?app=com.apple.Music"
//   // and so on, each with a Bar), a flexible Spacer and the pill row:
//   // "🎙️ mic", "🌙 30m", "🤫 quiet", "💾 Desk" (on, "quorel://profile?name=Desk").
//   widgetSize(WidgetFamily::medium)   // -> {364, 170}; the content is 364 − 2 × 16 points wide
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/json_fwd.h"
#include "widget/mixer_widget.h"
#include "widget/provider.h"

namespace quorel {

// A colour: an sRGB value, or one of the platform's semantic foreground colours (main text and
// secondary text, which follow the light or dark scheme), each with an opacity.
struct Color {
  enum class Kind { sRGB, primary, secondary };
  Kind kind = Kind::sRGB;
  double red = 0, green = 0, blue = 0;
  double opacity = 1;

  static constexpr Color rgb(double r, double g, double b) { return {Kind::sRGB, r, g, b, 1}; }
  static constexpr Color primary() { return {Kind::primary, 0, 0, 0, 1}; }
  static constexpr Color secondary() { return {Kind::secondary, 0, 0, 0, 1}; }
  constexpr Color withOpacity(double o) const {
    Color c = *this;
    c.opacity = o;
    return c;
  }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Where a linear gradient starts and ends, in the platform's unit points.
enum class UnitPoint { leading, trailing, topLeading, bottomTrailing };

struct Gradient {
  std::vector<Color> colors;  // evenly spaced stops
  UnitPoint start = UnitPoint::leading;
  UnitPoint end = UnitPoint::trailing;
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

using Fill = std::variant<Color, Gradient>;

enum class Axis { vertical, horizontal };
// Leading/trailing/centre across a vertical stack; top/centre/bottom across a horizontal one.
enum class Alignment { leading, center, trailing, top, bottom };
enum class FontWeight { regular, semibold, bold, heavy, black };
enum class FontDesign { standard, rounded };
enum class TextAlignment { leading, center, trailing };

struct Node;

// Children laid out along an axis. No spacing means the platform's default spacing.
struct Stack {
  Axis axis = Axis::vertical;
  Alignment alignment = Alignment::center;
  std::optional<double> spacing;
  std::vector<Node> children;
  friend bool operator==(const Stack&, const Stack&) = default;
};

struct Text {
  std::string text;
  bool localizable = false;  // a key into the string tables (shown as is without a translation)
  bool decorative = false;   // hidden from assistive technology (a symbol that says nothing)
  double size = 17;          // points
  FontWeight weight = FontWeight::regular;
  FontDesign design = FontDesign::standard;
  bool monospacedDigits = false;
  std::optional<Fill> fill;  // nothing: the default text colour
  double opacity = 1;
  std::optional<int> lineLimit;  // nothing: as many lines as needed
  TextAlignment multilineAlignment = TextAlignment::leading;
  friend bool operator==(const Text&, const Text&) = default;
};

// Takes the free space along its stack's axis, at least `minLength` (nothing: the default).
struct Spacer {
  std::optional<double> minLength;
  friend bool operator==(const Spacer&, const Spacer&) = default;
};

// One volume bar: 7 points high, as wide as its row. Assistive technology reads it as a meter
// from 0 to 200 named by `label`.
struct Bar {
  std::int64_t value = 0;  // volume in percent
  bool muted = false;
  std::string label;       // what the bar measures, e.g. the application's name

  static constexpr double height = 7;
  static constexpr double maximumValue = 200;  // the value that fills the track
  static constexpr double minimumLevel = 6;    // the stub drawn for small values above 0
  // The level's width for a bar `width` points wide: nothing for 0 and below (an empty track
  // says "silent" at a glance), else max(6, width × min(value, 200) / 200).
  double levelWidth(double width) const;
  // `brandGradient` up to 100; violet, pink, orange above.
  Gradient levelFill() const;
  double levelOpacity() const { return muted ? 0.3 : 1.0; }
  friend bool operator==(const Bar&, const Bar&) = default;
};

// One control: a link drawn as a capsule with its text.
struct Pill {
  std::string text;
  bool on = false;
  std::string url;
  // What assistive technology reads: the control in words, without the symbol ("Microphone: muted").
  std::string label;
  // Keeps its whole text when the row is too narrow: only pills without it are truncated.
  bool fixedSize = false;
  friend bool operator==(const Pill&, const Pill&) = default;
};

// A link around a label; the host opens `url` on a click.
struct Link {
  std::string url;
  Stack label;
  friend bool operator==(const Link&, const Link&) = default;
};

struct Node {
  std::variant<Stack, Text, Spacer, Bar, Pill, Link> content;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Node>)
  Node(T value) : content(std::move(value)) {}  // NOLINT: every part is a node
  template <class T>
  const T* as() const {
    return std::get_if<T>(&content);
  }
  friend bool operator==(const Node&, const Node&) = default;
};

// A widget's outer size in points (CSS pixels): small 170×170, medium 364×170, large 364×382.
struct WidgetSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const WidgetSize&, const WidgetSize&) = default;
};
WidgetSize widgetSize(WidgetFamily family);
// The margin between a widget's edge and its content, in points.
inline constexpr double widgetContentMargin = 16;

struct MixerWidgetView {
  WidgetFamily family = WidgetFamily::medium;
  Entry entry;

  static constexpr Color violet = Color::rgb(0.55, 0.36, 0.97);
  static constexpr Color pink = Color::rgb(0.93, 0.28, 0.60);
  static constexpr Color orange = Color::rgb(0.98, 0.45, 0.09);
  static constexpr Color white = Color::rgb(1, 1, 1);
  // violet to pink, leading to trailing. Built once.
  static const Gradient& brandGradient();
  // Behind the whole widget: violet at 0.12 (top leading) to pink at 0.08 (bottom trailing).
  static const Gradient& containerBackground();

  // Application rows per family: 2, 3, 6.
  static std::size_t rowLimit(WidgetFamily family);
  // The spacing of the mixer's main stack: small 6, medium 2.5, large 8. The medium card holds
  // the title, the output, three rows and the pill row in 170 points: at 8 its content (121
  // points of text, bars and pills, six gaps) is 169 points tall, 31 more than the inside of the
  // card's 16-point margins; 2.5, in half points, is the largest spacing that fits (136 points)
  // with the fonts and the 7-point bars as they are.
  static double spacing(WidgetFamily family);

  // The view tree for the entry: the mixer when it has a state, else the message that asks the
  // user to open the mixer. Pure; allocates.
  Node body() const;
};

// The URL of an application row: the link command that toggles the application's mute,
// "quorel://toggle-mute?app=" + the id percent-encoded where it must be (see `LinkCommand::url`),
// so that every id gives a link that names it; "com.apple.Music" is written as it stands.
std::string rowURL(std::string_view appID);

// The profile pill for a profile list and active profile: nothing for an empty list; else its
// target (the first name that differs from the active one, or the first name), lit when the target
// is the active profile, linking to the command that activates the target,
// "quorel://profile?name=" + the target percent-encoded (`LinkCommand::url`).
std::optional<Pill> profilePill(const std::vector<std::string>& profiles, const std::optional<std::string>& active);

// The view model as JSON, for tools and tests: {"family", "background", "body"} with each node
// an object whose "type" names its kind ("stack", "text", "spacer", "bar", "pill", "link").
json::Value toJSON(const MixerWidgetView& view);
json::Value toJSON(const Node& node);

}  // namespace quorel
