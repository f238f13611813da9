/*
 * Builds whole pages as strings in one pass from front to back. The page function writes the head
 * (policy, style sheet, live script), then takes each view's node tree and lets a writer append
 * it, depth first, to the same string. A parent decides how each child sits in its flex box by
 * asking whether the child's subtree wants the free room, and hands the answer down as inline
 * style. Escaping happens once per value: styles are escaped when a tag is opened, while
 * attributes must arrive there already escaped. The one state kept between calls is the script's
 * policy source, computed at first use.
 */
#include "widget/html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/json/base64.h"
#include "core/text/text.h"
#include "widget/live_script.h"

namespace quorel {

namespace {

// Shortest round-trip decimal form of a number ("6", "0.12", "65").
std::string number(double v) {
  // The shortest form of a double needs at most 24 characters, so 32 leave room to spare. The
  // output does not depend on the locale, which matters because CSS accepts only a point as the
  // decimal separator. An exponent may appear for very large or small values, and CSS reads that
  // too.
  std::array<char, 32> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

// A fraction (0.55) as a CSS percentage ("55%"), rounded to 1/10000 of a percent.
std::string percent(double fraction) { return number(std::round(fraction * 1e6) / 1e4) + "%"; }

// The theme colours stay references to custom properties holding bare triplets such as 28 28 30,
// so the browser can swap them for dark mode while the opacity is still set here. Fixed colours
// are written as percentages: red 1, green 0.5, blue 0 at opacity 0.5 gives rgb(100% 50% 0% /
// 0.5).
std::string css(const Color& c) {
  const std::string alpha = " / " + number(c.opacity) + ")";
  switch (c.kind) {
    case Color::Kind::primary: return "rgb(var(--primary)" + alpha;
    case Color::Kind::secondary: return "rgb(var(--secondary)" + alpha;
    case Color::Kind::sRGB: break;
  }
  return "rgb(" + percent(c.red) + " " + percent(c.green) + " " + percent(c.blue) + alpha;
}

// Just two pairs of end points are told apart from the default; any other pair is drawn from left
// to right. A gradient with a new direction needs its own case here.
std::string_view direction(const Gradient& g) {
  if (g.start == UnitPoint::topLeading && g.end == UnitPoint::bottomTrailing) return "to bottom right";
  if (g.start == UnitPoint::trailing && g.end == UnitPoint::leading) return "to left";
  return "to right";
}

// The colours carry no positions, so CSS spaces them evenly: three colours land at 0%, 50% and
// 100%.
std::string css(const Gradient& g) {
  std::string out = "linear-gradient(" + std::string(direction(g));
  for (const Color& c : g.colors) out += "," + css(c);
  return out + ")";
}

std::string_view weight(FontWeight w) {
  switch (w) {
    case FontWeight::regular: return "400";
    case FontWeight::semibold: return "600";
    case FontWeight::bold: return "700";
    case FontWeight::heavy: return "800";
    case FontWeight::black: return "900";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, a compiler can
  // warn when a new weight lacks a case.
  return "400";
}

// Whether a node takes all the room offered along `axis` (a bar's width, a stack holding a spacer
// along its own axis or a child that does so).
bool fills(const Node& node, Axis axis) {
  // A bar has a fixed height, so it asks for room in width alone, whatever stack it stands in.
  if (node.as<Bar>() != nullptr) return axis == Axis::horizontal;
  const Stack* stack = node.as<Stack>();
  // A link is drawn as its label's stack, so it is measured as that stack.
  if (const auto* link = node.as<Link>()) stack = &link->label;
  if (stack == nullptr) return false;
  // A spacer counts only along its own stack's axis, but a filling child passes its wish up
  // through stacks of either axis. For example, a vertical stack around a horizontal one with a
  // spacer fills horizontally and not vertically. An empty stack fills neither way.
  return std::any_of(stack->children.begin(), stack->children.end(), [&](const Node& child) {
    return (child.as<Spacer>() != nullptr && stack->axis == axis) || fills(child, axis);
  });
}

// Appends to a string owned by the caller, which must outlive the writer. Nested nodes are written
// through the same object, so the output order is the tree order.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // `itemStyle`: how the node sits in its parent's flex box.
  void node(const Node& n, const std::string& itemStyle) {
    // The overload of write is picked by the node's content type; a new kind of content does not
    // compile until some overload accepts it.
    std::visit([&](const auto& x) { write(x, itemStyle); }, n.content);
  }

 private:
  // A text from the state as it may appear in the page: printable, escaped.
  static std::string shown(std::string_view text) { return escapeHTML(text::printable(text)); }

  // Writes the opening tag only; the caller adds the closing one. The style is escaped here, so
  // callers pass it raw, or an ampersand would be escaped twice. The attributes are copied as they
  // are: they need a leading space and values that are already escaped.
  void open(std::string_view tag, std::string_view cls, const std::string& style, std::string_view attributes = {}) {
    out_ += '<';
    out_ += tag;
    out_ += " class=\"";
    out_ += cls;
    out_ += '"';
    if (!style.empty()) out_ += " style=\"" + escapeHTML(style) + '"';
    out_ += attributes;
    out_ += '>';
  }

  // Shared by plain stacks and links, which differ only in tag and attributes.
  void stack(const Stack& s, const std::string& itemStyle, std::string_view tag, std::string_view attributes) {
    const bool vertical = s.axis == Axis::vertical;
    std::string style = "gap:" + number(s.spacing.value_or(8)) + "px;align-items:";
    // Flex alignment works across the stack's axis, so leading and top both mean the start, and
    // trailing and bottom the end.
    switch (s.alignment) {
      case Alignment::leading:
      case Alignment::top: style += "flex-start"; break;
      case Alignment::trailing:
      case Alignment::bottom: style += "flex-end"; break;
      case Alignment::center: style += "center"; break;
    }
    style += ";" + itemStyle;
    open(tag, vertical ? "v" : "h", style, attributes);
    for (const Node& child : s.children) {
      std::string childStyle;
      if (const auto* spacer = child.as<Spacer>()) {
        // The minimum applies along the stack; the sp class makes spacers share the remaining room
        // equally. The stack's gap still applies on both sides of a spacer.
        childStyle = std::string(vertical ? "min-height:" : "min-width:") + number(spacer->minLength.value_or(0)) + "px";
      } else {
        // Growing along the stack's axis and stretching across it are different flex properties,
        // so each axis is asked separately. A bar in a vertical stack gets align-self:stretch,
        // while in a horizontal one it gets flex:1 1 auto. Each declaration ends in a semicolon
        // because the child joins this text to its own style.
        const Axis along = s.axis;
        const Axis across = vertical ? Axis::horizontal : Axis::vertical;
        if (fills(child, along)) childStyle += "flex:1 1 auto;";
        if (fills(child, across)) childStyle += "align-self:stretch;";
      }
      node(child, childStyle);
    }
    out_ += "</";
    out_ += tag;
    out_ += '>';
  }

  void write(const Stack& s, const std::string& itemStyle) { stack(s, itemStyle, "div", {}); }

  void write(const Link& l, const std::string& itemStyle) {
    stack(l.label, itemStyle, "a", " href=\"" + escapeHTML(l.url) + '"');
  }

  void write(const Text& t, const std::string& itemStyle) {
    std::string cls = "t";
    if (t.design == FontDesign::rounded) cls += " r";
    if (t.monospacedDigits) cls += " n";
    // A limit of 1 uses a single unwrapped line with an ellipsis; larger limits use line clamping
    // below. With no limit, or one below 1, the text wraps freely.
    if (t.lineLimit == 1) cls += " l1";
    std::string style = "font-size:" + number(t.size) + "px;font-weight:" + std::string(weight(t.weight)) + ";";
    if (t.fill) {
      if (const auto* c = std::get_if<Color>(&*t.fill)) {
        style += "color:" + css(*c) + ";";
      } else {
        // The g class clips the background to the letters and makes the text colour transparent;
        // without it the gradient would paint the whole box behind the text.
        cls += " g";
        style += "background-image:" + css(std::get<Gradient>(*t.fill)) + ";";
      }
    }
    if (t.opacity != 1) style += "opacity:" + number(t.opacity) + ";";
    if (t.lineLimit && *t.lineLimit > 1) {
      cls += " lc";
      style += "-webkit-line-clamp:" + std::to_string(*t.lineLimit) + ";";
    }
    if (t.multilineAlignment == TextAlignment::center) style += "text-align:center;";
    // The logical value end follows the text's direction, so a right-to-left name with dir="auto"
    // ends on the left. Leading alignment needs no declaration, being the CSS default.
    if (t.multilineAlignment == TextAlignment::trailing) style += "text-align:end;";
    // A verbatim text (a name) takes its direction from its own letters, isolated from the rest.
    std::string attributes = t.localizable ? "" : " dir=\"auto\"";
    if (t.decorative) attributes += " aria-hidden=\"true\"";
    open("div", cls, style + itemStyle, attributes);
    out_ += shown(t.text);
    out_ += "</div>";
  }

  void write(const Spacer&, const std::string& itemStyle) { open("div", "sp", itemStyle); out_ += "</div>"; }

  // A meter from 0 to 200 (the value clamped into that range, its text exact); the level is left
  // out at 0 and below.
  void write(const Bar& b, const std::string& itemStyle) {
    const auto max = static_cast<std::int64_t>(Bar::maximumValue);
    const std::string value = std::to_string(b.value);
    // A muted value of 250 reports 200 as aria-valuenow, but "muted, 250%" as its text and 250 in
    // data-value.
    std::string attributes = " role=\"meter\" aria-label=\"" + shown(b.label) +
                             "\" aria-valuemin=\"0\" aria-valuemax=\"" + std::to_string(max) + "\" aria-valuenow=\"" +
                             std::to_string(std::clamp<std::int64_t>(b.value, 0, max)) + "\" aria-valuetext=\"" +
                             (b.muted ? "muted, " : "") + value + "%\" data-value=\"" + value + "\"" +
                             (b.muted ? " data-muted=\"\"" : "");
    open("div", "bar", "height:" + number(Bar::height) + "px;" + itemStyle, attributes);
    out_ += "<div class=\"track\"></div>";
    // The level has a minimum width in pixels, so without this check a bar at 0 would still show a
    // sliver.
    if (b.value > 0) {
      // The width is relative to the maximum of 200, not to 100: a value of 65 gives 32.5%, and
      // 250 is capped at 200 and gives 100%.
      const double percent = static_cast<double>(std::min(b.value, max)) * 100.0 / Bar::maximumValue;
      open("div", "level", "width:max(" + number(Bar::minimumLevel) + "px," + number(percent) +
                               "%);background-image:" + css(b.levelFill()) + ";opacity:" + number(b.levelOpacity()));
      out_ += "</div>";
    }
    out_ += "</div>";
  }

  // A pill's text is a symbol, a space and words that may come from the state (a profile name):
  // the words are isolated, so the symbol stays in front whatever their direction.
  void write(const Pill& p, const std::string& itemStyle) {
    std::string style = itemStyle;
    // The sheet's rule for an active pill sets just the text colour; the gradient comes from the
    // view model and so is written inline.
    if (p.on) style += "background-image:" + css(MixerWidgetView::brandGradient()) + ";";
    std::string cls = p.on ? "pill r on" : "pill r off";
    if (p.fixedSize) cls += " fx";
    open("a", cls, style, " href=\"" + escapeHTML(p.url) + "\" aria-label=\"" + shown(p.label) + '"');
    const std::string text = text::printable(p.text);
    // Split at the first space only: "* Late night" keeps "* " outside and isolates "Late night"
    // whole. Text without a space is written without isolation.
    const std::size_t space = text.find(' ');
    if (space == std::string::npos) {
      out_ += escapeHTML(text);
    } else {
      out_ += escapeHTML(std::string_view(text).substr(0, space + 1)) + "<bdi>" +
              escapeHTML(std::string_view(text).substr(space + 1)) + "</bdi>";
    }
    out_ += "</a>";
  }

  std::string& out_;
};

// The class names must match those the writer emits. Order matters among rules of equal weight:
// .l1 has to follow .t to override its wrapping and shrinking. Inline styles win over all of these
// rules. With border-box sizing, a widget's padding lies inside its stated width and height.
constexpr std::string_view styleSheet = R"css(
:root{color-scheme:light dark;--primary:28 28 30;--secondary:110 110 115;--surface:#fbfaff;--page:#e9e7ef}
@media (prefers-color-scheme:dark){:root{--primary:242 242 247;--secondary:152 152 160;--surface:#1e1c24;--page:#101014}}
*{box-sizing:border-box;margin:0;padding:0}
body{background:var(--page);color:rgb(var(--primary));padding:24px;display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start;
font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif,"Noto Color Emoji"}
figure{display:flex;flex-direction:column;gap:8px;align-items:center}
figcaption{font:600 12px system-ui,sans-serif;color:rgb(var(--secondary))}
.w{flex:none;display:flex;flex-direction:column;align-items:center;justify-content:center;overflow:hidden;border-radius:22px;
box-shadow:0 1px 3px rgb(0 0 0 / .12),0 8px 24px rgb(0 0 0 / .08)}
.v,.h{display:flex;min-width:0;max-width:100%}
.v{flex-direction:column}
.h{flex-direction:row}
a{color:inherit;text-decoration:none}
.t{max-width:100%;min-width:0;flex-shrink:0;line-height:1.2;overflow-wrap:anywhere;white-space:pre-wrap}
.r{font-family:ui-rounded,"SF Pro Rounded","Nunito","Quicksand","Varela Round","Arial Rounded MT Bold",system-ui,-apple-system,"Noto Sans","DejaVu Sans",sans-serif,"Noto Color Emoji"}
.n{font-variant-numeric:tabular-nums}
.l1{white-space:pre;overflow:hidden;text-overflow:ellipsis;flex-shrink:1}
.lc{display:-webkit-box;-webkit-box-orient:vertical;overflow:hidden}
.g{-webkit-background-clip:text;background-clip:text;color:transparent}
.sp{flex:1 1 0}
.bar{position:relative;flex-shrink:0}
.track,.level{position:absolute;top:0;left:0;height:100%;border-radius:9999px}
.track{width:100%;background:rgb(var(--primary) / .1)}
.pill{flex:0 1 auto;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:pre;padding:4px 9px;border-radius:9999px;
font-size:11px;font-weight:600;line-height:1.2}
.pill.fx{flex-shrink:0}
.pill.off{background:rgb(var(--primary) / .1);color:rgb(var(--primary))}
.pill.on{color:#fff}
)css";

// "sha256-" and the base64 of the live script's digest, as a policy names it.
const std::string& liveScriptSource() {
  // Computed once, on the first call; initialization of a local static is thread-safe, so
  // concurrent callers get the same finished string.
  static const std::string source = [] {
    std::string digest;
    const std::string_view hex = build::liveScriptSHA256;
    // Each pair of hex digits becomes one raw byte, so "0a1b" yields the bytes 10 and 27. The
    // policy needs the base64 of those bytes, not of the hex text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      digest += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    // The single quotes belong to the policy syntax; without them the browser would not read this
    // as a hash.
    return "'sha256-" + base64::encode(digest) + "'";
  }();
  return source;
}

}  // namespace

std::string pagePolicy(bool live) {
  // Inline styles must be allowed because nearly all layout and colour is written in style
  // attributes.
  std::string policy = "default-src 'none'; style-src 'unsafe-inline'";
  if (live) policy += "; script-src " + liveScriptSource() + "; connect-src 'self'";
  return policy;
}

std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands it adds are not escaped again; calling it on its
  // own result would turn &lt; into &amp;lt;. Other bytes are copied unchanged, which keeps UTF-8
  // sequences whole.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string renderMessageHTML(std::string_view message, std::int64_t refreshSeconds) {
  // The policy contains single quotes, which become references in the attribute; the browser
  // decodes them before reading the policy. The refresh names no URL, so it reloads the same
  // address.
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"color-scheme\" content=\"light dark\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escapeHTML(pagePolicy(false)) + "\">"
         "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">"
         "<title>Quorel</title><style>body{font:14px system-ui,sans-serif;margin:24px}</style></head>"
         "<body><p>" + escapeHTML(text::printable(message)) + "</p></body></html>\n";
}

std::string renderHTML(const MixerWidgetView& view, const HTMLOptions& options) {
  // Wraps the view in a span of length one without copying it.
  return renderHTML(std::span<const MixerWidgetView>(&view, 1), options);
}

std::string renderHTML(std::span<const MixerWidgetView> views, const HTMLOptions& options) {
  // Decides the event URL, the policy and the script together. They must agree: under the policy
  // of a page that is not live, the browser would refuse to run the script.
  const bool live = options.liveEvents.has_value();
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"";
  if (live) out += " data-events=\"" + escapeHTML(*options.liveEvents) + '"';
  out += "><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"color-scheme\" content=\"light dark\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escapeHTML(pagePolicy(live)) + "\">";
  // Without script (or without its event stream) the page still follows the timeline's reload.
  if (options.refreshSeconds) out += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(*options.refreshSeconds) + "\">";
  out += "<title>" + escapeHTML(options.title) + "</title><style>";
  out += styleSheet;
  out += "</style>";
  if (live) {
    out += "<script>";
    // The browser hashes the exact bytes between the tags, so even an added newline here would
    // break the match with the policy and block the script.
    out += build::liveScript;
    out += "</script>";
  }
  out += "</head><body>\n";
  for (const MixerWidgetView& view : views) {
    const WidgetSize size = widgetSize(view.family);
    const Node body = view.body();
    std::string rootStyle;
    // The widget box is a column, so horizontal is the cross axis (stretch) and vertical the main
    // one (grow), as for a child of a vertical stack.
    if (fills(body, Axis::horizontal)) rootStyle += "align-self:stretch;";
    if (fills(body, Axis::vertical)) rootStyle += "flex:1 1 auto;";
    if (options.captions) out += "<figure>";
    // CSS allows a plain colour only in the last background layer, so the surface colour comes
    // after the container background and shows through wherever that is translucent.
    out += "<div class=\"w\" data-family=\"" + std::string(familyName(view.family)) + "\" style=\"width:" +
           number(size.width) + "px;height:" + number(size.height) + "px;padding:" + number(widgetContentMargin) +
           "px;background:" + escapeHTML(css(MixerWidgetView::containerBackground())) + ",var(--surface)\">";
    // Appends straight into the page, so it must run between the widget's opening and closing
    // tags.
    Writer(out).node(body, rootStyle);
    out += "</div>";
    if (options.captions) out += "<figcaption>" + escapeHTML(familyName(view.family)) + "</figcaption></figure>";
    out += "\n";
  }
  out += "</body></html>\n";
  return out;
}

}  // namespace quorel
