// The HTML renderer: a self-contained page (inline CSS, no script, no external resource) that draws
// the view model one to one: stacks as flex boxes, spacers as flexible boxes, bars and pills as
// capsules, gradients as CSS gradients, links as <a href>. Every text and URL is HTML-escaped.
//
//   renderHTML(MixerWidgetView{WidgetFamily::small, Entry{now, sample()}})
//       // -> "<!DOCTYPE html>…<div class=\"w\" data-family=\"small\" style=\"width:170px;height:170px\">…"
//   escapeHTML("<a & \"b\">")   // -> "&lt;a &amp; &quot;b&quot;&gt;"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "widget/view.h"

namespace quorel {

struct HTMLOptions {
  std::string title = "Quorel";
  // Reload the page after this many seconds (a meta refresh); nothing: never.
  std::optional<std::int64_t> refreshSeconds;
  // Write each widget's family name under it (the gallery).
  bool captions = false;
};

// A page with one widget.
std::string renderHTML(const MixerWidgetView& view, const HTMLOptions& options = {});
// A page with the widgets side by side, in order.
std::string renderHTML(std::span<const MixerWidgetView> views, const HTMLOptions& options = {});

// `text` with &, <, >, " and ' written as character references; safe in text and in quoted
// attribute values. Allocates; O(n).
std::string escapeHTML(std::string_view text);

}  // namespace quorel
