/*
 * Builds the answer to a parsed request: `respond` checks the Host header, the method and the
 * query before it picks a route, and the page routes take their response from `cache_` or render
 * it from what the provider gives. State comes in through `update`, which drops the cached pages
 * and the timeline when the reading differs, so a page is rendered again on its next request. The
 * live page also depends on the clock, so a cached copy is served only while its refresh time
 * still fits. Heads are kept without their Connection line, so one cached response serves
 * connections that stay open and ones that close.
 */
#include "widget/host_pages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/text/lexical.h"
#include "widget/html.h"
#include "widget/view.h"

namespace quorel {

namespace {

constexpr std::string_view htmlType = "text/html; charset=utf-8";
constexpr std::string_view textType = "text/plain; charset=utf-8";
// What text answers may do: nothing.
constexpr std::string_view textPolicy = "default-src 'none'";

// A status without a case goes out as "OK", so a new status code needs its phrase here too.
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 421: return "Misdirected Request";
    case 503: return "Service Unavailable";
  }
  return "OK";
}

// `extraHeaders` is appended as it stands, so each line in it must end in CR LF.
HostResponse makeResponse(int status, std::string_view type, std::string body, std::string_view policy,
                          std::string_view extraHeaders = {}) {
  HostResponse r;
  r.status = status;
  // The length has to be taken while `body` is still whole, before it is moved into the response.
  r.head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\nContent-Type: " +
           std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           hostSecurityHeaders(policy) + std::string(extraHeaders);
  r.body = std::move(body);
  return r;
}

std::shared_ptr<const HostResponse> shared(HostResponse r) { return std::make_shared<const HostResponse>(std::move(r)); }

// `close` stays false, so unlike after `badRequest` the connection may carry another request.
std::shared_ptr<const HostResponse> textAnswer(int status, std::string_view message) {
  return shared(makeResponse(status, textType, std::string(message) + "\n", textPolicy));
}

// The comma-separated tokens of the Connection headers contain `token`.
bool connectionSays(const RequestHead& head, std::string_view token) {
  for (std::string_view value : head.values("Connection")) {
    while (!value.empty()) {
      // Without a comma `find` gives npos, which the clamp turns into the rest of the value.
      // "Keep-Alive, CLOSE" has its comma at 10: the first item is "Keep-Alive", 11 characters go,
      // and " CLOSE" is left for the next round.
      const std::size_t comma = std::min(value.find(','), value.size());
      std::string_view item = value.substr(0, comma);
      // The last item has no comma to skip, and removing more than the view holds is undefined
      // behaviour.
      value.remove_prefix(std::min(comma + 1, value.size()));
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (text::equalsIgnoringASCIICase(item, token)) return true;
    }
  }
  return false;
}

}  // namespace

// ---- Responses ----

std::string_view HostResponse::connectionLine(bool keepAlive) {
  return keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
}

std::string HostResponse::bytes(bool keepAlive, bool headOnly) const {
  std::string out = head;
  out += connectionLine(keepAlive && !close);
  // A HEAD answer keeps the Content-Length of the body it leaves out.
  if (!headOnly) out += body;
  return out;
}

std::string hostSecurityHeaders(std::string_view policy) {
  // `default-src` does not cover base-uri, form-action and frame-ancestors, so they are spelled
  // out after the given policy.
  return "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: " +
         std::string(policy) +
         "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
         "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
}

HostResponse HostPages::badRequest(std::string_view why) {
  HostResponse r = makeResponse(400, textType, std::string(why) + "\n", textPolicy);
  r.close = true;
  return r;
}

HostResponse HostPages::tooManyWatchers() {
  HostResponse r = makeResponse(503, textType, "Too many live pages are open; this one refreshes on its own.\n",
                                textPolicy, "Retry-After: 60\r\n");
  r.close = true;
  return r;
}


bool keepsAlive(const RequestHead& head) {
  // "close" decides even when "keep-alive" stands in the same header.
  if (head.version == "HTTP/1.1") return !connectionSays(head, "close");
  if (head.version == "HTTP/1.0") return connectionSays(head, "keep-alive");
  return false;
}

// ---- Pages ----

HostPages::HostPages(Options options)
    : options_(std::move(options)),
      reading_(std::unexpected(StateFileError{StateFileError::Kind::missing, "not read yet"})),
      provider_(options_.clock, [this]() -> std::optional<PublicState> {
        // Read at each call, so the provider sees the latest `update` without being told. Every
        // failed reading becomes "no state" here, so `respond` has to pick out the unreadable ones
        // earlier.
        if (reading_) return *reading_;
        return std::nullopt;
      }) {}

bool HostPages::update(Reading reading) {
  if (reading == reading_) return false;
  reading_ = std::move(reading);
  ++version_;
  // A response that someone still holds outlives this, as the cache only shares its ownership.
  cache_.clear();
  timeline_.reset();
  return true;
}

std::string HostPages::eventMessage() const { return "data: " + std::to_string(version_) + "\n\n"; }

std::shared_ptr<const HostResponse> HostPages::page(const std::string& key, std::int64_t refresh,
                                                    const std::function<std::string()>& render, bool live) {
  auto it = cache_.find(key);
  // The refresh time is written into the page, so a copy with another one is replaced. `live` is
  // not compared: a key must keep to one value of it.
  if (it != cache_.end() && it->second.refresh == refresh) return it->second.response;
  auto response = shared(makeResponse(200, htmlType, render(), pagePolicy(live)));
  cache_.insert_or_assign(key, Cached{refresh, response});
  return response;
}

std::shared_ptr<const HostResponse> HostPages::timelinePage(WidgetFamily family) {
  if (!timeline_ || options_.clock() >= timeline_->reloadAfter) {
    timeline_ = provider_.timeline({});
    // Keys of live pages start with "/" ("/medium", but "snapshot/medium"). They must go with
    // their timeline: if it lasts 900 seconds, a page cached at its start and next asked for 900
    // seconds later has refresh 900 again, and the old entry would be served.
    std::erase_if(cache_, [](const auto& item) { return item.first.starts_with("/"); });
  }
  // The page reloads when the timeline expires: the remaining whole seconds, rounded up, at least 1.
  const std::int64_t refresh = std::max<std::int64_t>(
      1, std::chrono::ceil<std::chrono::seconds>(timeline_->reloadAfter - options_.clock()).count());
  // Only the first entry is shown until the reload; `front` needs a timeline that has one.
  const MixerWidgetView view{family, timeline_->entries.front()};
  return page("/" + std::string(familyName(family)), refresh, [&] {
    return renderHTML(view, {.refreshSeconds = refresh,
                             .liveEvents = std::string(eventsPath) + "?v=" + std::to_string(version_)});
  }, true);
}

// The order of the checks matters: a request for another host learns nothing about paths or state,
// and a bad `family` gives 400 even on a path that would be 404.
std::shared_ptr<const HostResponse> HostPages::respond(const RequestHead& head, const Request& request) {
  const auto hosts = head.values("Host");
  if (hosts.size() != 1) return shared(badRequest("A request needs exactly one Host header."));
  if (!isAllowedHost(hosts.front(), options_.address, options_.port)) {
    // The text names the configured address and port, so nothing of the received Host is echoed.
    return textAnswer(421, "This is the Quorel widget host: it answers requests for " + options_.address + ":" +
                         std::to_string(options_.port) + ", localhost or [::1] with that port only.");
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return shared(badRequest("Only GET and HEAD are served here."));
  }
  WidgetFamily family = options_.family;
  if (auto it = request.query.find("family"); it != request.query.end() && !it->second.empty()) {
    auto parsed = parseFamily(it->second);
    if (!parsed) return textAnswer(400, "Unknown family \"" + it->second + "\": use small, medium or large.");
    family = *parsed;
  }
  bool preview = false;
  // On other paths `preview` is ignored, whatever its value.
  if (auto it = request.query.find("preview"); it != request.query.end() && request.path == "/snapshot") {
    auto word = text::readBooleanWord(it->second);
    if (!word) return textAnswer(400, "preview must be 1 or 0.");
    preview = *word;
  }
  const bool showsState = request.path == "/" || (request.path == "/snapshot" && !preview);
  // A missing or unusable file passes on to the page routes, which show it as no state.
  if (showsState && !reading_ && reading_.error().kind == StateFileError::Kind::unreadable) {
    const std::string message = "Quorel cannot read the mixer's state (" + options_.stateName +
                                "): " + reading_.error().reason + ". Trying again in " +
                                std::to_string(retryAfter.count()) + " seconds.";
    return shared(makeResponse(503, htmlType, renderMessageHTML(message, retryAfter.count()), pagePolicy(false),
                               "Retry-After: " + std::to_string(retryAfter.count()) + "\r\n"));
  }
  const std::string name(familyName(family));
  if (request.path == "/") return timelinePage(family);
  if (request.path == "/snapshot") {
    // Refresh is 0 each time, so a copy stays until `update` clears it. The prefixes keep preview
    // and real state apart.
    return page((preview ? "preview/" : "snapshot/") + name, 0, [&] {
      return renderHTML(MixerWidgetView{family, provider_.snapshot({.isPreview = preview})});
    }, false);
  }
  if (request.path == "/placeholder") {
    return page("placeholder/" + name, 0,
                [&] { return renderHTML(MixerWidgetView{family, provider_.placeholder({})}); }, false);
  }
  if (request.path == "/gallery") {
    return page("gallery", 0, [&] {
      const Entry entry = provider_.snapshot({.isPreview = true});
      std::vector<MixerWidgetView> views;
      for (WidgetFamily f : MixerWidget::supportedFamilies) views.push_back({f, entry});
      HTMLOptions options;
      options.title = "Quorel widget gallery";
      options.captions = true;
      return renderHTML(views, options);
    }, false);
  }
  if (request.path == eventsPath) {
    HostResponse r;
    // There is no Content-Length, since events follow the body; `makeResponse` would write one.
    r.head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" + hostSecurityHeaders(textPolicy);
    // Reconnect two seconds after a lost connection (a restarted host).
    r.body = "retry: 2000\n\n";
    // HEAD opens no stream, so its connection is closed even if the client asked to keep it.
    r.eventStream = request.method == "GET";
    r.close = !r.eventStream;
    return shared(std::move(r));
  }
  return textAnswer(404, "Not found. Pages: /, /snapshot, /placeholder, /gallery.");
}

}  // namespace quorel
