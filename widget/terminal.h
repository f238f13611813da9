// The text renderer: the view model drawn for a terminal inside a rounded frame, volume bars in
// block characters. For a terminal it adds 24-bit colours and OSC 8 hyperlinks on every link;
// otherwise it writes plain text. Control characters from the state are shown as U+FFFD, so a
// name can never send escape sequences of its own, and bidirectional controls are removed, so an
// override in a name cannot reverse the rest of its line.
//
//   renderText(MixerWidgetView{WidgetFamily::small, Entry{now, sample()}}, {.terminal = false})
//       // -> "╭──────────────────────────╮\n"
//       //    "│ quorel               64% │\n"
//       //    "│ AirPods Pro              │\n"
//       //    "│ Music                72% │\n"
//       //    "│ █████████▍               │\n" …
#pragma once

#include <string>
#include <string_view>

#include "widget/view.h"

namespace quorel {

struct TextOptions {
  bool terminal = false;  // colours and OSC 8 hyperlinks
};

// Whether output should carry colours and hyperlinks: only to a terminal (`terminal`: standard
// output is one), and neither when NO_COLOR is set to a non-empty value (no-color.org) nor when
// TERM is "dumb". `noColor` and `term` are the variables' values, null when unset. Pure.
bool styledText(bool terminal, const char* noColor, const char* term);

// Content columns per family: small 24, medium and large 48.
std::size_t textColumns(WidgetFamily family);

// The widget as lines of text, each ending in "\n". Allocates.
std::string renderText(const MixerWidgetView& view, const TextOptions& options = {});

}  // namespace quorel
