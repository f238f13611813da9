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

// How far the complete frames at the front of `bytes` reach, and whether a length above
// maxIncoming stops them; `onFrame(end)` is told where each frame ends.
struct Scan {
  std::size_t consumed = 0;  // bytes in complete frames, or where the offending header begins
  std::size_t frames = 0;
  bool broken = false;
};

template <class OnFrame>
Scan scan(const char* data, std::size_t size, OnFrame&& onFrame) {
  Scan s;
  while (size - s.consumed >= headerSize) {
    const std::size_t n = readLength(data + s.consumed);
    if (n > maxIncoming) {
      s.broken = true;
      return s;
    }
    if (size - s.consumed - headerSize < n) break;
    s.consumed += headerSize + n;
    ++s.frames;
    onFrame(s.consumed);
  }
  return s;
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
  const std::size_t size = buffer.size();
  const Scan s = scan(buffer.data(), size, [&](std::size_t end) { out.ends_.push_back(end); });
  const std::size_t consumed = s.consumed;
  if (s.broken) {
    buffer.erase(0, consumed);
    return std::nullopt;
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

std::span<char> Reader::room() {
  const std::size_t held = end_ - begin_;
  // Back to the front when that is cheap: free when everything was taken, and otherwise paid for
  // by the eight times as many bytes taken since the last move. This keeps a stream of small
  // frames in the same few cache-warm pages of the block.
  if (held == 0) {
    begin_ = end_ = 0;
  } else if (held <= begin_ / 8) {
    std::memmove(block_.get(), block_.get() + begin_, held);
    begin_ = 0;
    end_ = held;
  }

  // Once a frame has proved large, room for all the rest of it, and no more: the block then moves
  // at most once more for that frame, and its last read never moves or regrows it for the sake of a full
  // read. A length alone, before the bytes come, reserves nothing.
  std::size_t want = readSize;
  if (held >= readSize) {
    const std::size_t frameSize = headerSize + readLength(block_.get() + begin_);
    if (frameSize <= headerSize + maxIncoming && frameSize > held) want = frameSize - held;
  }
  if (capacity_ - end_ >= want) return {block_.get() + end_, capacity_ - end_};

  const std::size_t need = held + want;
  if (need <= capacity_ && held <= begin_) {
    std::memmove(block_.get(), block_.get() + begin_, held);
  } else {
    // Doubling keeps the copies of a growing buffer linear; it stops at the largest frame plus one
    // read, all that a reader whose frames are taken after every read can need.
    constexpr std::size_t largest = headerSize + maxIncoming + readSize;
    std::size_t capacity = std::max(need, 2 * capacity_);
    if (need <= largest) capacity = std::min(capacity, largest);
    auto block = std::make_unique_for_overwrite<char[]>(capacity);
    if (held != 0) std::memcpy(block.get(), block_.get() + begin_, held);
    block_ = std::move(block);
    capacity_ = capacity;
  }
  begin_ = 0;
  end_ = held;
  return {block_.get() + end_, capacity_ - end_};
}

void Reader::commit(std::size_t n) noexcept { end_ += std::min(n, capacity_ - end_); }

std::optional<Reader::Payloads> Reader::take() noexcept {
  if (!block_) return Payloads();
  const char* data = block_.get() + begin_;
  const Scan s = scan(data, end_ - begin_, [](std::size_t) {});
  begin_ += s.consumed;
  if (s.broken) return std::nullopt;
  return Payloads(PayloadIterator(data), PayloadIterator(data + s.consumed), s.frames);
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
