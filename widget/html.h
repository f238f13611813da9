// The HTML renderer: a self-contained page (inline CSS, no external resource) that draws the view
// model one to one: stacks as flex boxes, spacers as flexible boxes, bars and pills as capsules,
// gradients as CSS gradients, links as <a href>. Every text and URL is HTML-escaped; texts from the
// state have their control characters replaced and their direction isolated (dir="auto", <bdi>),
// so a right-to-left name or override never reorders what stands next to it. Bars are meters and
// pills carry labels for assistive technology. The page runs no script unless it is live: then
// one fixed script, allowed by its hash in the page's policy, reloads it when the host announces
// a new state.
//
//   renderHTML(MixerWidgetView{WidgetFamily::small, Entry{now, sample()}})
//       // -> "<!DOCTYPE html>…<div class=\"w\" data-family=\"small\" style=\"width:170px;height:170px\">…"
//   escapeHTML("<a & \"b\">")   // -> "&lt;a &amp; &quot;b&quot;&gt;"
//   pagePolicy(false)            // -> "default-src 'none'; style-src 'unsafe-inline'"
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
  // The URL of an event stream (text/event-stream) that sends a message when the page is out of
  // date: the page then carries the live script and reloads on the first message. Nothing: a
  // page without script.
  std::optional<std::string> liveEvents{};
};

// The content security policy of a page (also written into it as a <meta>): nothing may load,
// inline styles apply; a live page may also run the live script (named by its SHA-256) and open
// its event stream on the same origin.
std::string pagePolicy(bool live);

// A page with one widget.
std::string renderHTML(const MixerWidgetView& view, const HTMLOptions& options = {});
// A page with the widgets side by side, in order.
std::string renderHTML(std::span<const MixerWidgetView> views, const HTMLOptions& options = {});

// A page with one message (a problem the user should know of), reloading itself after
// `refreshSeconds`.
std::string renderMessageHTML(std::string_view message, std::int64_t refreshSeconds);

// `text` with &, <, >, " and ' written as character references; safe in text and in quoted
// attribute values. Allocates; O(n).
std::string escapeHTML(std::string_view text);

}  // namespace quorel
