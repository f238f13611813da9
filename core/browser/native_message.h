// The browser-tab bridge's wire: native-messaging frames (a 4-byte native-order length, then that
// many bytes of JSON), `NativeMessage::Reader` (the receive buffer a host reads its input into),
// and the messages the frames carry: `BrowserTab`, `TabReport` (extension to host) and
// `TabCommand` (host to extension).
//
//   std::string in = *NativeMessage::frame(R"({"type":"tabs","tabs":[{"id":7}]})");
//   in += std::string("\x05\x00", 2);                  // the first half of the next header
//   auto payloads = NativeMessage::take(in);           // -> one payload, the JSON text above;
//                                                      //    `in` keeps the 2 header bytes
//   NativeMessage::Reader reader;                      // the same bytes, read as a host reads them:
//   std::span<char> room = reader.room();              //    at least 64 KiB to read into
//   std::ranges::copy(*NativeMessage::frame("{}") + "\x05", room.begin());
//   reader.commit(7);                                  //    7 bytes arrived
//   reader.take()->front()                             // -> "{}"; pending() keeps the byte "\x05"
//   auto report = TabReport::decode((*payloads)[0]);   // -> tabs[0]: id 7, title "Tab", volume 100
//   TabCommand::set(12, 450, std::nullopt).encode()    // -> {"type":"set","tabId":12,"volume":400}
//   BrowserTab{.id = 1, .url = "https://www.example.com/a"}.site()   // -> "example.com"
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.h"

namespace quorel {

namespace NativeMessage {

// Largest payload `take` accepts from the browser (inclusive).
inline constexpr std::size_t maxIncoming = 67108864;  // 64 MiB
// Largest payload `frame` sends to the browser (inclusive).
inline constexpr std::size_t maxOutgoing = 1048576;  // 1 MiB
// Size of the length field in front of every payload.
inline constexpr std::size_t headerSize = 4;

// A forward iterator over the payloads of whole frames lying one after another in memory: it
// stands at a frame's header and reads the length there. Both lists of payloads below use it.
class PayloadIterator {
 public:
  using iterator_concept = std::forward_iterator_tag;
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::string_view;
  using difference_type = std::ptrdiff_t;
  using reference = std::string_view;

  PayloadIterator() = default;
  // `at` is a frame's header, or just past the last frame (an end).
  explicit PayloadIterator(const char* at) noexcept : at_(at) {}

  std::string_view operator*() const noexcept {
    std::uint32_t n;
    std::memcpy(&n, at_, sizeof n);
    return {at_ + headerSize, n};
  }
  PayloadIterator& operator++() noexcept {
    at_ += headerSize + (**this).size();
    return *this;
  }
  PayloadIterator operator++(int) noexcept {
    PayloadIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const PayloadIterator&, const PayloadIterator&) = default;

 private:
  const char* at_ = nullptr;
};

// The payloads one call of `take` cut from a buffer, in arrival order. The payloads share one
// block of memory; the views it hands out live as long as the object.
class Payloads {
 public:
  using iterator = PayloadIterator;
  using const_iterator = iterator;
  using value_type = std::string_view;

  Payloads() = default;

  std::size_t size() const noexcept { return ends_.size(); }
  bool empty() const noexcept { return ends_.empty(); }
  // The i-th payload; i must be below size().
  std::string_view operator[](std::size_t i) const noexcept {
    const std::size_t begin = (i == 0 ? 0 : ends_[i - 1]) + headerSize;
    return std::string_view(frames_).substr(begin, ends_[i] - begin);
  }
  iterator begin() const noexcept { return iterator(frames_.data()); }
  iterator end() const noexcept { return iterator(frames_.data() + frames_.size()); }

  // Payload by payload, against another list or any range of texts.
  friend bool operator==(const Payloads& a, const Payloads& b) { return a.frames_ == b.frames_ && a.ends_ == b.ends_; }
  template <std::ranges::input_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, Payloads> &&
             std::convertible_to<std::ranges::range_reference_t<const R&>, std::string_view>)
  friend bool operator==(const Payloads& a, const R& b) {
    return std::ranges::equal(a, b, {}, {}, [](const auto& s) { return std::string_view(s); });
  }

 private:
  friend std::optional<Payloads> take(std::string& buffer);
  std::string frames_;              // whole frames, headers included, exactly as they arrived
  std::vector<std::size_t> ends_;   // where each frame ends in frames_
};

// The 4-byte length of `payload` (unsigned 32-bit, native byte order) followed by the payload, or
// nothing when the payload is longer than maxOutgoing. Allocates the frame.
[[nodiscard]] std::optional<std::string> frame(std::string_view payload);

// Cuts every complete frame from the front of `buffer` and returns their payloads in order; an
// incomplete frame at the end stays in the buffer for the next call (so does a partial header).
// A length above maxIncoming means the stream is broken: the result is nothing, the buffer then
// begins with the offending header (frames before it in this call are dropped with the list), and
// every later call on it returns nothing again.
// Cost: one pass over the headers plus one move of the bytes that remain, whatever the number of
// frames: the consumed bytes are removed from the front once per call, never once per frame.
// When at least as many bytes are consumed as remain, the buffer's block is handed over to the
// result without copying and `buffer` becomes a fresh string holding the rest (its capacity is not
// kept); otherwise the consumed frames are copied out and erased from the front.
[[nodiscard]] std::optional<Payloads> take(std::string& buffer);

// The receive buffer of a host that reads frames from a stream: it offers room to read into and
// cuts the complete frames in place, so a payload is never copied after the read that brought it,
// and the block is kept and reused from one read to the next. This is what a host's read loop
// should use; `take` on a `std::string` copies or moves bytes on every call and gives up its block.
//
//   NativeMessage::Reader reader;
//   for (;;) {
//     std::span<char> room = reader.room();
//     const ssize_t n = ::read(0, room.data(), room.size());
//     if (n <= 0) break;
//     reader.commit(static_cast<std::size_t>(n));
//     auto payloads = reader.take();
//     if (!payloads) break;                              // a length above maxIncoming
//     for (std::string_view payload : *payloads) handle(payload);
//   }
//
// Memory: one block, grown only when a read or a large frame needs it (to the size needed or to
// twice its size, whichever is more; at most maxIncoming + headerSize + readSize unless bytes are
// committed without taking frames), and kept for the reader's life. Not thread-safe: one reader
// belongs to one stream.
class Reader {
 public:
  // The least room `room` offers.
  static constexpr std::size_t readSize = 65536;

  // The payloads of one `take`, in order: views into the reader's block, valid until the next call
  // of `room` (`commit` and `take` move nothing). Iterating reads each frame's length again; size()
  // is the number of payloads.
  using Payloads = std::ranges::subrange<PayloadIterator, PayloadIterator, std::ranges::subrange_kind::sized>;

  Reader() = default;

  // Free space after the bytes held, to read into: at least readSize bytes, except while at least
  // readSize bytes of an incomplete frame (of a valid length) are held: then at least the rest of
  // that frame, so it completes without the block moving again. Invalidates earlier payload
  // views. May move the bytes not yet taken to the block's front (when at least 8 times as many
  // bytes were taken before them, or when the room does not fit otherwise) or into a larger block
  // (at least twice as large, up to the largest frame plus readSize); allocates only then.
  std::span<char> room();

  // Records that the first `n` bytes of the last `room` now hold received data; `n` must be at
  // most that room's size (more is cut to it). O(1).
  void commit(std::size_t n) noexcept;

  // Cuts every complete frame from the front of the bytes held, as `NativeMessage::take` does:
  // the payloads in order, an incomplete frame (or partial header) kept for later; nothing when a
  // length above maxIncoming is met, in which case the bytes held begin with that header (frames
  // before it in this call are dropped) and every later call returns nothing again.
  // One pass over the headers; copies nothing, allocates nothing.
  std::optional<Payloads> take() noexcept;

  // The bytes received and not yet taken.
  std::string_view pending() const noexcept {
    return block_ ? std::string_view(block_.get() + begin_, end_ - begin_) : std::string_view();
  }

 private:
  std::unique_ptr<char[]> block_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // the first byte not yet taken
  std::size_t end_ = 0;    // just past the last byte received
};

}  // namespace NativeMessage

// One tab as the extension reports it. Read tolerantly: every key but "id" falls back to its
// default when missing or null.
struct BrowserTab {
  // Highest tab volume in percent (for a boosted tab); 100 is unity.
  static constexpr std::int64_t maxVolume = 400;
  static constexpr std::int64_t unity = 100;

  std::int64_t id = 0;
  std::string title = "Tab";
  std::string url = {};
  bool audible = false;
  std::int64_t volume = 100;  // percent
  bool muted = false;
  bool boosted = false;  // the volume may go above 100

  // The host of `url` without one leading lower-case "www."; "" when `url` is not an address or
  // has no host. An IPv6 host comes without its brackets. Allocates.
  std::string site() const;
  // maxVolume when boosted, otherwise unity.
  std::int64_t volumeLimit() const noexcept { return boosted ? maxVolume : unity; }

  friend bool operator==(const BrowserTab&, const BrowserTab&) = default;
};

// A message from the extension: a kind (any text, given no meaning here) and a list of tabs.
// Read strictly: "type" and "tabs" are required.
struct TabReport {
  std::string type;
  std::vector<BrowserTab> tabs;

  friend bool operator==(const TabReport&, const TabReport&) = default;

  // Decodes one payload; a missing key, a value of the wrong kind or a tab without "id" fails the
  // whole report.
  [[nodiscard]] static json::Result<TabReport> decode(std::string_view bytes);
};

// A message to the extension. Absent values are left out of the JSON, never written as null.
struct TabCommand {
  std::string type;
  std::optional<std::int64_t> tabId;
  std::optional<std::int64_t> volume;  // percent
  std::optional<bool> muted;

  friend bool operator==(const TabCommand&, const TabCommand&) = default;

  // "set": the tab, `volume` clamped to 0...BrowserTab::maxVolume (or absent), `muted` as given.
  static TabCommand set(std::int64_t tab, std::optional<std::int64_t> volume, std::optional<bool> muted);
  // "focus": bring the tab to the front.
  static TabCommand focus(std::int64_t tab);
  // "resend": ask the extension for its report again.
  static const TabCommand resend;

  // Compact JSON, keys in field order: the payload to hand to NativeMessage::frame.
  std::string encode() const;
};

template <>
struct json::Codec<BrowserTab> {
  [[nodiscard]] static json::Result<BrowserTab> read(const json::Node& node);
  static void write(json::Value& out, const BrowserTab& tab);
};

template <>
struct json::Codec<TabReport> {
  [[nodiscard]] static json::Result<TabReport> read(const json::Node& node);
  static void write(json::Value& out, const TabReport& report);
};

template <>
struct json::Codec<TabCommand> {
  [[nodiscard]] static json::Result<TabCommand> read(const json::Node& node);
  static void write(json::Value& out, const TabCommand& command);
};

}  // namespace quorel
