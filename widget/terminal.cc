#include "widget/terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/text/text.h"
#include "widget/html.h"

namespace quorel {

namespace {

struct Segment {
  std::string text;
  std::string style;  // SGR parameters, e.g. "1;38;2;140;92;247"; empty: none
  std::string link;   // URL; empty: none
};
using Line = std::vector<Segment>;

std::size_t width(const Line& line) {
  std::size_t w = 0;
  for (const Segment& s : line) w += text::terminalWidth(s.text);
  return w;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// What a terminal line shows of a text from the state: control characters and invalid UTF-8 as
// U+FFFD, bidirectional controls removed (a line has no way to isolate them).
std::string printable(std::string_view raw) { return text::withoutBidiControls(text::printable(raw)); }

std::string rgbStyle(const Color& c, bool background = false) {
  auto channel = [](double v) { return std::to_string(static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255))); };
  return std::string(background ? "48;2;" : "38;2;") + channel(c.red) + ";" + channel(c.green) + ";" + channel(c.blue);
}

// The colour at `t` (0 to 1) along a gradient's evenly spaced stops.
Color colorAt(const Gradient& g, double t) {
  if (g.colors.empty()) return Color::primary();
  if (g.colors.size() == 1) return g.colors.front();
  const double x = std::clamp(t, 0.0, 1.0) * static_cast<double>(g.colors.size() - 1);
  const auto i = std::min(static_cast<std::size_t>(x), g.colors.size() - 2);
  const double f = x - static_cast<double>(i);
  const Color& a = g.colors[i];
  const Color& b = g.colors[i + 1];
  return Color::rgb(a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f, a.blue + (b.blue - a.blue) * f);
}

std::string colorStyle(const Color& c) {
  std::string style;
  switch (c.kind) {
    case Color::Kind::primary: break;
    case Color::Kind::secondary: style = "2"; break;
    case Color::Kind::sRGB: style = rgbStyle(c); break;
  }
  if (c.opacity < 0.5 && style != "2") style += style.empty() ? "2" : ";2";
  return style;
}

// Splits UTF-8 text into code points.
std::vector<std::string> codePoints(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Segments of one text: a gradient colours each character along it.
Line textSegments(const Text& t, const std::string& content) {
  std::string base = t.weight >= FontWeight::bold ? "1" : "";
  auto with = [&](const std::string& more) {
    if (more.empty()) return base;
    return base.empty() ? more : base + ";" + more;
  };
  if (t.fill) {
    if (const auto* g = std::get_if<Gradient>(&*t.fill)) {
      Line line;
      const auto chars = codePoints(content);
      for (std::size_t i = 0; i < chars.size(); ++i) {
        const double at = chars.size() > 1 ? static_cast<double>(i) / static_cast<double>(chars.size() - 1) : 0;
        line.push_back({chars[i], with(rgbStyle(colorAt(*g, at))), {}});
      }
      return line;
    }
    return {{content, with(colorStyle(std::get<Color>(*t.fill))), {}}};
  }
  return {{content, base, {}}};
}

std::vector<std::string> wrapWords(const std::string& content, std::size_t columns) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find(' ', start);
    if (end == std::string::npos) end = content.size();
    const std::string word = content.substr(start, end - start);
    const std::string candidate = current.empty() ? word : current + " " + word;
    if (!current.empty() && text::terminalWidth(candidate) > columns) {
      lines.push_back(current);
      current = word;
    } else {
      current = candidate;
    }
    start = end + 1;
  }
  lines.push_back(current);
  for (std::string& l : lines) l = text::fittedToWidth(l, columns);
  return lines;
}

class Layout {
 public:
  explicit Layout(double pointsPerColumn) : pointsPerColumn_(pointsPerColumn) {}

  std::vector<Line> node(const Node& n, std::size_t columns) {
    return std::visit([&](const auto& x) { return draw(x, columns); }, n.content);
  }

 private:
  std::vector<Line> draw(const Stack& s, std::size_t columns) {
    if (s.axis == Axis::horizontal) return {row(s, columns)};
    std::vector<Line> lines;
    for (std::size_t i = 0; i < s.children.size(); ++i) {
      const Node& child = s.children[i];
      if (child.as<Spacer>() != nullptr) {
        if (i + 1 < s.children.size()) lines.push_back({});
        continue;
      }
      for (Line& l : node(child, columns)) {
        if (s.alignment == Alignment::center) {
          const std::size_t w = width(l);
          if (w < columns) l.insert(l.begin(), Segment{std::string((columns - w) / 2, ' '), {}, {}});
        }
        lines.push_back(std::move(l));
      }
    }
    return lines;
  }

  // A horizontal stack on one line: fixed children first, spacers share what is left; a text
  // limited to one line gives up room when the row is too wide.
  Line row(const Stack& s, std::size_t columns) {
    const std::size_t gaps = s.children.empty() ? 0 : s.children.size() - 1;
    std::vector<Line> parts(s.children.size());
    std::size_t fixed = gaps;
    std::size_t spacers = 0;
    for (std::size_t i = 0; i < s.children.size(); ++i) {
      if (s.children[i].as<Spacer>() != nullptr) {
        ++spacers;
        continue;
      }
      auto lines = node(s.children[i], columns);
      if (!lines.empty()) parts[i] = std::move(lines.front());
      fixed += width(parts[i]);
    }
    // Too wide: texts limited to one line and pills that may be truncated give up room, from the
    // end of the row; pills of fixed size only when that is not enough.
    for (const bool fixedToo : {false, true}) {
      for (std::size_t i = s.children.size(); i-- > 0 && fixed > columns;) {
        const std::size_t w = width(parts[i]);
        const std::size_t keep = w > fixed - columns ? w - (fixed - columns) : 0;
        if (const Text* t = s.children[i].as<Text>(); t != nullptr && t->lineLimit == 1) {
          parts[i] = textSegments(*t, text::fittedToWidth(printable(t->text), keep));
        } else if (const Pill* p = s.children[i].as<Pill>(); p != nullptr && (fixedToo || !p->fixedSize)) {
          const std::size_t frame = w - text::terminalWidth(printable(p->text));
          Pill shorter = *p;
          shorter.text = text::fittedToWidth(printable(p->text), keep > frame ? keep - frame : 0);
          parts[i] = draw(shorter, columns).front();
        } else {
          continue;
        }
        fixed = fixed - w + width(parts[i]);
      }
    }
    const std::size_t free = columns > fixed ? columns - fixed : 0;
    Line line;
    std::size_t spacerIndex = 0;
    for (std::size_t i = 0; i < s.children.size(); ++i) {
      if (i > 0) line.push_back({" ", {}, {}});
      if (s.children[i].as<Spacer>() != nullptr) {
        const std::size_t share = free / spacers + (spacerIndex++ < free % spacers ? 1 : 0);
        line.push_back({std::string(share, ' '), {}, {}});
        continue;
      }
      line.insert(line.end(), parts[i].begin(), parts[i].end());
    }
    return line;
  }

  std::vector<Line> draw(const Text& t, std::size_t columns) {
    const std::string content = printable(t.text);
    if (t.lineLimit == 1) return {textSegments(t, text::fittedToWidth(content, columns))};
    const std::vector<std::string> wrapped = wrapWords(content, columns);
    std::size_t block = 0;
    for (const std::string& l : wrapped) block = std::max(block, text::terminalWidth(l));
    std::vector<Line> lines;
    for (const std::string& l : wrapped) {
      Line line = textSegments(t, l);
      // Lines are padded to the width of the block, aligned inside it; a stack places the block.
      const std::size_t w = width(line);
      std::size_t before = 0;
      if (t.multilineAlignment == TextAlignment::center) before = (block - w) / 2;
      if (t.multilineAlignment == TextAlignment::trailing) before = block - w;
      if (before > 0) line.insert(line.begin(), Segment{std::string(before, ' '), {}, {}});
      if (block - w - before > 0) line.push_back(Segment{std::string(block - w - before, ' '), {}, {}});
      lines.push_back(std::move(line));
    }
    return lines;
  }

  std::vector<Line> draw(const Spacer&, std::size_t) { return {}; }

  // The level in eighths of a column: at least the 6-point stub, at most the whole track.
  std::vector<Line> draw(const Bar& b, std::size_t columns) {
    const double points = static_cast<double>(columns) * pointsPerColumn_;
    const auto eighths = std::min<std::size_t>(
        columns * 8, static_cast<std::size_t>(std::lround(b.levelWidth(points) / pointsPerColumn_ * 8)));
    static constexpr std::string_view partial[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
    const Gradient fill = b.levelFill();
    const std::string dim = b.muted ? ";2" : "";
    Line line;
    std::size_t used = 0;
    for (std::size_t i = 0; i < eighths / 8; ++i, ++used) {
      const double at = columns > 1 ? static_cast<double>(i) / static_cast<double>(columns - 1) : 0;
      line.push_back({"█", rgbStyle(colorAt(fill, at)) + dim, {}});
    }
    if (eighths % 8 != 0) {
      const double at = columns > 1 ? static_cast<double>(used) / static_cast<double>(columns - 1) : 0;
      line.push_back({std::string(partial[eighths % 8]), rgbStyle(colorAt(fill, at)) + dim, {}});
      ++used;
    }
    if (used < columns) line.push_back({repeat("░", columns - used), "2", {}});
    return {line};
  }

  std::vector<Line> draw(const Pill& p, std::size_t) {
    const std::string label = printable(p.text);
    if (p.on) {
      return {{{"[" + label + " ✓]", "1;38;2;255;255;255;" + rgbStyle(MixerWidgetView::violet, true), p.url}}};
    }
    return {{{"[" + label + "]", "", p.url}}};
  }

  std::vector<Line> draw(const Link& l, std::size_t columns) {
    std::vector<Line> lines = draw(l.label, columns);
    for (Line& line : lines)
      for (Segment& s : line) s.link = l.url;
    return lines;
  }

  double pointsPerColumn_;
};

std::string styled(const Line& line, bool terminal) {
  std::string out;
  std::string openLink;
  for (const Segment& s : line) {
    if (terminal && s.link != openLink) {
      if (!openLink.empty()) out += "\x1b]8;;\x1b\\";
      if (!s.link.empty()) out += "\x1b]8;;" + printable(s.link) + "\x1b\\";
      openLink = s.link;
    }
    if (terminal && !s.style.empty()) {
      out += "\x1b[" + s.style + "m" + s.text + "\x1b[0m";
    } else {
      out += s.text;
    }
  }
  if (terminal && !openLink.empty()) out += "\x1b]8;;\x1b\\";
  return out;
}

}  // namespace

bool styledText(bool terminal, const char* noColor, const char* term) {
  if (!terminal) return false;
  if (noColor != nullptr && *noColor != '\0') return false;
  return term == nullptr || std::string_view(term) != "dumb";
}

std::size_t textColumns(WidgetFamily family) { return family == WidgetFamily::small ? 24 : 48; }

std::string renderText(const MixerWidgetView& view, const TextOptions& options) {
  const std::size_t columns = textColumns(view.family);
  const double contentPoints = widgetSize(view.family).width - 2 * widgetContentMargin;
  Layout layout(contentPoints / static_cast<double>(columns));
  const std::vector<Line> lines = layout.node(view.body(), columns);

  const std::string frame = options.terminal ? "\x1b[2m" : "";
  const std::string reset = options.terminal ? "\x1b[0m" : "";
  std::string out = frame + "╭" + repeat("─", columns + 2) + "╮" + reset + "\n";
  for (const Line& line : lines) {
    const std::size_t w = width(line);
    out += frame + "│" + reset + " " + styled(line, options.terminal) + std::string(columns > w ? columns - w : 0, ' ') +
           " " + frame + "│" + reset + "\n";
  }
  out += frame + "╰" + repeat("─", columns + 2) + "╯" + reset + "\n";
  return out;
}

}  // namespace quorel
