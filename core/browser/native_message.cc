#include "core/browser/native_message.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/json/json.h"
#include "core/url/url.h"

namespace quorel {

namespace NativeMessage {

namespace {

std::uint32_t readLength(const char* at) {
  std::uint32_t n;
  std::memcpy(&n, at, sizeof n);
  return n;
}

}  // namespace

std::optional<std::string> frame(std::string_view payload) {
  if (payload.size() > maxOutgoing) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out(headerSize + payload.size(), '\0');
  std::memcpy(out.data(), &n, headerSize);
  std::memcpy(out.data() + headerSize, payload.data(), payload.size());
  return out;
}

std::optional<Payloads> take(std::string& buffer) {
  Payloads out;
  const char* data = buffer.data();
  const std::size_t size = buffer.size();
  std::size_t consumed = 0;
  while (size - consumed >= headerSize) {
    const std::size_t n = readLength(data + consumed);
    if (n > maxIncoming) {
      buffer.erase(0, consumed);
      return std::nullopt;
    }
    if (size - consumed - headerSize < n) break;
    consumed += headerSize + n;
    out.ends_.push_back(consumed);
  }
  if (consumed == 0) return out;

  // Remove the consumed prefix once, by whichever of two moves touches fewer bytes.
  if (size - consumed <= consumed) {
    std::string rest(buffer, consumed);
    out.frames_ = std::exchange(buffer, std::move(rest));
    out.frames_.resize(consumed);
  } else {
    out.frames_.assign(buffer, 0, consumed);
    buffer.erase(0, consumed);
  }
  return out;
}

}  // namespace NativeMessage

std::string BrowserTab::site() const {
  // A relative reference can carry a host too ("//www.example.com/a").
  auto u = url::parseReference(url);
  if (!u || !u->has_authority()) return {};
  std::string host = u->host_address();
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

json::Result<TabReport> TabReport::decode(std::string_view bytes) { return json::decode<TabReport>(bytes); }

TabCommand TabCommand::set(std::int64_t tab, std::optional<std::int64_t> volume, std::optional<bool> muted) {
  if (volume) volume = std::clamp<std::int64_t>(*volume, 0, BrowserTab::maxVolume);
  return {"set", tab, volume, muted};
}

TabCommand TabCommand::focus(std::int64_t tab) { return {"focus", tab, std::nullopt, std::nullopt}; }

const TabCommand TabCommand::resend{"resend", std::nullopt, std::nullopt, std::nullopt};

std::string TabCommand::encode() const { return json::encode(*this); }

json::Result<BrowserTab> json::Codec<BrowserTab>::read(const json::Node& node) {
  BrowserTab tab;
  json::Fields f(node);
  f.required("id", tab.id)
      .tolerant("title", tab.title)
      .tolerant("url", tab.url)
      .tolerant("audible", tab.audible)
      .tolerant("volume", tab.volume)
      .tolerant("muted", tab.muted)
      .tolerant("boosted", tab.boosted);
  return f.result(std::move(tab));
}

void json::Codec<BrowserTab>::write(json::Value& out, const BrowserTab& tab) {
  json::Object(out)
      .field("id", tab.id)
      .field("title", tab.title)
      .field("url", tab.url)
      .field("audible", tab.audible)
      .field("volume", tab.volume)
      .field("muted", tab.muted)
      .field("boosted", tab.boosted);
}

json::Result<TabReport> json::Codec<TabReport>::read(const json::Node& node) {
  TabReport report;
  json::Fields f(node);
  f.required("type", report.type).required("tabs", report.tabs);
  return f.result(std::move(report));
}

void json::Codec<TabReport>::write(json::Value& out, const TabReport& report) {
  json::Object(out).field("type", report.type).field("tabs", report.tabs);
}

json::Result<TabCommand> json::Codec<TabCommand>::read(const json::Node& node) {
  TabCommand command;
  json::Fields f(node);
  f.required("type", command.type)
      .optional("tabId", command.tabId)
      .optional("volume", command.volume)
      .optional("muted", command.muted);
  return f.result(std::move(command));
}

void json::Codec<TabCommand>::write(json::Value& out, const TabCommand& command) {
  json::Object(out)
      .field("type", command.type)
      .optional("tabId", command.tabId)
      .optional("volume", command.volume)
      .optional("muted", command.muted);
}

}  // namespace quorel
